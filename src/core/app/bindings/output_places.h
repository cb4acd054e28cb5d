#pragma once
// The program's real output places, and the save of files the page makes.
#include <string>

#include "base/result.h"
#include "compose/pdf_outputs.h"

namespace xh {

class App;

// The application's download directory, the system's temporary directory,
// the local clock and the platform's file manager and default application
// (failures to start them are logged); composition runs in the
// application's worker processes.
OutputPlaces systemOutputPlaces(App& app);

// Saves bytes the page made (the spreadsheet export) into the download
// directory and shows them in the file manager. Only the last component of
// `fileName` is used, so a name can never point outside that directory;
// "", "." and ".." are refused.
Result<std::string> saveGeneratedFile(const std::string& fileName, const std::string& bytes,
                                      const OutputPlaces& places);

}  // namespace xh
