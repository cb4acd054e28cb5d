#pragma once
// Writes small electronic seal structures in DER for tests: SES signatures
// (what an OFD package keeps as SignedValue.dat) and seals (.esl) of the
// GM/T 0031-2014 (v1) and GB/T 38540-2020 (v4) layouts, with made-up
// certificates and signature values.
#include <initializer_list>
#include <string>

namespace xh::test {

enum class SesVersion { V1, V4 };

struct SesPictureInfo {
    std::string type;  // as declared in the structure: "png", "ofd", ...
    std::string data;
    int width = 40;    // millimetres
    int height = 40;
};

// SESeal: the seal alone, as a seal file holds it.
std::string buildSeal(SesVersion version, const SesPictureInfo& picture);
// SES_Signature: a signature carrying that seal.
std::string buildSesSignature(SesVersion version, const SesPictureInfo& picture);

// DER pieces, for hand-made damaged structures.
std::string derElement(unsigned char tag, const std::string& contents);
std::string derSequence(std::initializer_list<std::string> items);
std::string derInteger(long long value);
std::string derIa5(const std::string& text);
std::string derOctets(const std::string& bytes);

}  // namespace xh::test
