#pragma once
// Everything that differs between operating systems, behind one interface.
// platform_linux.cpp is built here; platform_windows.cpp is plain Win32 and
// compiled only for Windows. No other file may use #ifdef for the OS.
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace xh::platform {

// The user's configuration base (XDG_CONFIG_HOME or ~/.config on Linux, the
// roaming application-data folder on Windows); nothing when it cannot be named.
std::optional<std::string> userConfigDir();
// The user's home directory; nothing when it cannot be found.
std::optional<std::string> homeDir();
// The process's working directory; nothing when it cannot be read.
std::optional<std::string> workingDir();
std::string tempDir();
std::string executablePath();
// True when the process runs with the superuser's identity (root on Linux).
// The web engine's sandbox refuses to start there.
bool runsAsSuperuser();

std::tm localTime(std::time_t when);

// Fills the buffer from the operating system's secure random source.
void secureRandom(std::uint8_t* out, std::size_t size);

// The media type the operating system has registered for an extension such
// as ".pdf" (lower case), or nothing.
std::optional<std::string> registeredMimeType(const std::string& extension);

// Hands memory freed by large caches back to the operating system.
void releaseFreedMemory();

// Shows the file selected in the system's file manager (on Linux through
// the desktop's FileManager1 service, else by opening its folder). Returns
// once the program is started, without waiting for it.
Status revealInFileManager(const std::string& path);
// Opens the file with the application the user has chosen for its type, the
// path passed as one argument and never through a command interpreter.
// Returns once the program is started, without waiting for it.
Status openWithDefaultApp(const std::string& path);
// Opens an http(s) address in the system browser.
Status openUrlInBrowser(const std::string& url);

// Where the running program listens for later starts of itself, as Qt's
// local socket classes take it: on Linux a socket file named after the user
// in the user's runtime directory (XDG_RUNTIME_DIR, else a private folder
// of the user's in the temporary directory), on Windows a pipe name carrying
// the user's SID. Nothing when no place only the user can reach exists.
std::optional<std::string> instanceChannelName();

// The arguments after the program's name as UTF-8 (on Windows taken from the
// wide command line, so names outside the console's code page survive).
std::vector<std::string> commandLineArguments(int argc, char** argv);
// Makes the console show the UTF-8 text a command-line program writes
// (Windows); elsewhere the terminal already does.
void useUtf8Console();

}  // namespace xh::platform
