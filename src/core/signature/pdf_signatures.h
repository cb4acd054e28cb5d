#pragma once
// The digital signatures of a PDF file, checked from its bytes: every
// signature field (/FT /Sig with /ByteRange and /Contents), and whatever was
// appended after the revision a signature covers.
#include <string_view>

#include "base/signature_report.h"

namespace xh {

// Never throws on hostile input; a file without signature fields is unsigned.
SignatureReport verifyPdfSignatures(std::string_view pdfBytes);

}  // namespace xh
