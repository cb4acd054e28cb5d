#pragma once
// "在PDF程序中打开": the composed PDF handed to the user's PDF application,
// never to this program itself.
#include <functional>
#include <optional>
#include <string>

#include "base/result.h"
#include "compose/pdf_outputs.h"

namespace xh {

inline constexpr const char* kPdfOpensHereMessage =
    "系统打开PDF的程序就是本程序，请先安装PDF阅读器，或使用“一键打印”";

struct PdfViewer {
    // Whether the system's PDF application is this program (nothing: unknown).
    std::function<std::optional<bool>()> isThisProgram;
    // Opens the file in the system's PDF application without waiting for it.
    std::function<Status(const std::string& path)> open;
};

// Asks first which application the system opens PDF files with: when it is
// this program, composes nothing and answers kPdfOpensHereMessage (the file
// would come back into this window, where the intake refuses it). Otherwise
// composes the print file as printPdfFile does and opens it; gives its path.
Result<std::string> openInPdfViewer(const GeneratePdfRequest& request, const FileLookup& lookup,
                                    const OutputPlaces& places, const PdfViewer& viewer);

// The system's: platform::pdfOpensInThisProgram and platform::openWithDefaultApp.
PdfViewer systemPdfViewer();

}  // namespace xh
