#pragma once
// Signs the entries of a test OFD package as signing software does: each
// signature lists the digests of the files it protects in its Signature.xml
// and signs that file with a key made at test time (SES v4, SES v1 or CMS).
#include <string>
#include <utility>
#include <vector>

#include "support/test_pki.h"

namespace xh::test {

using OfdEntries = std::vector<std::pair<std::string, std::string>>;

enum class OfdSignatureKind { SesV4, SesV1, Cms };

struct OfdSigningOptions {
    OfdSignatureKind kind = OfdSignatureKind::SesV4;
    // References/@CheckMethod as written ("" leaves the attribute out) and the
    // digest the CheckValues are made with.
    std::string checkMethod = "1.2.156.10197.1.401";
    std::string checkDigest = "SM3";
    // Entries to list; empty: every entry but OFD.xml and the signature files.
    std::vector<std::string> covered;
    // CMS only: sign the SM3 digest of Signature.xml rather than the file.
    bool cmsOverDigest = false;
    std::string time = "20200101000000Z";
};

// Adds the next signature (Doc_0/Signs/Sign_<n>/) to `entries`, rewriting
// Doc_0/Signs/Signatures.xml and pointing OFD.xml at it.
void signOfdEntries(OfdEntries& entries, const TestSigner& signer, const OfdSigningOptions& options = {});

// The entry's bytes, for tampering; throws when absent (a broken test).
std::string& entryBytes(OfdEntries& entries, const std::string& name);

}  // namespace xh::test
