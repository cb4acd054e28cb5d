#include "signature/pdf_byte_range.h"

#include <openssl/crypto.h>

#include <cstdio>
#include <ctime>

namespace xh::sig {
namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\0'; }

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes a hex string's inside; false on a character that is neither a hex digit nor a space.
bool decodeHex(std::string_view text, std::string& out) {
    out.clear();
    out.reserve(text.size() / 2);
    int high = -1;
    for (char c : text) {
        if (isSpace(c)) continue;
        int value = hexValue(c);
        if (value < 0) return false;
        if (high < 0) {
            high = value;
        } else {
            out.push_back(static_cast<char>(high * 16 + value));
            high = -1;
        }
    }
    if (high >= 0) out.push_back(static_cast<char>(high * 16));
    return true;
}

std::string number(std::size_t value) { return std::to_string(value); }

ByteRangeCheck refuse(SignatureStatus status, std::string reason) {
    ByteRangeCheck out;
    out.status = status;
    out.reason = std::move(reason);
    return out;
}

// Whether "/Contents" (and nothing else) stands just before `at`, spaces between.
bool contentsKeyBefore(std::string_view file, std::size_t at) {
    constexpr std::string_view key = "/Contents";
    std::size_t end = at;
    while (end > 0 && isSpace(file[end - 1])) --end;
    return end >= key.size() && file.substr(end - key.size(), key.size()) == key;
}

}  // namespace

ByteRangeCheck checkByteRange(std::string_view file, const std::optional<std::vector<std::int64_t>>& range,
                              std::optional<std::size_t> objectBegin) {
    if (!range || range->size() != 4) return refuse(SignatureStatus::Invalid, "签名范围（/ByteRange）不是四个非负整数");
    const auto& r = *range;
    for (std::int64_t v : r) {
        if (v < 0 || static_cast<std::uint64_t>(v) > (std::uint64_t{1} << 40)) {
            return refuse(SignatureStatus::Invalid, "签名范围（/ByteRange）不是四个非负整数");
        }
    }
    const auto start1 = static_cast<std::size_t>(r[0]), length1 = static_cast<std::size_t>(r[1]);
    const auto start2 = static_cast<std::size_t>(r[2]), length2 = static_cast<std::size_t>(r[3]);
    if (start1 != 0) {
        return refuse(SignatureStatus::Invalid, "签名范围不从文件开头开始（从第" + number(start1) + "字节起），之前的内容不受签名保护");
    }
    if (start2 < length1 + 2) return refuse(SignatureStatus::Invalid, "签名范围（/ByteRange）的两段重叠或次序颠倒");
    const std::size_t end = start2 + length2;
    if (end > file.size()) {
        return refuse(SignatureStatus::Modified, "文件比签名时短：签名覆盖到第" + number(end) + "字节，文件只有" +
                                                     number(file.size()) + "字节（被截断）");
    }
    // The gap must be exactly one hex string, and it must be this dictionary's /Contents.
    const std::size_t gapBegin = length1, gapEnd = start2;
    const std::string gapText = "签名范围留出的第" + number(gapBegin) + "到第" + number(gapEnd) + "字节";
    if (file[gapBegin] != '<' || file[gapEnd - 1] != '>' || file[gapBegin + 1] == '<') {
        return refuse(SignatureStatus::Invalid, gapText + "不是签名值（/Contents 的十六进制串），未签名的内容可被改动");
    }
    ByteRangeCheck out;
    if (!decodeHex(file.substr(gapBegin + 1, gapEnd - gapBegin - 2), out.contents)) {
        return refuse(SignatureStatus::Invalid, gapText + "中除签名值外还有其他内容，未签名的内容可被改动");
    }
    if (!contentsKeyBefore(file, gapBegin)) return refuse(SignatureStatus::Invalid, gapText + "不是签名字典的 /Contents");
    if (!objectBegin || *objectBegin >= gapBegin) {
        return refuse(SignatureStatus::Invalid, gapText + "不在签名字典所在的对象中");
    }
    const std::size_t objectEnd = file.find("endobj", *objectBegin);
    if (objectEnd == std::string_view::npos || objectEnd < gapEnd) {
        return refuse(SignatureStatus::Invalid, gapText + "不在签名字典所在的对象中");
    }
    out.ok = true;
    out.gapBegin = gapBegin;
    out.gapEnd = gapEnd;
    out.signedEnd = end;
    return out;
}

std::string signedBytes(std::string_view file, const ByteRangeCheck& range) {
    std::string out;
    out.reserve(range.signedEnd - (range.gapEnd - range.gapBegin));
    out.append(file.substr(0, range.gapBegin));
    out.append(file.substr(range.gapEnd, range.signedEnd - range.gapEnd));
    return out;
}

std::string pdfDateText(std::string_view date) {
    if (date.substr(0, 2) == "D:") date.remove_prefix(2);
    auto digits = [&](std::size_t at, std::size_t count, int fallback) {
        if (date.size() < at + count) return fallback;
        int value = 0;
        for (std::size_t i = at; i < at + count; ++i) {
            if (date[i] < '0' || date[i] > '9') return -1;
            value = value * 10 + (date[i] - '0');
        }
        return value;
    };
    std::tm tm{};
    const int year = digits(0, 4, -1), month = digits(4, 2, 1), day = digits(6, 2, 1);
    const int hour = digits(8, 2, 0), minute = digits(10, 2, 0), second = digits(12, 2, 0);
    if (year < 1900 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 || minute < 0 ||
        minute > 59 || second < 0 || second > 60) {
        return "";
    }
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // The zone: Z, or +HH'mm' / -HH'mm'; the time is shown in UTC+8.
    const std::size_t zoneAt = 14;
    if (date.size() > zoneAt && (date[zoneAt] == 'Z' || date[zoneAt] == '+' || date[zoneAt] == '-')) {
        int offset = 0;
        if (date[zoneAt] != 'Z') {
            const int zoneHours = digits(zoneAt + 1, 2, 0);
            std::size_t minuteAt = zoneAt + 3;
            if (date.size() > minuteAt && date[minuteAt] == '\'') ++minuteAt;
            const int zoneMinutes = digits(minuteAt, 2, 0);
            if (zoneHours < 0 || zoneHours > 23 || zoneMinutes < 0 || zoneMinutes > 59) return "";
            offset = (zoneHours * 60 + zoneMinutes) * 60 * (date[zoneAt] == '-' ? -1 : 1);
        }
        if (OPENSSL_gmtime_adj(&tm, 0, 8 * 3600 - offset) != 1) return "";
    }
    char out[64];
    std::snprintf(out, sizeof out, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    return out;
}

bool hasAppendedUpdate(std::string_view file, std::size_t signedEnd) {
    for (std::size_t i = signedEnd; i < file.size(); ++i) {
        if (!isSpace(file[i])) return true;
    }
    return false;
}

int revisionNumber(std::string_view file, std::size_t end) {
    int count = 0;
    const std::string_view part = file.substr(0, end);
    for (std::size_t at = part.find("%%EOF"); at != std::string_view::npos; at = part.find("%%EOF", at + 5)) ++count;
    return count == 0 ? 1 : count;
}

}  // namespace xh::sig
