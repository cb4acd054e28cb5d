#pragma once
// Lays invoice pages onto A4 sheets inside one new document: each page becomes
// a form XObject clipped to its source rectangle and is drawn into the next
// cell with the placement of sheet_geometry.h.
#include <stdexcept>
#include <string>
#include <vector>

#include "compose/pdf_support.h"

namespace xh::compose {

// A page whose content streams cannot be decoded into one form.
struct PageContentError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// One invoice page ready for a cell. `form` is null for a page that draws
// nothing; it still takes its cell.
struct ImportedPage {
    QPDFObjectHandle form;
    double width = 0;  // as a viewer shows the page (rotation applied)
    double height = 0;
};

class SheetBuilder {
public:
    // contentScale shrinks every page's content about its centre when
    // 0 < s < 1; the placement is still computed on the unshrunk page.
    SheetBuilder(SheetLayout layout, double contentScale);

    // Turns every page of `source` into a form of the sheets document. The
    // source may be closed afterwards, but the bytes it was opened from must
    // stay alive until write(). Throws PageContentError as above and qpdf's
    // own errors for damaged sources.
    std::vector<ImportedPage> importPages(QPDF& source);

    // Puts the page into the next free cell.
    void place(const ImportedPage& page) { placed_.push_back(page); }
    std::size_t placedCount() const { return placed_.size(); }

    // Builds the sheets (with the cutting guides when asked) and writes them.
    // `expectedSize`: about how large the result will be (the sources' size).
    std::string write(bool dividers, std::size_t expectedSize = 0);

private:
    ImportedPage importPage(QPDF& source, QPDFPageObjectHelper& page);

    SheetLayout layout_;
    double contentScale_;
    QPDF sheets_;
    std::vector<ImportedPage> placed_;
    std::vector<QPDFObjGen> usedStreams_;
};

}  // namespace xh::compose
