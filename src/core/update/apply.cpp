#include "update/apply.h"

#include <zip.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "base/fileio.h"
#include "base/paths.h"
#include "base/text.h"
#include "platform/update_support.h"

namespace xh {
namespace fs = std::filesystem;

namespace {

std::string zipErrorText(zip_error_t* error) { return zip_error_strerror(error); }

// An entry's name as path elements: both separators split, empty and "."
// elements dropped, ".." resolved against what precedes it (a ".." that has
// nothing to cancel stays and makes the entry unusable).
std::vector<std::string> cleanEntryName(const std::string& name) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = name.find_first_of("/\\", start);
        if (end == std::string::npos) end = name.size();
        std::string part = name.substr(start, end - start);
        if (part == "..") {
            if (!parts.empty() && parts.back() != "..") {
                parts.pop_back();
            } else {
                parts.push_back(part);
            }
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    return parts;
}

struct EntryKind {
    bool directory = false;
    unsigned mode = 0666;
};

EntryKind entryKind(zip_t* archive, zip_uint64_t index, const std::string& name) {
    EntryKind kind;
    kind.directory = !name.empty() && (name.back() == '/' || name.back() == '\\');
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &opsys, &attributes) != 0) return kind;
    if (opsys == ZIP_OPSYS_UNIX) {
        unsigned mode = attributes >> 16;
        if ((mode & 0170000) == 0040000) kind.directory = true;
        if ((mode & 0777) != 0) kind.mode = mode & 0777;
    } else if (opsys == ZIP_OPSYS_DOS || opsys == ZIP_OPSYS_WINDOWS_NTFS) {
        if ((attributes & 0x10) != 0) kind.directory = true;
        if ((attributes & 0x01) != 0) kind.mode = 0444;
    }
    return kind;
}

// `budget` is what the whole archive may still inflate to; it shrinks with every byte written.
Status writeEntry(zip_t* archive, zip_uint64_t index, const fs::path& target, unsigned mode, std::uint64_t& budget) {
    const std::string targetText = fromPath(target);
    if (auto made = makeDirectories(fromPath(target.parent_path())); !made) return made;
    zip_file_t* entry = zip_fopen_index(archive, index, 0);
    if (entry == nullptr) return Error{zipErrorText(zip_get_error(archive))};
    errno = 0;
    std::ofstream out(target, std::ios::binary | std::ios::out | std::ios::trunc);
    if (!out) {
        int err = errno != 0 ? errno : EACCES;
        zip_fclose(entry);
        return Error{"open " + targetText + ": " + std::strerror(err)};
    }
    std::vector<char> buffer(1 << 16);
    std::optional<Error> failure;
    for (;;) {
        zip_int64_t n = zip_fread(entry, buffer.data(), buffer.size());
        if (n == 0) break;
        if (n < 0) {
            failure = Error{zipErrorText(zip_file_get_error(entry))};
            break;
        }
        if (static_cast<std::uint64_t>(n) > budget) {
            failure = Error{"解压后的内容超过大小上限"};
            break;
        }
        budget -= static_cast<std::uint64_t>(n);
        out.write(buffer.data(), static_cast<std::streamsize>(n));
        if (!out) {
            failure = Error{"write " + targetText + ": " + std::strerror(errno != 0 ? errno : EIO)};
            break;
        }
    }
    out.close();
    zip_fclose(entry);
    if (failure) return *failure;
    if (!out) return Error{"close " + targetText + ": " + std::strerror(errno != 0 ? errno : EIO)};
    // Set-user-id, set-group-id and sticky bits never come from an archive;
    // group and others never get write access, and the owner can always
    // read and write so the working directory stays removable.
    std::error_code ignored;
    fs::permissions(target, static_cast<fs::perms>((mode & 0755) | 0600), fs::perm_options::replace, ignored);
    return {};
}

// Depth-first search; false when the directory cannot be read, which ends the whole walk.
bool walkForExecutable(const fs::path& directory, const std::string& installedFileName, std::string& found) {
    std::error_code ec;
    std::vector<std::pair<std::string, fs::path>> entries;
    for (fs::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec)) {
        entries.emplace_back(fromPath(it->path().filename()), it->path());
    }
    if (ec) return false;
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [name, path] : entries) {
        auto status = fs::symlink_status(path, ec);
        if (ec) return false;
        if (fs::is_directory(status)) {
            if (!walkForExecutable(path, installedFileName, found)) return false;
            if (!found.empty()) return true;
        } else if (platform::isUpdateExecutableName(name, installedFileName)) {
            found = fromPath(path);
            return true;
        }
    }
    return true;
}

}  // namespace

Status copyFile(const std::string& from, const std::string& to) {
    // Everything the update copies is a program, so it keeps an execute bit
    // on systems that have one.
    auto failure = platform::copyFileContents(from, to, true);
    if (!failure) return {};
    switch (failure->step) {
        case platform::CopyStep::OpenSource: return wrapError("打开源文件失败", failure->cause);
        case platform::CopyStep::CreateTarget: return wrapError("创建目标文件失败", failure->cause);
        case platform::CopyStep::CopyContent: break;
    }
    return wrapError("复制文件内容失败", failure->cause);
}

Status extractZip(const std::string& archivePath, const std::string& destination, const ZipLimits& limits) {
    int code = 0;
    zip_t* archive = zip_open(archivePath.c_str(), ZIP_RDONLY, &code);
    if (archive == nullptr) {
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        std::string text = zipErrorText(&error);
        zip_error_fini(&error);
        return Error{"open " + archivePath + ": " + text};
    }
    const fs::path root = toPath(destination).lexically_normal();
    Status result;
    zip_int64_t count = zip_get_num_entries(archive, 0);
    if (count < 0 || static_cast<std::uint64_t>(count) > limits.maxEntries) {
        zip_discard(archive);
        return Error{"压缩包条目过多（超过 " + std::to_string(limits.maxEntries) + " 个）"};
    }
    std::uint64_t budget = limits.maxTotalBytes;
    for (zip_int64_t i = 0; i < count && result.ok(); ++i) {
        auto index = static_cast<zip_uint64_t>(i);
        const char* rawName = zip_get_name(archive, index, ZIP_FL_ENC_GUESS);
        if (rawName == nullptr) continue;
        const std::string name = rawName;
        std::vector<std::string> parts = cleanEntryName(name);
        bool unsafe = std::any_of(parts.begin(), parts.end(), [](const std::string& part) {
            // ".." anywhere, even inside a name; ':' would name a drive or a
            // data stream on Windows.
            return part.find("..") != std::string::npos || part.find(':') != std::string::npos;
        });
        if (unsafe) continue;
        fs::path target = root;
        for (const auto& part : parts) target /= toPath(part);
        auto relative = target.lexically_relative(root);
        if (relative.empty() || *relative.begin() == "..") continue;

        EntryKind kind = entryKind(archive, index, name);
        if (kind.directory) {
            result = makeDirectories(fromPath(target));
        } else {
            result = writeEntry(archive, index, target, kind.mode, budget);
        }
    }
    zip_discard(archive);
    return result;
}

std::string findPackageExecutable(const std::string& directory, const std::string& installedFileName) {
    std::string found;
    walkForExecutable(toPath(directory), installedFileName, found);
    return found;
}

Status applyUpdateWindows(const std::string& packagePath, const std::string& workDir, const UpdateEnvironment& env) {
    if (env.executablePath.empty()) return wrapError("获取程序路径失败", "系统未提供当前程序的路径");
    std::error_code ec;
    fs::path executable = fs::absolute(toPath(env.executablePath), ec);
    if (ec) return wrapError("解析程序路径失败", ec.message());
    const std::string exe = fromPath(executable);
    const std::string installedName = fromPath(executable.filename());

    std::string candidate = packagePath;
    if (endsWithIgnoringAsciiCase(fromPath(toPath(packagePath).filename()), ".zip")) {
        const std::string extracted = fromPath(toPath(workDir) / "extracted");
        if (auto made = makeDirectories(extracted); !made) return wrapError("创建解压目录失败", made.error());
        if (auto unpacked = extractZip(packagePath, extracted); !unpacked) return wrapError("解压失败", unpacked.error());
        candidate = findPackageExecutable(extracted, installedName);
        if (candidate.empty()) return Error{"ZIP 包中未找到可执行文件"};
    }
    if (!platform::isUpdateExecutableName(fromPath(toPath(candidate).filename()), installedName)) {
        return Error{"更新包格式不正确，预期 " + platform::updateExecutableHint(installedName) + " 文件"};
    }

    const std::string staging = fromPath(toPath(workDir) / "new_version.exe");
    if (auto copied = copyFile(candidate, staging); !copied) return wrapError("复制新版本文件失败", copied.error());

    const std::string backup = exe + ".bak";
    if (auto moved = platform::renameReplacing(exe, backup); !moved) return wrapError("重命名当前程序失败", moved.error());

    if (auto copied = copyFile(staging, exe); !copied) {
        (void)platform::renameReplacing(backup, exe);
        return wrapError("复制新版本失败", copied.error());
    }

    if (auto started = env.startProcess(exe, fromPath(executable.parent_path())); !started) {
        (void)platform::removeFile(exe);
        (void)platform::renameReplacing(backup, exe);
        return wrapError("启动新版本失败", started.error());
    }
    return {};
}

}  // namespace xh
