#include "app/bindings/output_places.h"

#include <ctime>

#include "app/app.h"
#include "base/fileio.h"
#include "base/log.h"
#include "base/paths.h"
#include "isolation/worker_pool.h"
#include "platform/platform.h"

namespace xh {
namespace {

// The last component of a name the page sent, whichever separator it used
// (a drive prefix such as "C:" counts as one too).
std::string lastComponent(const std::string& name) {
    auto cut = name.find_last_of("/\\:");
    return cut == std::string::npos ? name : name.substr(cut + 1);
}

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

Result<std::string> saveGeneratedFile(const std::string& fileName, const std::string& bytes,
                                      const OutputPlaces& places) {
    std::string name = lastComponent(fileName);
    if (name.empty() || name == "." || name == "..") return wrapError("保存文件失败", "文件名无效");
    if (auto made = makeDirectories(places.downloadDir); !made) return wrapError("创建保存目录失败", made.error());
    std::string path = fromPath(toPath(places.downloadDir) / toPath(name));
    if (auto written = writeWholeFile(path, bytes); !written) return wrapError("保存文件失败", written.error());
    places.showSavedFile(path);
    return path;
}

}  // namespace xh
