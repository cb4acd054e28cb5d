/*
 * Turns source pages into form XObjects and places them on output sheets. Importing writes each
 * form to the output at once, and what remains is its object number and upright size, so later
 * steps no longer need the source document. write() then emits the whole sheets, followed by the
 * runs in order, and closes the file through the writer. Each run has one layout and begins on a
 * fresh sheet.
 */
#include "compose/sheet_builder.h"

#include <algorithm>

#include "compose/dividers.h"

namespace xh::compose {
namespace {

QPDFObjectHandle numberArray(std::initializer_list<double> values) {
    std::vector<QPDFObjectHandle> items;
    // Passed as text so that qpdf writes exactly these digits, at most five decimals.
    for (double v : values) items.push_back(QPDFObjectHandle::newReal(compact(v)));
    return QPDFObjectHandle::newArray(items);
}

}  // namespace

SheetBuilder::SheetBuilder(SheetLayout layout, double contentScale, std::size_t expectedSize)
    : contentScale_(contentScale), writer_(expectedSize), runs_{Run{layout, {}}} {}

void SheetBuilder::startRun(SheetLayout layout) {
    // The constructor puts in a first run, so back() is valid. A run still without pages just
    // takes the new layout, which avoids empty runs.
    if (runs_.back().pages.empty()) {
        runs_.back().layout = layout;
    } else {
        runs_.push_back(Run{layout, {}});
    }
}

std::vector<ImportedPage> SheetBuilder::importPages(QPDF& source, bool scaled) {
    std::vector<ImportedPage> pages;
    // Object ids repeat between documents, so streams seen in the last source must not match here.
    usedStreams_.clear();
    writer_.beginSource();
    for (auto& page : pagesOf(source)) pages.push_back(importPage(source, page, scaled));
    return pages;
}

ImportedPage SheetBuilder::importPage(QPDF& source, QPDFPageObjectHelper& page, bool scaled) {
    Rect box = sourceRect(page);
    int rotation = pageRotation(page);
    ImportedPage imported;
    viewerSize(box, rotation, imported.width, imported.height);
    auto streams = contentStreams(page.getObjectHandle());
    // A page with nothing to draw comes back without a form but still takes up its cell or sheet.
    if (streams.empty() || imported.width <= 0 || imported.height <= 0) return imported;

    // A page with one content stream lends that stream to the form as it is,
    // compressed data and all, so nothing is decoded or re-encoded.
    QPDFObjectHandle form;
    if (streams.size() == 1) {
        auto og = streams.front().getObjGen();
        // The form keys below are set on the source stream itself. Two pages sharing it would
        // overwrite each other's /Matrix and /Resources, and the writer would return the first
        // page's object for both, so a later page gets its own stream with the same raw data and
        // filters.
        if (std::find(usedStreams_.begin(), usedStreams_.end(), og) == usedStreams_.end()) {
            usedStreams_.push_back(og);
            form = streams.front();
        } else {  // shared with an earlier page, whose form already owns it
            auto original = streams.front().getDict();
            form = QPDFObjectHandle::newStream(&source, streams.front().getRawStreamData());
            form.getDict().replaceKey("/Filter", original.getKey("/Filter"));
            form.getDict().replaceKey("/DecodeParms", original.getKey("/DecodeParms"));
        }
    } else {
        std::string joined;
        for (auto& stream : streams) {
            auto decoded = decodeStream(stream);
            if (!decoded) throw PageContentError("无法解码页面内容");
            joined += *decoded;
            // The line feed keeps the last token or comment of one stream from running into the
            // next.
            joined += "\n";
        }
        form = newContentStream(source, joined);
    }

    Matrix matrix = viewerMatrix(box, rotation);
    Rect bbox = box;
    // /BBox is measured before /Matrix applies, so the page rectangle is taken back through the
    // inverse. An unrotated 600 x 800 page at the origin with scale 0.5 is shifted by 150 and 200,
    // which gives a box of [-300 -400 900 1200].
    if (scaled && contentScaleApplies(contentScale_)) {
        matrix = then(matrix, contentScaleMatrix(contentScale_, imported.width, imported.height));
        // Clip where a shrunk page would: at its own box, not the shrunk one.
        bbox = transformed(Rect{0, 0, imported.width, imported.height}, inverse(matrix));
    }
    // Inherited resources count too. They are not copied, so a dictionary that pages share by
    // reference is written once per source.
    auto resources = page.getAttribute("/Resources", false);
    auto dict = form.getDict();
    dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
    dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
    dict.replaceKey("/FormType", QPDFObjectHandle::newInteger(1));
    dict.replaceKey("/BBox", numberArray({bbox.x0, bbox.y0, bbox.x1, bbox.y1}));
    dict.replaceKey("/Matrix", numberArray({matrix.a, matrix.b, matrix.c, matrix.d, matrix.e, matrix.f}));
    dict.replaceKey("/Resources", resources.isDictionary() ? resources : QPDFObjectHandle::newDictionary());
    auto group = page.getObjectHandle().getKey("/Group");
    if (group.isDictionary()) dict.replaceKey("/Group", group);
    // The writer serializes the form right away, so its dictionary has to be complete by now.
    imported.form = writer_.copy(form);
    return imported;
}

void SheetBuilder::writeRun(const Run& run, bool dividers) {
    SheetSize size = sheetSize(run.layout);
    std::string mediaBox = "/MediaBox [0 0 " + compact(size.width) + " " + compact(size.height) + "]";
    const auto& placed = run.pages;
    // Five pages in four cells give two sheets, the second with one page and three empty cells.
    for (std::size_t first = 0; first < placed.size(); first += size.cells) {
        std::string xobjects;
        std::string content;
        std::size_t end = std::min(placed.size(), first + size.cells);
        for (std::size_t i = first; i < end; ++i) {
            const ImportedPage& page = placed[i];
            // Skipped without closing the gap: the cell number comes from the index, so later
            // pages keep their places.
            if (page.form == 0) continue;
            int cell = static_cast<int>(i - first);
            std::string name = "/Fx" + std::to_string(cell);
            xobjects += name + " " + std::to_string(page.form) + " 0 R ";
            content += "q " + matrixText(placeInCell(run.layout, cell, page.width, page.height)) + " cm " + name + " Do Q\n";
        }
        // Guides come after the pages in the content and so are drawn over them.
        if (std::string guides = dividers ? dividerText(run.layout, size.width, size.height) : ""; !guides.empty()) {
            content += " " + guides;
        }
        int contents = writer_.writeStream("/Filter /FlateDecode", deflate(content));
        writer_.writePage(mediaBox + " /Resources << /XObject << " + xobjects + ">> >> /Contents " +
                          std::to_string(contents) + " 0 R");
    }
}

std::string SheetBuilder::write(bool dividers) {
    for (const ImportedPage& page : wholeSheets_) {
        // The page keeps its own size (A4 portrait whatever the layout's sheets are).
        std::string xobjects = page.form ? "/Fx0 " + std::to_string(page.form) + " 0 R " : "";
        // A page without a form still gets a content stream, an empty one, so the sheet count
        // stays right.
        int contents = writer_.writeStream("/Filter /FlateDecode", deflate(page.form ? "q /Fx0 Do Q\n" : ""));
        writer_.writePage("/MediaBox [0 0 " + compact(page.width) + " " + compact(page.height) +
                          "] /Resources << /XObject << " + xobjects + ">> >> /Contents " + std::to_string(contents) +
                          " 0 R");
    }
    for (const Run& run : runs_) writeRun(run, dividers);
    return writer_.finish();
}

}  // namespace xh::compose
