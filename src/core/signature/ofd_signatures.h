#pragma once
// The signatures of an OFD package: Signatures.xml -> each Signature.xml,
// its references' digests and its SignedValue (SES v4, SES v1, CMS).
#include "base/signature_report.h"

namespace xh::ofd {
class OfdPackage;
}

namespace xh {

// Reads the package's signature files through its bounded reader; never
// throws on hostile input; a package without Signatures.xml is unsigned.
// A check's coveredEntries are the files whose digests matched, listed only
// when the signature value verified over the Signature.xml naming them.
SignatureReport verifyOfdSignatures(ofd::OfdPackage& package);

}  // namespace xh
