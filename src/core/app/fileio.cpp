#include "app/fileio.h"

#include <cerrno>
#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "app/paths.h"
#include "platform/platform.h"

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
    std::uint8_t random[8];
    platform::secureRandom(random, sizeof random);
    std::string suffix;
    for (auto byte : random) {
        suffix += "0123456789abcdef"[byte >> 4];
        suffix += "0123456789abcdef"[byte & 15];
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

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}

std::string base64Encode(const std::string& bytes) {
    std::string out;
    out.resize((bytes.size() + 2) / 3 * 4);
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t n = bytes.size(), i = 0, o = 0;
    for (; i + 3 <= n; i += 3) {
        std::uint32_t v = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
        out[o++] = kAlphabet[v >> 18];
        out[o++] = kAlphabet[(v >> 12) & 63];
        out[o++] = kAlphabet[(v >> 6) & 63];
        out[o++] = kAlphabet[v & 63];
    }
    if (i < n) {
        std::uint32_t v = in[i] << 16;
        if (i + 1 < n) v |= in[i + 1] << 8;
        out[o++] = kAlphabet[v >> 18];
        out[o++] = kAlphabet[(v >> 12) & 63];
        out[o++] = i + 1 < n ? kAlphabet[(v >> 6) & 63] : '=';
        out[o++] = '=';
    }
    return out;
}

std::optional<std::string> base64Decode(const std::string& text) {
    static const auto table = [] {
        std::array<int, 256> t{};
        t.fill(-1);
        for (int k = 0; k < 64; ++k) t[static_cast<unsigned char>(kAlphabet[k])] = k;
        return t;
    }();
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            unsigned char c = static_cast<unsigned char>(text[i + k]);
            if (c == '=' && i + 4 == text.size() && k >= 2) {
                v[k] = 0;
                ++pad;
            } else if (pad > 0 || table[c] < 0) {
                return std::nullopt;
            } else {
                v[k] = table[c];
            }
        }
        std::uint32_t bits = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
        out.push_back(static_cast<char>(bits >> 16));
        if (pad < 2) out.push_back(static_cast<char>((bits >> 8) & 0xFF));
        if (pad < 1) out.push_back(static_cast<char>(bits & 0xFF));
    }
    return out;
}

}  // namespace xh
