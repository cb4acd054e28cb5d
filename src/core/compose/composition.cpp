// generatePdfBytes: each source in print order is parsed once (an image
// first becomes a one-page PDF), its annotations are drawn into its pages,
// and its pages become form XObjects of the sheets document, with the
// content scale in their matrices, before the source is closed again. The
// sheets, their dividers and the page tree are written last. Nothing is
// merged and nothing is written twice, which keeps hundreds of invoices
// below the cost of a plain merge in time and memory.
#include "compose/composition.h"

#include <cstdio>
#include <map>
#include <memory>

#include <qpdf/QPDFExc.hh>

#include "base/fileio.h"
#include "compose/annotations.h"
#include "compose/image_pages.h"
#include "compose/sheet_builder.h"
#include "platform/platform.h"

namespace xh {
namespace {

using namespace compose;

struct SourceFile {
    std::string name;
    std::shared_ptr<const std::string> bytes;  // PDF bytes: cached as they are, or made from an image
    // Bytes still arriving are waited for only when the file's turn comes,
    // so the first files are parsed while the last ones are still on their way.
    std::function<std::shared_ptr<const std::string>()> awaitBytes;
    std::size_t arrivingSize = 0;
    std::vector<ImportedPage> pages;

    void resolve() {
        if (!bytes && awaitBytes) bytes = awaitBytes();
        if (!bytes) bytes = std::make_shared<const std::string>();
        awaitBytes = nullptr;
    }
    std::size_t size() const { return bytes ? bytes->size() : arrivingSize; }
};

std::string layoutFailure(SheetLayout layout) {
    switch (layout) {
        case SheetLayout::Dual: return "生成双页布局失败";
        case SheetLayout::Quad: return "生成四页布局失败";
        case SheetLayout::Six: return "生成六页布局失败";
        case SheetLayout::Eight: return "生成八页布局失败";
        case SheetLayout::Single: break;
    }
    return "生成单页布局失败";
}

Result<ComposedPdf> composeSheets(const GeneratePdfRequest& request, const FileLookup& lookup,
                                  const LocalClock& localNow) {
    if (request.FileIDs.empty()) return Error{"文件列表不能为空"};

    // Each distinct id is looked up, converted and parsed once; a repeated
    // id draws the same pages again.
    std::vector<SourceFile> sources;
    std::vector<std::size_t> order;
    std::map<std::string, std::size_t> indexById;
    for (const auto& id : request.FileIDs) {
        if (auto known = indexById.find(id); known != indexById.end()) {
            order.push_back(known->second);
            continue;
        }
        auto cached = lookup(id);
        if (!cached) return Error{"文件缓存不存在: " + id};
        SourceFile source{cached->name, cached->data, cached->awaitData, cached->arrivingSize, {}};
        if (cached->mimeType != "application/pdf") {
            source.resolve();
            auto converted = imageToPdfBytes(*source.bytes);
            if (!converted) return wrapError("转换图片失败 " + cached->name, converted.error());
            source.bytes = std::make_shared<const std::string>(std::move(*converted));
        }
        indexById.emplace(id, sources.size());
        order.push_back(sources.size());
        sources.push_back(std::move(source));
    }

    auto sourceFailure = [](const std::string& cause) { return wrapError("读取PDF失败", cause); };

    // One source at a time is open: it is read, flattened and turned into
    // forms of the sheets document, then closed, so a large batch never holds
    // every parsed invoice at once.
    std::size_t sourceBytes = 0;
    for (const auto& source : sources) sourceBytes += source.size();
    const GroupedOrder printed = printOrder(request);
    // The layout a source's pages fail in is named in the message.
    std::vector<SheetLayout> sourceLayout(sources.size(), request.options.Layout);
    for (const auto& run : printed.runs) {
        for (std::size_t k = run.first; k < run.first + run.count; ++k) sourceLayout[order[printed.order[k]]] = run.layout;
    }
    SheetBuilder builder(request.options.Layout, request.options.ContentScale, sourceBytes);
    if (request.SummarySheet) {
        // Drawn first, so that its sheets lead the document.
        auto summary = renderSummaryPdf(request.SummaryRows, localNow(), request.SummaryByCategory);
        if (!summary) return Error{summary.error()};
        try {
            auto pdf = openPdf(*summary, "报销汇总表");
            for (const auto& page : builder.importPages(*pdf, false)) builder.placeWholeSheet(page);
        } catch (...) {
            return wrapError("生成报销汇总表失败", currentExceptionText());
        }
    }
    for (std::size_t index = 0; index < sources.size(); ++index) {
        auto& source = sources[index];
        std::unique_ptr<QPDF> pdf;
        source.resolve();
        try {
            pdf = openPdf(*source.bytes, source.name);
        } catch (...) {
            return sourceFailure(currentExceptionText());
        }
        try {
            flattenPdfAnnotations(*pdf);
        } catch (...) {
            return wrapError("处理发票注释失败", currentExceptionText());
        }
        try {
            source.pages = builder.importPages(*pdf);
        } catch (const PageContentError& e) {
            bool scaling = contentScaleApplies(request.options.ContentScale);
            return wrapError(scaling ? "缩放发票失败" : layoutFailure(sourceLayout[index]),
                             source.name + ": " + e.what());
        } catch (const QPDFExc& e) {
            return sourceFailure(e.what());  // names the file already
        } catch (...) {
            return sourceFailure(source.name + ": " + currentExceptionText());
        }
    }
    for (const auto& run : printed.runs) {
        builder.startRun(run.layout);
        for (std::size_t k = run.first; k < run.first + run.count; ++k) {
            for (const auto& page : sources[order[printed.order[k]]].pages) builder.place(page);
        }
    }
    if (builder.placedCount() == 0) {
        SheetLayout first = printed.runs.empty() ? request.options.Layout : printed.runs.front().layout;
        return wrapError(layoutFailure(first), "没有可排版的页面");
    }

    std::tm now = localNow();
    return ComposedPdf{builder.write(request.options.ShowDivider), composedFileName(now)};
}

}  // namespace

GroupedOrder printOrder(const GeneratePdfRequest& request) {
    const std::size_t count = request.FileIDs.size();
    if (!request.options.ByKind) return plainOrder(count, request.options.Layout);
    std::vector<KindGroup> groups(count, KindGroup::Other);
    for (std::size_t i = 0; i < count && i < request.FileGroups.size(); ++i) groups[i] = request.FileGroups[i];
    return groupedOrder(groups, request.options.Kinds);
}

std::string composedFileName(const std::tm& when) {
    char stamp[80];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d_%02d%02d%02d", when.tm_year + 1900, when.tm_mon + 1,
                  when.tm_mday, when.tm_hour, when.tm_min, when.tm_sec);
    return std::string("岫禾发票打印助手-合并下载-") + stamp + ".pdf";
}

Result<ComposedPdf> generatePdfBytes(const GeneratePdfRequest& request, const FileLookup& lookup,
                                     const LocalClock& localNow) {
    auto result = composeSheets(request, lookup, localNow);
    platform::releaseFreedMemory();
    return result;
}

Result<std::string> composePdfFile(const GeneratePdfRequest& request, const FileLookup& lookup,
                                   const LocalClock& localNow, const std::string& path,
                                   const std::string& writeFailure) {
    auto composed = composeSheets(request, lookup, localNow);
    Result<std::string> result = Error{""};
    if (!composed) {
        result = Error{composed.error()};
    } else if (auto written = writeWholeFile(path, composed->bytes); !written) {
        result = wrapError(writeFailure, written.error());
    } else {
        result = std::move(composed->suggestedName);
    }
    composed = Error{""};  // the PDF's memory goes back with the rest
    platform::releaseFreedMemory();
    return result;
}

}  // namespace xh
