#include "base/fileio.h"

#include <cerrno>
#include <array>
#include <cstdint>
#include <cstring>
#include <random>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "base/paths.h"
#include "base/text.h"

namespace xh {
namespace {
std::string osError(const char* op, const std::string& path, int err) {
    return std::string(op) + " " + path + ": " + std::generic_category().message(err);
}
}  // namespace

Result<std::string> readWholeFile(const std::string& path) {
    errno = 0;
    std::ifstream in(toPath(path), std::ios::binary);
    if (!in) return Error{osError("open", path, errno ? errno : ENOENT)};
    std::error_code ec;
    auto fs = toPath(path);
    if (std::filesystem::is_directory(fs, ec)) return Error{osError("read", path, EISDIR)};
    std::string data;
    auto size = std::filesystem::file_size(fs, ec);
    if (!ec) data.reserve(static_cast<std::size_t>(size));
    char buffer[1 << 16];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        data.append(buffer, static_cast<std::size_t>(in.gcount()));
        if (!in) break;
    }
    if (in.bad()) return Error{osError("read", path, errno ? errno : EIO)};
    return data;
}

PartFile::PartFile(const std::string& folder, const std::string& name) {
    // The name only has to be one nobody else uses at the same time.
    std::random_device random;
    std::string suffix;
    for (int i = 0; i < 2; ++i) {
        std::uint32_t word = random();
        suffix += hexEncode(std::string_view(reinterpret_cast<const char*>(&word), sizeof word));
    }
    path_ = fromPath(toPath(folder) / toPath("." + name + "." + suffix + ".part"));
}

PartFile::~PartFile() {
    if (path_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove(toPath(path_), ignored);
}

Status PartFile::renameTo(const std::string& target) {
    std::error_code ec;
    auto existing = std::filesystem::status(toPath(target), ec);
    if (!ec && std::filesystem::is_regular_file(existing)) {
        std::filesystem::permissions(toPath(path_), existing.permissions(), ec);
    }
    std::filesystem::rename(toPath(path_), toPath(target), ec);
    if (ec) return Error{target + ": " + ec.message()};
    path_.clear();
    return {};
}

Status writeWholeFile(const std::string& path, const std::string& data) {
    auto fs = toPath(path);
    std::error_code ec;
    bool existed = std::filesystem::exists(fs, ec);
    errno = 0;
    std::ofstream out(fs, std::ios::binary | std::ios::trunc);
    if (!out) return Error{osError("open", path, errno ? errno : EACCES)};
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    out.close();
    if (!out) return Error{osError("write", path, errno ? errno : EIO)};
    if (!existed) {
        using P = std::filesystem::perms;
        std::filesystem::permissions(fs, P::owner_read | P::owner_write | P::group_read | P::others_read, ec);
    }
    return {};
}

Status makeDirectories(const std::string& path) {
    std::error_code ec;
    auto fs = toPath(path);
    std::filesystem::create_directories(fs, ec);
    if (ec) return Error{"mkdir " + path + ": " + ec.message()};
    if (!std::filesystem::is_directory(fs, ec)) return Error{"mkdir " + path + ": " + std::generic_category().message(ENOTDIR)};
    return {};
}

}  // namespace xh
