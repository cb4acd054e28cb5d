#include "compose/viewer_output.h"

#include "platform/pdf_viewer.h"
#include "platform/platform.h"

namespace xh {

Result<std::string> openInPdfViewer(const GeneratePdfRequest& request, const FileLookup& lookup,
                                    const OutputPlaces& places, const PdfViewer& viewer) {
    // Unknown counts as someone else's: the check only keeps the program
    // from opening its own output, it never stands in for a missing reader.
    if (viewer.isThisProgram && viewer.isThisProgram().value_or(false)) return Error{kPdfOpensHereMessage};
    auto path = composePrintFile(request, lookup, places);
    if (!path) return path;
    if (auto opened = viewer.open(*path); !opened) return wrapError("无法打开PDF程序", opened.error());
    return path;
}

PdfViewer systemPdfViewer() {
    return {[] { return platform::pdfOpensInThisProgram(); },
            [](const std::string& path) { return platform::openWithDefaultApp(path); }};
}

}  // namespace xh
