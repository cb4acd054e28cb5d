// The bound operation that draws invoice pages for the preview's first view.
#include "app/app.h"
#include "app/bindings/bindings.h"
#include "base/side_by_side.h"
#include "base/base64.h"
#include "isolation/worker_pool.h"
#include "recognition/page_preview.h"

namespace xh {
namespace {

// Pages drawn at once: as many as the worker pool runs.
constexpr std::size_t kPreviewParallel = WorkerLimits{}.maxWorkers;
// More than the pages of any view; a longer list is a malformed call.
constexpr std::size_t kMaxPreviewPages = 64;

// One page's picture, or why there is none. Never a failed call: the page
// shows each failure on its own cell and draws the page itself instead.
Json previewOne(App& app, const Json& entry) {
    auto failure = [](const std::string& why) { return Json{{"error", why}}; };
    if (!entry.is_object()) return failure("预览请求无效");
    auto integer = [&](const char* key) -> std::optional<int> {
        auto it = entry.find(key);
        if (it == entry.end() || !it->is_number_integer()) return std::nullopt;
        auto value = it->get<long long>();
        if (value < 1 || value > kPagePreviewMaxSide) return std::nullopt;
        return static_cast<int>(value);
    };
    auto id = entry.find("id");
    auto page = integer("page"), width = integer("width"), height = integer("height");
    if (id == entry.end() || !id->is_string() || !page || !width || !height) return failure("预览请求无效");
    auto file = app.files().get(id->get<std::string>());
    if (!file || !file->data) return failure("文件缓存已过期，请重新导入");
    if (file->mimeType != "application/pdf") return failure("不是PDF文件");
    // Drawn in a worker process: a file that crashes or hangs the PDF
    // library costs this picture alone.
    auto picture = app.workers()->renderPreview(*file->data, {*page, *width, *height});
    if (!picture) return failure(picture.error());
    return Json{{"image", base64Encode(*picture)}};
}

}  // namespace

void registerPreviewOperations(OperationTable& table) {
    // Pictures of invoice pages ([{id, page, width, height}] in pixels, the
    // page as a viewer shows it), in the order asked, drawn side by side: the
    // preview shows them while its own renderer is still at work. Each answer
    // is {image: the JPEG in Base64} or {error}.
    table.add("RenderPagePreviews", [](App& app, const Json& args) {
        if (args.empty() || !args[0].is_array() || args[0].size() > kMaxPreviewPages) {
            return OperationResult::failure("预览请求无效: 需要页面列表");
        }
        return OperationResult::success(
            Json(sideBySide(args[0], kPreviewParallel, [&app](const Json& page) { return previewOne(app, page); })));
    });
}

}  // namespace xh
