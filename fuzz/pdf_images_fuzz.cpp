// Any dropped file named .pdf reaches the image walk, which parses it with
// qpdf and decodes every image filter we read. It takes a path, so each
// input goes through one scratch file of this process.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "recognition/pdf_images.h"

namespace {

std::string scratchPath() {
    static const std::string path = [] {
        const char* tmp = std::getenv("TMPDIR");
        return std::string(tmp && *tmp ? tmp : "/tmp") + "/xh_pdf_fuzz_" + std::to_string(::getpid()) + ".pdf";
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = scratchPath();
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) std::abort();  // the fuzzing machine itself is broken; stop loudly
    if (size && std::fwrite(data, 1, size, file) != size) std::abort();
    std::fclose(file);

    std::string oversized;
    xh::forEachPDFImage(
        path,
        [](const QImage& image) {
            // Touch the pixels so a short buffer behind a decoded image shows up.
            if (!image.isNull()) {
                volatile unsigned sum = 0;
                for (int y = 0; y < image.height(); ++y) sum = sum + image.constScanLine(y)[image.bytesPerLine() - 1];
            }
            return true;
        },
        &oversized);
    std::remove(path.c_str());
    return 0;
}
