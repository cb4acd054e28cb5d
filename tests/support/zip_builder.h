#pragma once
#include <string>
#include <utility>
#include <vector>

namespace xh::test {

// Writes a ZIP archive whose central directory lists the entries in the given order.
void writeZip(const std::string& path, const std::vector<std::pair<std::string, std::string>>& entries);

// An entry as a hostile or unusual archive has it: encrypted (AES-256 with
// the password "secret"), or a Unix symbolic link whose target is `bytes`.
struct ZipFile {
    std::string name;
    std::string bytes;
    bool encrypted = false;
    bool symlink = false;
};
void writeZipFiles(const std::string& path, const std::vector<ZipFile>& files);
// The same archive's bytes.
std::string zipBytes(const std::vector<ZipFile>& files);

}  // namespace xh::test
