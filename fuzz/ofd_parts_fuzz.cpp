// Two binary formats inside OFD packages are read by our own code rather
// than a library: JBIG2 images (their segments rewritten for a PDF image
// stream) and electronic seals (DER, searched for the seal's picture). The
// ofd target reaches them only through a whole package; here they get the
// bytes directly. The first byte picks the reader, the rest is its input.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ofd/jbig2.h"
#include "ofd/ses_seal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] & 1) {
        auto picture = xh::ofd::extractSealPicture(bytes);
        // The picture must lie inside the input (it is copied out of it).
        if (picture && picture->data.size() > bytes.size()) __builtin_trap();
    } else {
        auto image = xh::ofd::jbig2ForPdf(bytes);
        if (image && (image->width <= 0 || image->height <= 0)) __builtin_trap();
    }
    return 0;
}
