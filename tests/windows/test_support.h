#pragma once
// What the Windows tests share: their helper programs, scratch folders and
// small file helpers, all through Win32 and UTF-8 strings.
#include <windows.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace xh::wintest {

// Full path of a helper program built beside the test executable.
std::string helperPath(const std::string& name);

// True under Wine, whose ntdll exports wine_get_version.
bool runsUnderWine();

// A fresh folder in the system's temporary folder, removed with everything in
// it when the object goes. `hint` becomes part of its name.
class ScratchDir {
public:
    explicit ScratchDir(const std::string& hint);
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "\\" + name; }

private:
    std::string path_;
};

std::optional<std::string> readFile(const std::string& path);
bool writeFile(const std::string& path, const std::string& bytes);
bool fileExists(const std::string& path);
bool directoryExists(const std::string& path);

// Waits until the file exists and holds a complete record (its last byte is
// '\n'); nothing when it does not come within `limit`. Used to wait for
// programs started without a handle to wait on.
std::optional<std::string> awaitRecord(const std::string& path, std::chrono::milliseconds limit);

// Splits text into its lines ('\n'), without the separators.
std::vector<std::string> lines(const std::string& text);

// Sets an environment variable for this process (and the programs it
// starts) and puts back the previous value when the object goes.
class ScopedEnv {
public:
    ScopedEnv(const std::string& name, const std::optional<std::string>& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::wstring name_;
    std::optional<std::wstring> previous_;
};

std::optional<std::string> environmentValue(const std::string& name);

// Where a test registers a file type for this user: HKCU\Software\Classes,
// which Windows merges into HKEY_CLASSES_ROOT. Wine 8 does not merge it, so
// there the classes root itself (the prefix's HKLM\Software\Classes) is used.
struct ClassesKey {
    HKEY root;
    std::wstring prefix;  // ends in a backslash or is empty
};
ClassesKey userClasses();
bool setRegistryString(const std::wstring& subKey, const wchar_t* valueName, const std::wstring& value);
void deleteRegistryTree(const std::wstring& subKey);

}  // namespace xh::wintest
