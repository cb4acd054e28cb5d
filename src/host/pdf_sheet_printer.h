#pragma once
// Draws a composed PDF on a QPrinter, sheet by sheet, where the print
// service does not take PDF itself (the Windows spooler).
#include <QString>
#include <functional>

#include "base/result.h"

class QPrinter;

namespace xh::host {

// Renders each page with Qt PDF at the printer's resolution (at most
// kMaxPrintDpi, the printer then scales the picture) and paints it over the
// whole A4 sheet, without fitting: a millimetre on the page is a millimetre
// on the paper. Each sheet keeps its own orientation. One page's picture is
// held at a time (at most about 140 MB, A4 at 600 dpi). `progress` hears
// (sheets done, sheets in all) after each sheet.
inline constexpr int kMaxPrintDpi = 600;
Status paintPdfOnPrinter(const QString& pdfPath, QPrinter& printer,
                         const std::function<void(int done, int total)>& progress);

}  // namespace xh::host
