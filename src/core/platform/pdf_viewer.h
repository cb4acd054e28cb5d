#pragma once
// Which application the system opens PDF files with. The program registers
// itself for PDF files (to take invoices opened with it), so on a machine
// without a PDF reader "open this PDF" would bring the program's own print
// file back into its window instead of into a viewer.
#include <optional>

namespace xh::platform {

// True when the system's application for PDF files is this program itself
// (Linux: the desktop entry `xdg-mime` names is the one the package installs;
// Windows: the executable registered for ".pdf" is the running one). Nothing
// when it cannot be found out.
std::optional<bool> pdfOpensInThisProgram();

}  // namespace xh::platform
