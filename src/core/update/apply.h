#pragma once
// Putting a downloaded, verified package in the place of the running
// program. The package is the new executable itself or a ZIP archive holding
// it; which file counts as the executable is the platform's rule (a ".exe"
// on Windows, the program's own file name on Linux). The previous
// executable stays beside the new one as "<executable>.bak" until a later
// start removes it, and every failure after it was moved puts it back.
#include <cstdint>
#include <string>

#include "base/result.h"
#include "update/update_environment.h"

namespace xh {

// Installs `packagePath` using `workDir` (the update's working directory)
// for the extraction and the staging copy, then starts the new version.
// Named for the system it was designed for; the OS calls it makes go
// through the platform layer.
Status applyUpdateWindows(const std::string& packagePath, const std::string& workDir, const UpdateEnvironment& env);

// What one package may unpack to. A release holds the program and a few
// files beside it; these bounds are far above that and still keep a
// crafted archive from filling the temporary folder: a package of at most
// 1 GiB may inflate to twice that, and no more than 10,000 entries.
struct ZipLimits {
    std::uint64_t maxEntries = 10000;
    // Counted over the bytes actually inflated, not what the entries declare.
    std::uint64_t maxTotalBytes = std::uint64_t{2} << 30;
};

// Extracts every entry that stays inside `destination` after its name is
// cleaned; names that climb out or contain ".." anywhere are skipped. Files
// are always written as plain files (no symbolic links), and only the
// ordinary read/write/execute bits of an entry's mode are applied. An
// archive beyond the limits fails as a whole, before or while extracting.
Status extractZip(const std::string& archivePath, const std::string& destination, const ZipLimits& limits = {});

// Copies a file's bytes to a new or truncated file.
Status copyFile(const std::string& from, const std::string& to);

// The first non-directory file, depth first with each directory's entries
// in byte order of their names, that the platform counts as the program's
// executable; empty when there is none.
std::string findPackageExecutable(const std::string& directory, const std::string& installedFileName);

}  // namespace xh
