#pragma once
// Output places under a temporary folder, and a record of what would be
// shown or opened, for the tests of the outputs and their bindings.
#include <filesystem>
#include <string>
#include <vector>

#include "compose/pdf_outputs.h"
#include "core/compose/compose_support.h"
#include "support/temp_dir.h"

namespace xh::test {

struct Outputs {
    TempDir root;
    std::vector<std::string> shown;
    std::vector<std::string> opened;
    OutputPlaces places;

    Outputs() {
        places.downloadDir = (root.path() / "home" / "Downloads" / "岫禾发票打印助手-下载").string();
        places.tempDir = (root.path() / "tmp").string();
        std::filesystem::create_directories(places.tempDir);
        places.localNow = fixedClock();
        places.showSavedFile = [this](const std::string& path) { shown.push_back(path); };
        places.openPrintFile = [this](const std::string& path) { opened.push_back(path); };
    }
};

}  // namespace xh::test
