#include "signature/pdf_signatures.h"

namespace xh {

// Placeholder until the PDF verifier lands: every file reads as unsigned.
SignatureReport verifyPdfSignatures(std::string_view) { return {}; }

}  // namespace xh
