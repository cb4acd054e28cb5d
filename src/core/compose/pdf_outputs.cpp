#include "compose/pdf_outputs.h"

#include <cstdio>
#include <filesystem>
#include <vector>

#include "app/app.h"
#include "app/fileio.h"
#include "app/log.h"
#include "app/paths.h"
#include "isolation/worker_pool.h"
#include "platform/platform.h"

namespace xh {
namespace {

std::string joinPath(const std::string& dir, const std::string& name) { return fromPath(toPath(dir) / toPath(name)); }

std::string printFileName(const std::tm& when) {
    char name[96];
    std::snprintf(name, sizeof name, "kova_print_%04d%02d%02d_%02d%02d%02d.pdf", when.tm_year + 1900, when.tm_mon + 1,
                  when.tm_mday, when.tm_hour, when.tm_min, when.tm_sec);
    return name;
}

// The last component of a name the page sent, whichever separator it used
// (a drive prefix such as "C:" counts as one too).
std::string lastComponent(const std::string& name) {
    auto cut = name.find_last_of("/\\:");
    return cut == std::string::npos ? name : name.substr(cut + 1);
}

// The folders made for a PDF, taken back (when still empty) unless kept: a
// composition that fails leaves nothing behind, not even the download folder.
class MadeFolders {
public:
    Status make(const std::string& folder) {
        std::error_code ec;
        for (auto path = toPath(folder); !path.empty() && !std::filesystem::exists(path, ec);
             path = path.parent_path()) {
            made_.push_back(path);
            if (path == path.parent_path()) break;
        }
        return makeDirectories(folder);
    }
    void keep() { made_.clear(); }
    ~MadeFolders() {
        for (const auto& path : made_) {
            std::error_code ignored;
            std::filesystem::remove(path, ignored);  // only if empty
        }
    }

private:
    std::vector<std::filesystem::path> made_;  // deepest first
};

}  // namespace

OutputPlaces systemOutputPlaces(App& app) {
    OutputPlaces places;
    places.downloadDir = app.downloadDir();
    places.tempDir = platform::tempDir();
    places.localNow = [] { return platform::localTime(std::time(nullptr)); };
    places.showSavedFile = [](const std::string& path) {
        if (auto shown = platform::revealInFileManager(path); !shown) log::error("无法打开文件管理器: " + shown.error());
    };
    places.openPrintFile = [](const std::string& path) {
        if (auto opened = platform::openWithDefaultApp(path); !opened) log::error("无法打开打印文件: " + opened.error());
    };
    places.compose = [workers = app.workers()](const GeneratePdfRequest& request, const FileLookup& lookup,
                                                const LocalClock& localNow, const std::string& path,
                                                const std::string& writeFailure) {
        return workers->composeToFile(request, lookup, localNow, path, writeFailure);
    };
    return places;
}

Result<std::string> generatePdfFile(const GeneratePdfRequest& request, const FileLookup& lookup,
                                    const OutputPlaces& places) {
    const char* writeFailure = "保存PDF失败";
    MadeFolders folders;
    if (auto made = folders.make(places.downloadDir); !made) return wrapError("创建保存目录失败", made.error());
    std::string path;
    {
        PartFile part(places.downloadDir, "xh-compose.pdf");  // gone before the folders are taken back
        auto name = places.compose(request, lookup, places.localNow, part.path(), writeFailure);
        if (!name) return Error{name.error()};
        path = joinPath(places.downloadDir, *name);
        if (auto renamed = part.renameTo(path); !renamed) return wrapError(writeFailure, renamed.error());
    }
    folders.keep();
    places.showSavedFile(path);
    return path;
}

Status printPdfFile(const GeneratePdfRequest& request, const FileLookup& lookup, const OutputPlaces& places) {
    const char* writeFailure = "写入打印临时文件失败";
    PartFile part(places.tempDir, "xh-print.pdf");
    auto composed = places.compose(request, lookup, places.localNow, part.path(), writeFailure);
    if (!composed) return Error{composed.error()};
    std::string path = joinPath(places.tempDir, printFileName(places.localNow()));
    if (auto renamed = part.renameTo(path); !renamed) return wrapError(writeFailure, renamed.error());
    places.openPrintFile(path);
    return {};
}

Result<std::string> saveGeneratedFile(const std::string& fileName, const std::string& bytes,
                                      const OutputPlaces& places) {
    std::string name = lastComponent(fileName);
    if (name.empty() || name == "." || name == "..") return wrapError("保存文件失败", "文件名无效");
    if (auto made = makeDirectories(places.downloadDir); !made) return wrapError("创建保存目录失败", made.error());
    std::string path = joinPath(places.downloadDir, name);
    if (auto written = writeWholeFile(path, bytes); !written) return wrapError("保存文件失败", written.error());
    places.showSavedFile(path);
    return path;
}

}  // namespace xh
