#include "support/ses_builder.h"

namespace xh::test {
namespace {

std::string utf8(const std::string& text) { return derElement(0x0c, text); }
std::string bitString(const std::string& bytes) { return derElement(0x03, std::string(1, '\0') + bytes); }
std::string generalizedTime(const std::string& text) { return derElement(0x18, text); }
std::string utcTime(const std::string& text) { return derElement(0x17, text); }
// SM2-with-SM3, 1.2.156.10197.1.501
std::string sm2WithSm3() { return derElement(0x06, std::string("\x2a\x81\x1c\xcf\x55\x01\x83\x75", 8)); }
// Stands in for a certificate: a DER sequence, as a real one is.
std::string fakeCertificate(const std::string& subject) {
    return derSequence({derInteger(3), utf8(subject), derOctets(std::string(32, '\x5a'))});
}

std::string pictureInfo(const SesPictureInfo& p) {
    return derSequence({derIa5(p.type), derOctets(p.data), derInteger(p.width), derInteger(p.height)});
}

std::string header(SesVersion version) {
    return derSequence({derIa5("ES"), derInteger(version == SesVersion::V1 ? 1 : 4), derIa5("XHTEST")});
}

std::string sealInfo(SesVersion version, const SesPictureInfo& picture) {
    std::string property;
    if (version == SesVersion::V1) {
        property = derSequence({derInteger(1), utf8("测试发票专用章"),
                                derSequence({derOctets(fakeCertificate("制章人"))}),
                                utcTime("200101000000Z"), utcTime("200101000000Z"), utcTime("300101000000Z")});
    } else {
        property = derSequence({derInteger(3), utf8("测试发票专用章"), derInteger(1),
                                derSequence({derOctets(fakeCertificate("制章人"))}),
                                generalizedTime("20200101000000Z"), generalizedTime("20200101000000Z"),
                                generalizedTime("20300101000000Z")});
    }
    // An extension after the picture, with a sequence of the same shape
    // (text, bytes, two integers): the seal's own picture comes first.
    std::string extension = derSequence({derSequence({derIa5("png"), derOctets("not the seal"), derInteger(1),
                                                      derInteger(1)})});
    return derSequence({header(version), derIa5("11010800000001"), property, pictureInfo(picture), extension});
}

}  // namespace

std::string derElement(unsigned char tag, const std::string& contents) {
    std::string out(1, char(tag));
    std::size_t n = contents.size();
    if (n < 0x80) {
        out += char(n);
    } else {
        std::string digits;
        for (; n; n >>= 8) digits.insert(digits.begin(), char(n & 0xff));
        out += char(0x80 | digits.size());
        out += digits;
    }
    return out + contents;
}

std::string derSequence(std::initializer_list<std::string> items) {
    std::string contents;
    for (const auto& item : items) contents += item;
    return derElement(0x30, contents);
}

std::string derInteger(long long value) {
    std::string bytes;
    do {
        bytes.insert(bytes.begin(), char(value & 0xff));
        value >>= 8;
    } while (value != 0 && value != -1);
    // Keep the sign bit right.
    if ((value == 0 && (bytes[0] & 0x80)) || (value == -1 && !(bytes[0] & 0x80)))
        bytes.insert(bytes.begin(), char(value == 0 ? 0 : 0xff));
    return derElement(0x02, bytes);
}

std::string derIa5(const std::string& text) { return derElement(0x16, text); }
std::string derOctets(const std::string& bytes) { return derElement(0x04, bytes); }

std::string buildSeal(SesVersion version, const SesPictureInfo& picture) {
    if (version == SesVersion::V1) {
        // SESeal { esealInfo, signInfo { cert, signatureAlgorithm, signData } }
        return derSequence({sealInfo(version, picture),
                            derSequence({derOctets(fakeCertificate("制章人")), sm2WithSm3(),
                                         bitString(std::string(64, '\x11'))})});
    }
    // SESeal { esealInfo, cert, signAlgID, signedValue }
    return derSequence({sealInfo(version, picture), derOctets(fakeCertificate("制章人")), sm2WithSm3(),
                        bitString(std::string(64, '\x11'))});
}

std::string derBitString(const std::string& bytes) { return bitString(bytes); }

std::string buildSesSignature(SesVersion version, const SesPictureInfo& picture) {
    SesSigning made;
    made.dataHash = std::string(32, '\x22');
    made.certificate = fakeCertificate("签章人");
    made.sign = [](const std::string&) { return std::string(64, '\x33'); };
    return buildSesSignature(version, picture, made);
}

std::string buildSesSignature(SesVersion version, const SesPictureInfo& picture, const SesSigning& signing) {
    const std::string seal = buildSeal(version, picture);
    const std::string algorithm = derElement(0x06, signing.algorithmOid);
    if (version == SesVersion::V1) {
        // SES_Signature { TBS_Sign { version, eseal, timeInfo, dataHash, propertyInfo, cert,
        // signatureAlgorithm }, signature }
        const std::string toSign =
            derSequence({derInteger(1), seal, bitString(signing.time), bitString(signing.dataHash),
                         derIa5(signing.propertyInfo), derOctets(signing.certificate), algorithm});
        return derSequence({toSign, bitString(signing.sign(toSign))});
    }
    // SES_Signature { TBS_Sign { version, eseal, timeInfo, dataHash, propertyInfo }, cert,
    // signatureAlgID, signature }
    const std::string toSign = derSequence({derInteger(4), seal, generalizedTime(signing.time),
                                            bitString(signing.dataHash), derIa5(signing.propertyInfo)});
    return derSequence({toSign, derOctets(signing.certificate), algorithm, bitString(signing.sign(toSign))});
}

}  // namespace xh::test
