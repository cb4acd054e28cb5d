// The PDF signature verifier on untrusted bytes: the signature fields qpdf
// finds, the byte ranges and hex strings read from the raw file, the CMS and
// certificates inside, and the signed revision compared with the whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "signature/pdf_signatures.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    xh::SignatureReport report = xh::verifyPdfSignatures(bytes);
    for (const xh::SignatureCheck& check : report.signatures) {
        // Every verdict but a whole valid one says why.
        if (check.status != xh::SignatureStatus::Valid && check.reason.empty()) std::abort();
    }
    return 0;
}
