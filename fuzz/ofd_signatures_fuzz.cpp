// The parts of OFD signature verification our own code reads: seal
// signatures (DER), the signature list and descriptions (XML), CMS values
// (through OpenSSL), and a whole signed package. The first byte picks the
// reader (its remainder of 5), the rest is its input.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ofd/ofd_package.h"
#include "signature/cms_signed_data.h"
#include "signature/ofd_signature_files.h"
#include "signature/ofd_signatures.h"
#include "signature/ses_signature.h"

namespace {

bool inside(std::string_view part, std::string_view whole) {
    return part.empty() || (part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 5) {
        case 0: {
            auto ses = xh::sig::parseSesSignature(bytes);
            // Every view the parser gives lies inside its input.
            if (ses && !(inside(ses->toSign, bytes) && inside(ses->dataHash, bytes) &&
                         inside(ses->certificate, bytes) && inside(ses->signature, bytes)))
                __builtin_trap();
            break;
        }
        case 1: {
            auto file = xh::sig::parseSignatureFile(bytes);
            if (file && file->references.size() > xh::sig::kMaxOfdReferences) __builtin_trap();
            break;
        }
        case 2: {
            auto list = xh::sig::parseSignatureList(bytes);
            if (list && list->size() > xh::sig::kMaxOfdSignatures) __builtin_trap();
            break;
        }
        case 3:
            xh::sig::looksLikeCmsSignedData(bytes);
            xh::sig::verifyCmsSignedData(bytes, "<ofd:Signature/>");
            break;
        default:
            if (auto package = xh::ofd::OfdPackage::openMemory(std::string(bytes))) {
                const xh::SignatureReport report = xh::verifyOfdSignatures(**package);
                if (report.signatures.size() > 8 * (xh::sig::kMaxOfdSignatures + 1)) __builtin_trap();
            }
            break;
    }
    return 0;
}
