#pragma once
// Where composed PDFs go: the download directory (then shown in the file
// manager) or a temporary print file (then opened in the user's PDF
// application, where the user prints).
#include <ctime>
#include <functional>
#include <string>

#include "base/result.h"
#include "compose/composition.h"

namespace xh {

// Does the composing and writes the PDF into a file: composePdfFile, here or
// in another process.
using Composer = std::function<Result<std::string>(const GeneratePdfRequest&, const FileLookup&, const LocalClock&,
                                                   const std::string& path, const std::string& writeFailure)>;

// Everything the outputs take from the system, so tests can point them at
// their own folders and watch what would be opened.
struct OutputPlaces {
    std::string downloadDir;
    std::string tempDir;
    LocalClock localNow;
    // Both are started without waiting; a failure is theirs to log.
    std::function<void(const std::string& path)> showSavedFile;
    std::function<void(const std::string& path)> openPrintFile;
    // composePdfFile in this process unless set.
    Composer compose = composePdfFile;
};

// Composes and saves into the download directory under the suggested name;
// gives the full path. The PDF is written under a temporary name and renamed
// when complete, so a failure never leaves a partial PDF behind.
Result<std::string> generatePdfFile(const GeneratePdfRequest& request, const FileLookup& lookup,
                                    const OutputPlaces& places);

// Composes and writes "kova_print_<yyyymmdd_hhmmss>.pdf" into the temporary
// directory (completely, as above); gives its path. Nothing is opened.
Result<std::string> composePrintFile(const GeneratePdfRequest& request, const FileLookup& lookup,
                                     const OutputPlaces& places);

// Composes, writes "kova_print_<yyyymmdd_hhmmss>.pdf" into the temporary
// directory (completely, as above) and opens it; gives the print file's path.
Result<std::string> printPdfFile(const GeneratePdfRequest& request, const FileLookup& lookup, const OutputPlaces& places);

}  // namespace xh
