#pragma once
// Writes small electronic seal structures in DER for tests: SES signatures
// (what an OFD package keeps as SignedValue.dat) and seals (.esl) of the
// GM/T 0031-2014 (v1) and GB/T 38540-2020 (v4) layouts, with made-up
// certificates and signature values.
#include <functional>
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

// What a real signature fills in (the overload above makes these up).
struct SesSigning {
    std::string time = "20200101000000Z";  // GeneralizedTime text (v1: the BIT STRING's text)
    std::string dataHash;                  // the digest of Signature.xml
    std::string propertyInfo = "/Doc_0/Signs/Sign_0/Signature.xml";
    std::string certificate;               // the signer's DER certificate
    std::string algorithmOid = "\x2a\x81\x1c\xcf\x55\x01\x83\x75";  // OID contents: SM2 with SM3
    // The signature value over the DER of TBS_Sign.
    std::function<std::string(const std::string& toSign)> sign;
};
std::string buildSesSignature(SesVersion version, const SesPictureInfo& picture, const SesSigning& signing);

// DER pieces, for hand-made damaged structures.
std::string derElement(unsigned char tag, const std::string& contents);
std::string derSequence(std::initializer_list<std::string> items);
std::string derInteger(long long value);
std::string derIa5(const std::string& text);
std::string derOctets(const std::string& bytes);
std::string derBitString(const std::string& bytes);

}  // namespace xh::test
