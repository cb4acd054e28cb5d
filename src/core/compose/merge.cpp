// Joining per-file documents into one, in print order.
#include <qpdf/QPDFPageDocumentHelper.hh>

#include "compose/pdf_steps.h"
#include "compose/pdf_support.h"

namespace xh::compose {
namespace {

// No single qpdf merge takes more documents than this, however many files
// are printed; larger lists are merged in passes.
constexpr std::size_t kMergeRun = 16;

std::string mergeRun(const std::vector<std::string_view>& documents, std::size_t first, std::size_t end) {
    QPDF merged;
    merged.emptyPDF();
    QPDFPageDocumentHelper target(merged);
    // Sources stay open until the write: copied streams are read lazily.
    std::vector<std::unique_ptr<QPDF>> sources;
    for (std::size_t i = first; i < end; ++i) {
        sources.push_back(openPdf(documents[i], "文档 " + std::to_string(i + 1)));
        QPDFPageDocumentHelper(*sources.back()).pushInheritedAttributesToPage();
        for (auto& page : pagesOf(*sources.back())) target.addPage(page, false);
    }
    return writePdf(merged);
}

}  // namespace

Result<std::string> mergePdfReaders(const std::vector<std::string_view>& documents) {
    if (documents.empty()) return Error{"没有要合并的文档"};
    if (documents.size() == 1) return std::string(documents.front());
    try {
        std::vector<std::string> level;
        std::vector<std::string_view> current = documents;
        while (current.size() > 1) {
            std::vector<std::string> next;
            for (std::size_t first = 0; first < current.size(); first += kMergeRun) {
                next.push_back(mergeRun(current, first, std::min(first + kMergeRun, current.size())));
            }
            level = std::move(next);
            current.assign(level.begin(), level.end());
        }
        return std::move(level.front());
    } catch (...) {
        return Error{currentExceptionText()};
    }
}

}  // namespace xh::compose
