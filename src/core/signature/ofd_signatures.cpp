#include "signature/ofd_signatures.h"

#include "ofd/ofd_package.h"

namespace xh {

// Placeholder until the OFD verifier lands: every package reads as unsigned.
SignatureReport verifyOfdSignatures(ofd::OfdPackage&) { return {}; }

}  // namespace xh
