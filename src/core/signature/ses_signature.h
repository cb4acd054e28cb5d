#pragma once
// An electronic seal signature (an OFD package's SignedValue.dat) read for
// verification: GB/T 38540-2020 (version 4) and GM/T 0031-2014 (version 1).
//   v4: SES_Signature { toSign TBS_Sign { version INTEGER, eseal SESeal,
//         timeInfo GeneralizedTime, dataHash BIT STRING, propertyInfo IA5String,
//         extDatas OPTIONAL }, cert OCTET STRING, signatureAlgID OID,
//         signature BIT STRING, timeStamp OPTIONAL }
//   v1: SES_Signature { toSign TBS_Sign { version INTEGER, eseal SESeal,
//         timeInfo BIT STRING (a time text) or UTCTime, dataHash BIT STRING,
//         propertyInfo IA5String, cert OCTET STRING, signatureAlgorithm OID },
//         signature BIT STRING }
// The signature value is over the DER of TBS_Sign as stored.
#include <string>
#include <string_view>

#include "base/result.h"

namespace xh::sig {

// Views into the bytes given to parseSesSignature: keep them alive.
struct SesSignature {
    int version = 0;                // 1 or 4
    std::string_view toSign;        // the whole TBS_Sign element (tag, length, contents)
    std::string sealName;           // SES_ESPropertyInfo name, "" when unreadable
    std::string sealId;             // esID
    std::string signedAt;           // "YYYY-MM-DD HH:MM:SS" (UTC+8 where a zone is given), or ""
    std::string_view dataHash;      // the digest of Signature.xml the signer stated
    std::string propertyInfo;       // the signed file's path, as the signer wrote it
    std::string_view certificate;   // the signer's X.509 certificate, DER
    std::string algorithmOid;       // dotted, e.g. "1.2.156.10197.1.501" (SM2 with SM3)
    std::string_view signature;     // the signature value (the BIT STRING's bytes)
};

// Fails with a Chinese reason on anything that is not one of the two
// structures (truncated, nested too deeply, wrong element types).
Result<SesSignature> parseSesSignature(std::string_view der);

// The digest a signature algorithm OID signs with ("SM3", "SHA256", ...), or ""
// for an algorithm not known here.
std::string digestOfSignatureAlgorithm(const std::string& oid);

// Whether the bytes are a CMS ContentInfo holding SignedData (PKCS#7 or
// the GB/T 35275 SM2 form) rather than a seal signature.
bool looksLikeCmsSignedData(std::string_view der);

// "20201004072855Z", "201004072855Z", "20201010151120", "20201004072855.302Z"
// -> "2020-10-04 15:28:55" (a "Z" time moved to UTC+8); "" when not a time.
std::string formatSignatureTime(std::string_view text, bool twoDigitYear = false);

}  // namespace xh::sig
