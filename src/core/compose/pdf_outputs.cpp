/*
 * Has the composer fill a part file in the destination folder and renames it to its final name
 * once it is complete. The download route takes that name from the composer's result and undoes
 * any folders it made on failure. The print route builds the name from the clock, and printing is
 * that route plus opening the file. Errors pass up as results, and the show and open callbacks run
 * only after a successful rename.
 */
#include "compose/pdf_outputs.h"

#include <cstdio>
#include <filesystem>
#include <vector>

#include "base/fileio.h"
#include "base/paths.h"
#include "platform/platform.h"

namespace xh {
namespace {

std::string joinPath(const std::string& dir, const std::string& name) { return fromPath(toPath(dir) / toPath(name)); }

std::string printFileName(const std::tm& when) {
    char name[96];
    // tm_year counts from 1900 and tm_mon from 0, so 125, 2, 7 and 09:05:02 give
    // kova_print_20250307_090502.pdf.
    std::snprintf(name, sizeof name, "kova_print_%04d%02d%02d_%02d%02d%02d.pdf", when.tm_year + 1900, when.tm_mon + 1,
                  when.tm_mday, when.tm_hour, when.tm_min, when.tm_sec);
    return name;
}

// The folders made for a PDF, taken back (when still empty) unless kept: a
// composition that fails leaves nothing behind, not even the download folder.
class MadeFolders {
public:
    // Missing folders are noted before any is created, so a creation that fails halfway is undone
    // too. With only /a existing, /a/b/c notes /a/b/c and then /a/b.
    Status make(const std::string& folder) {
        std::error_code ec;
        for (auto path = toPath(folder); !path.empty() && !std::filesystem::exists(path, ec);
             path = path.parent_path()) {
            made_.push_back(path);
            // A root is its own parent; without this stop a missing root would loop forever.
            if (path == path.parent_path()) break;
        }
        return makeDirectories(folder);
    }
    void keep() { made_.clear(); }
    ~MadeFolders() {
        // Deepest first, so a child is gone before its parent is tried.
        for (const auto& path : made_) {
            std::error_code ignored;
            std::filesystem::remove(path, ignored);  // only if empty
        }
    }

private:
    std::vector<std::filesystem::path> made_;  // deepest first
};

}  // namespace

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
    // Reached only after the rename; each return above leaves the new folders to the destructor.
    folders.keep();
    places.showSavedFile(path);
    return path;
}

Result<std::string> composePrintFile(const GeneratePdfRequest& request, const FileLookup& lookup,
                                     const OutputPlaces& places) {
    const char* writeFailure = "写入打印临时文件失败";
    PartFile part(places.tempDir, "xh-print.pdf");
    auto composed = places.compose(request, lookup, places.localNow, part.path(), writeFailure);
    if (!composed) return Error{composed.error()};
    // The clock is read after composing, so the name carries the time the file was finished.
    std::string path = joinPath(places.tempDir, printFileName(places.localNow()));
    if (auto renamed = part.renameTo(path); !renamed) return wrapError(writeFailure, renamed.error());
    return path;
}

Result<std::string> printPdfFile(const GeneratePdfRequest& request, const FileLookup& lookup, const OutputPlaces& places) {
    auto path = composePrintFile(request, lookup, places);
    if (!path) return path;
    places.openPrintFile(*path);
    return path;
}

}  // namespace xh
