#include "recognition/qr_decode.h"

#include <optional>
#include <vector>

#include "recognition/qr_image.h"
#include "recognition/qr_text.h"
#include "recognition/zxing_adapter.h"

namespace xh {
namespace {

Result<std::string> readLuminance(const LuminanceImage& luminance) {
    auto text = readQRCode(luminance.pixels.data(), luminance.width, luminance.height);
    if (!text) return text;
    std::string trimmed = trimSpace(*text);
    if (trimmed.empty()) return Error{"二维码内容为空"};
    return trimmed;
}

// The readings of one image so far. The reader is deterministic, so the
// same input gives the same answer: an opaque colour image, its grey copy
// and its RGBA copy usually look identical to it, and only the first of
// them is worth the reader's time.
class Readings {
public:
    Result<std::string> read(const QImage& image) {
        LuminanceImage luminance = readerLuminance(image);
        for (const auto& [seen, answer] : done_) {
            if (seen == luminance) return answer;
        }
        Result<std::string> answer = readLuminance(luminance);
        done_.emplace_back(std::move(luminance), answer);
        return answer;
    }

private:
    std::vector<std::pair<LuminanceImage, Result<std::string>>> done_;
};

}  // namespace

Result<std::string> tryDecodeQR(const QImage& image) { return readLuminance(readerLuminance(image)); }

Result<std::string> decodeQRFromImage(const QImage& image) {
    Readings readings;
    auto first = readings.read(image);
    if (first) return first;
    auto grey = readings.read(enhanceQRContrast(image));
    if (grey) return grey;
    auto rgba = readings.read(normalizeToRGBA(image));
    if (rgba) return rgba;
    QImage enlarged = upscaleIfNeeded(image, kQRUpscaleTarget);
    if (enlarged.cacheKey() == image.cacheKey()) return rgba;
    return readings.read(enlarged);
}

}  // namespace xh
