#pragma once
// The two XML files an OFD package describes its signatures with:
// Signatures.xml (the list) and each Signature.xml (what one signature
// protects and where its value lies).
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace xh::sig {

struct OfdSignatureEntry {
    std::string id;
    std::string type;     // "Seal" (the default) or "Sign"
    std::string baseLoc;  // the Signature.xml, relative to the list
};

// Signatures.xml -> its <Signature> entries, in order (at most kMaxOfdSignatures
// are kept; `more` tells whether the list held further ones).
constexpr std::size_t kMaxOfdSignatures = 32;
Result<std::vector<OfdSignatureEntry>> parseSignatureList(std::string_view xml, bool* more = nullptr);

struct OfdReference {
    std::string fileRef;     // as written, relative to the Signature.xml
    std::string checkValue;  // the digest, base64 as written
};

struct OfdSignatureFile {
    std::string provider;         // ProviderName (and Company when it differs)
    std::string signatureMethod;  // OID or name
    std::string signatureDateTime;
    std::string checkMethod;      // References/@CheckMethod, "" when absent
    std::vector<OfdReference> references;
    std::string signedValue;      // path of SignedValue.dat
};

// Signature.xml -> its SignedInfo and SignedValue; fails with a Chinese reason
// on XML that does not parse, a missing SignedInfo or SignedValue, or more
// references than any real package has.
constexpr std::size_t kMaxOfdReferences = 4096;
Result<OfdSignatureFile> parseSignatureFile(std::string_view xml);

}  // namespace xh::sig
