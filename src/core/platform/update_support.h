#pragma once
// Operating-system services the self-update needs: naming the platform to
// the vendor service, recognising the program's executable in a package,
// moving and copying files, and starting the new version.
// update_support_linux.cpp and update_support_windows.cpp implement it.
#include <optional>
#include <string>

#include "base/result.h"

namespace xh::platform {

// The system the program runs on, as the vendor service names it:
// "windows" or "linux".
std::string platformName();
// The processor architecture in the vendor service's vocabulary: "amd64",
// "arm64", "386", or the machine's own name when it has no mapping.
std::string architectureName();

// Whether a file in an update package is the program's executable. On
// Windows that is any ".exe" file (any letter case); on Linux, where
// executables carry no extension, a file with the installed program's own
// file name.
bool isUpdateExecutableName(const std::string& fileName, const std::string& installedFileName);
// What to tell the user such a file looks like: ".exe" on Windows, the
// installed program's file name on Linux.
std::string updateExecutableHint(const std::string& installedFileName);

// Renames a file, replacing whatever the target name held.
Status renameReplacing(const std::string& from, const std::string& to);
// Deletes one file.
Status removeFile(const std::string& path);

// Copies a file's bytes. The target is created or truncated (permission
// bits 0666 before the process's mask; 0777 when `executable` is set on
// systems that have an execute bit). The failure says which step failed.
enum class CopyStep { OpenSource, CreateTarget, CopyContent };
struct CopyFailure {
    CopyStep step;
    std::string cause;
};
std::optional<CopyFailure> copyFileContents(const std::string& from, const std::string& to, bool executable);

// Starts a program without arguments and without waiting for it: its own
// directory as working directory, the environment of this process, and
// standard input, output and error on the null device.
Status startDetachedProcess(const std::string& program, const std::string& workingDirectory);

// Ends the process at once with the status; no shutdown work runs.
[[noreturn]] void exitProcessNow(int status);

}  // namespace xh::platform
