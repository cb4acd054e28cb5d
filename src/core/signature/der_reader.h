#pragma once
// A bounded reader of DER (definite lengths, one-byte tags), for the few
// structures OpenSSL does not parse for us: the outer layers of GB/T 35275
// signed data, and the seal and signature structures of OFD files. It never
// reads outside its bytes and never recurses; callers nest readers one level
// at a time and keep their own depth limit (kMaxDerDepth).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace xh::sig {

inline constexpr int kMaxDerDepth = 32;

namespace der {
inline constexpr unsigned char kInteger = 0x02;
inline constexpr unsigned char kBitString = 0x03;
inline constexpr unsigned char kOctetString = 0x04;
inline constexpr unsigned char kNull = 0x05;
inline constexpr unsigned char kOid = 0x06;
inline constexpr unsigned char kUtf8String = 0x0C;
inline constexpr unsigned char kPrintableString = 0x13;
inline constexpr unsigned char kIa5String = 0x16;
inline constexpr unsigned char kUtcTime = 0x17;
inline constexpr unsigned char kGeneralizedTime = 0x18;
inline constexpr unsigned char kSequence = 0x30;
inline constexpr unsigned char kSet = 0x31;
// [n] EXPLICIT or constructed IMPLICIT context tag.
constexpr unsigned char context(int n) { return static_cast<unsigned char>(0xA0 + n); }
}  // namespace der

struct DerElement {
    unsigned char tag = 0;
    std::string_view whole;    // tag, length and contents
    std::string_view content;  // the contents alone
    bool constructed() const { return (tag & 0x20) != 0; }
};

class DerReader {
public:
    explicit DerReader(std::string_view bytes) : bytes_(bytes) {}
    // The next element; false at the end or on a malformed one (then
    // failed() is true and every later call is false too).
    bool next(DerElement& out);
    // The next element only when it has this tag (nothing is consumed otherwise).
    bool nextIf(unsigned char tag, DerElement& out);
    bool atEnd() const { return at_ >= bytes_.size(); }
    bool failed() const { return failed_; }
    // What is left unread.
    std::string_view rest() const { return bytes_.substr(at_ < bytes_.size() ? at_ : bytes_.size()); }

private:
    std::string_view bytes_;
    std::size_t at_ = 0;
    bool failed_ = false;
};

// Reads the single element `bytes` starts with (trailing bytes allowed,
// as the zero padding of a PDF's /Contents).
bool readDerElement(std::string_view bytes, DerElement& out);

// The dotted form of an OBJECT IDENTIFIER's contents ("1.2.156.10197.1.401"),
// or "" when malformed.
std::string oidText(std::string_view content);
// A whole OBJECT IDENTIFIER element from its dotted form ("" when malformed).
std::string encodeOid(std::string_view dotted);

// A DER element from its tag and contents.
std::string derEncode(unsigned char tag, std::string_view content);

}  // namespace xh::sig
