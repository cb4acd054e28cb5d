#pragma once
// Lays invoice pages onto A4 sheets inside one new document: each page becomes
// a form XObject clipped to its source rectangle and is drawn into the next
// cell with the placement of sheet_geometry.h. The forms are written out as
// each source is imported (pdf_stream_writer.h).
#include <stdexcept>
#include <string>
#include <vector>

#include "compose/pdf_stream_writer.h"
#include "compose/pdf_support.h"

namespace xh::compose {

// A page whose content streams cannot be decoded into one form.
struct PageContentError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// One invoice page ready for a cell: the object number of its form in the
// sheets document, 0 for a page that draws nothing (it still takes its cell).
struct ImportedPage {
    int form = 0;
    double width = 0;  // as a viewer shows the page (rotation applied)
    double height = 0;
};

class SheetBuilder {
public:
    // contentScale shrinks every page's content about its centre when
    // 0 < s < 1; the placement is still computed on the unshrunk page.
    // expectedSize: about how large the result will be (the sources' size).
    SheetBuilder(SheetLayout layout, double contentScale, std::size_t expectedSize = 0);

    // Turns every page of `source` into a form of the sheets document and
    // writes it with everything it uses; the source may be closed afterwards.
    // Throws PageContentError as above and qpdf's own errors for damaged
    // sources.
    // `scaled` false leaves the content scale out (the summary is not an invoice).
    std::vector<ImportedPage> importPages(QPDF& source, bool scaled = true);

    // Puts an A4 page (imported as above) on a sheet of its own, unscaled, before
    // every sheet of cells: the reimbursement summary.
    void placeWholeSheet(const ImportedPage& page) { wholeSheets_.push_back(page); }

    // The pages placed from now on start on a new sheet laid out with `layout`
    // (the next group of a batch laid out by kind).
    void startRun(SheetLayout layout);

    // Puts the page into the next free cell.
    void place(const ImportedPage& page) {
        runs_.back().pages.push_back(page);
        ++placedCount_;
    }
    std::size_t placedCount() const { return placedCount_; }

    // Writes the sheets (with the cutting guides when asked) and gives the
    // finished document.
    std::string write(bool dividers);

private:
    ImportedPage importPage(QPDF& source, QPDFPageObjectHelper& page, bool scaled);

    struct Run {
        SheetLayout layout;
        std::vector<ImportedPage> pages;
    };
    void writeRun(const Run& run, bool dividers);

    double contentScale_;
    PdfStreamWriter writer_;
    std::vector<ImportedPage> wholeSheets_;
    std::vector<Run> runs_;
    std::size_t placedCount_ = 0;
    std::vector<QPDFObjGen> usedStreams_;
};

}  // namespace xh::compose
