#include "signature/ses_signature.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <vector>

#include "signature/der_reader.h"

namespace xh::sig {
namespace {

// A seal signature is a few kilobytes; a picture seal may reach a few hundred.
constexpr std::size_t kMaxInputBytes = 16u << 20;
// Children of one structure: a few here, more only in hostile input.
constexpr std::size_t kMaxChildren = 64;

using namespace der;

const char* const kTruncated = "签章数据已截断或长度错误";
const char* const kNotSes = "签章数据不是可识别的电子签章结构";

using Der = DerElement;

// The children of a SEQUENCE; nothing when it is not one or does not parse whole.
std::optional<std::vector<Der>> children(const Der& parent) {
    if (parent.tag != kSequence) return std::nullopt;
    std::vector<Der> out;
    DerReader reader(parent.content);
    Der child;
    while (reader.next(child)) {
        if (out.size() >= kMaxChildren) return std::nullopt;
        out.push_back(child);
    }
    if (reader.failed()) return std::nullopt;
    return out;
}

bool isText(unsigned char tag) { return tag == kIa5String || tag == kUtf8String || tag == kPrintableString; }

// A BIT STRING's bytes (whole octets only: the unused-bits count must be 0).
std::optional<std::string_view> bitStringBytes(const Der& der) {
    if (der.tag != kBitString || der.content.empty() || der.content[0] != 0) return std::nullopt;
    return der.content.substr(1);
}

// The seal's name and identifier, best effort: both layouts put SES_SealInfo
// { header, esID, property { type, name, ... }, ... } first in SESeal.
void readSealNames(const Der& eseal, SesSignature& out) {
    auto seal = children(eseal);
    if (!seal || seal->empty()) return;
    auto info = children((*seal)[0]);
    if (!info || info->size() < 3) return;
    if (isText((*info)[1].tag)) out.sealId = std::string((*info)[1].content.substr(0, 64));
    auto property = children((*info)[2]);
    if (property && property->size() >= 2 && isText((*property)[1].tag))
        out.sealName = std::string((*property)[1].content.substr(0, 256));
}

// v1 keeps the time as a BIT STRING holding its text (or a DER time), some
// producers as a plain UTCTime or GeneralizedTime.
std::string timeOf(const Der& der) {
    if (der.tag == kGeneralizedTime) return formatSignatureTime(der.content);
    if (der.tag == kUtcTime) return formatSignatureTime(der.content, true);
    auto bytes = bitStringBytes(der);
    if (!bytes) return {};
    if (Der nested; readDerElement(*bytes, nested) && nested.whole.size() == bytes->size()) return timeOf(nested);
    return formatSignatureTime(*bytes, bytes->size() == 12 || bytes->size() == 13);
}

Result<SesSignature> parseV4(const std::vector<Der>& top, const std::vector<Der>& tbs) {
    // TBS_Sign { version, eseal, timeInfo, dataHash, propertyInfo, [extDatas] }
    if (tbs.size() < 5 || tbs[0].tag != kInteger || tbs[1].tag != kSequence) return Error{kNotSes};
    auto hash = bitStringBytes(tbs[3]);
    if (!hash || !isText(tbs[4].tag)) return Error{kNotSes};
    if (top[1].tag != kOctetString || top[2].tag != kOid) return Error{kNotSes};
    auto value = bitStringBytes(top[3]);
    if (!value) return Error{kNotSes};
    SesSignature out;
    out.version = 4;
    out.toSign = top[0].whole;
    readSealNames(tbs[1], out);
    out.signedAt = timeOf(tbs[2]);
    out.dataHash = *hash;
    out.propertyInfo = std::string(tbs[4].content.substr(0, 1024));
    out.certificate = top[1].content;
    out.algorithmOid = oidText(top[2].content);
    out.signature = *value;
    return out;
}

Result<SesSignature> parseV1(const std::vector<Der>& top, const std::vector<Der>& tbs) {
    // TBS_Sign { version, eseal, timeInfo, dataHash, propertyInfo, cert, signatureAlgorithm }
    if (tbs.size() < 7 || tbs[0].tag != kInteger || tbs[1].tag != kSequence) return Error{kNotSes};
    auto hash = bitStringBytes(tbs[3]);
    if (!hash || !isText(tbs[4].tag) || tbs[5].tag != kOctetString || tbs[6].tag != kOid) return Error{kNotSes};
    auto value = bitStringBytes(top[1]);
    if (!value) return Error{kNotSes};
    SesSignature out;
    out.version = 1;
    out.toSign = top[0].whole;
    readSealNames(tbs[1], out);
    out.signedAt = timeOf(tbs[2]);
    out.dataHash = *hash;
    out.propertyInfo = std::string(tbs[4].content.substr(0, 1024));
    out.certificate = tbs[5].content;
    out.algorithmOid = oidText(tbs[6].content);
    out.signature = *value;
    return out;
}

int digitsAt(std::string_view s, std::size_t pos, std::size_t count) {
    int v = 0;
    for (std::size_t i = 0; i < count; ++i) v = v * 10 + (s[pos + i] - '0');
    return v;
}

}  // namespace

Result<SesSignature> parseSesSignature(std::string_view der) {
    if (der.empty()) return Error{"签章数据为空"};
    if (der.size() > kMaxInputBytes) return Error{"签章数据过大"};
    Der outer;
    if (!readDerElement(der, outer)) return Error{kTruncated};
    // Zero padding after the structure is harmless; anything else is not ours.
    for (char c : der.substr(outer.whole.size()))
        if (c != 0) return Error{kNotSes};
    auto top = children(outer);
    if (!top || top->size() < 2) return Error{kNotSes};
    auto tbs = children((*top)[0]);
    if (!tbs) return Error{kNotSes};
    // v4 carries the certificate beside TBS_Sign, v1 inside it.
    if (top->size() >= 4 && (*top)[1].tag == kOctetString) return parseV4(*top, *tbs);
    if (top->size() == 2) return parseV1(*top, *tbs);
    return Error{kNotSes};
}

bool looksLikeCmsSignedData(std::string_view der) {
    Der outer, type;
    if (!readDerElement(der, outer) || outer.tag != kSequence) return false;
    if (!DerReader(outer.content).nextIf(kOid, type)) return false;
    const std::string oid = oidText(type.content);
    return oid == "1.2.840.113549.1.7.2" || oid == "1.2.156.10197.6.1.4.2.2";
}

std::string digestOfSignatureAlgorithm(const std::string& oid) {
    if (oid == "1.2.156.10197.1.501") return "SM3";        // SM2 with SM3
    if (oid == "1.2.840.113549.1.1.5") return "SHA1";      // RSA with SHA-1
    if (oid == "1.2.840.113549.1.1.11") return "SHA256";   // RSA with SHA-256
    if (oid == "1.2.840.10045.4.3.2") return "SHA256";     // ECDSA with SHA-256
    return {};
}

std::string formatSignatureTime(std::string_view text, bool twoDigitYear) {
    const std::size_t dateDigits = twoDigitYear ? 12 : 14;
    if (text.size() < dateDigits) return {};
    for (std::size_t i = 0; i < dateDigits; ++i)
        if (text[i] < '0' || text[i] > '9') return {};
    std::size_t pos = 0;
    int year = twoDigitYear ? digitsAt(text, 0, 2) : digitsAt(text, 0, 4);
    if (twoDigitYear) year += year < 50 ? 2000 : 1900;
    pos = twoDigitYear ? 2 : 4;
    const int month = digitsAt(text, pos, 2), day = digitsAt(text, pos + 2, 2), hour = digitsAt(text, pos + 4, 2),
              minute = digitsAt(text, pos + 6, 2), second = digitsAt(text, pos + 8, 2);
    pos += 10;
    // Fractions of a second are dropped.
    if (pos < text.size() && (text[pos] == '.' || text[pos] == ','))
        for (++pos; pos < text.size() && text[pos] >= '0' && text[pos] <= '9';) ++pos;
    // Minutes east of UTC the stated time carries; none: the time as written.
    std::optional<int> offset;
    std::string_view zone = text.substr(pos);
    if (zone == "Z") {
        offset = 0;
    } else if (zone.size() == 5 && (zone[0] == '+' || zone[0] == '-')) {
        for (std::size_t i = 1; i < 5; ++i)
            if (zone[i] < '0' || zone[i] > '9') return {};
        offset = (zone[0] == '-' ? -1 : 1) * (digitsAt(zone, 1, 2) * 60 + digitsAt(zone, 3, 2));
    } else if (!zone.empty()) {
        return {};
    }
    using namespace std::chrono;
    const year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                              std::chrono::day(static_cast<unsigned>(day))};
    if (!date.ok() || hour > 23 || minute > 59 || second > 60) return {};
    auto stamp = sys_days(date) + hours(hour) + minutes(minute) + seconds(second);
    if (offset) stamp += minutes(8 * 60 - *offset);
    const auto dayPart = floor<days>(stamp);
    const year_month_day local{dayPart};
    const hh_mm_ss clock{stamp - dayPart};
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02d:%02d:%02d", static_cast<int>(local.year()),
                  static_cast<unsigned>(local.month()), static_cast<unsigned>(local.day()),
                  static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count()));
    return buf;
}

}  // namespace xh::sig
