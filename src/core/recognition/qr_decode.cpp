#include "recognition/qr_decode.h"

#include <optional>
#include <vector>

#include "base/text.h"
#include "recognition/qr_image.h"
#include "recognition/qr_text.h"
#include "recognition/zxing_adapter.h"

namespace xh {
namespace {

Result<std::string> trimmedText(Result<std::string> text) {
    if (!text) return text;
    std::string trimmed = trimUnicodeSpace(*text);
    if (trimmed.empty()) return Error{"二维码内容为空"};
    return trimmed;
}

Result<std::string> readLuminance(const LuminanceImage& luminance) {
    return trimmedText(readQRCode(luminance.pixels.data(), luminance.width, luminance.height));
}

// The readings of one image so far. The reader is deterministic, so the
// same input gives the same answer, and a reading whose input equals an
// earlier one's costs only the comparison.
class Readings {
public:
    Result<std::string> read(const LuminanceImage& luminance) {
        for (const auto& [seen, answer] : done_) {
            if (seen == luminance) return answer;
        }
        Result<std::string> answer = readLuminance(luminance);
        done_.emplace_back(luminance, answer);
        return answer;
    }

private:
    std::vector<std::pair<LuminanceImage, Result<std::string>>> done_;
};

// Opaque with at most 8 bits a channel: the grey and RGBA copies of such an
// image give the reader exactly the input of the image itself (the grey
// weights are the reader's, and 8-bit channels survive the copy), so they
// need not even be built.
bool copiesLookTheSame(const QImage& image) {
    switch (image.format()) {
    case QImage::Format_Mono:
    case QImage::Format_MonoLSB:
    case QImage::Format_Indexed8:
    case QImage::Format_RGB32:
    case QImage::Format_RGB888:
    case QImage::Format_BGR888:
    case QImage::Format_RGBX8888:
    case QImage::Format_Grayscale8:
        return !image.hasAlphaChannel();
    default:
        return false;
    }
}

}  // namespace

Result<std::string> tryDecodeQR(const QImage& image) { return readLuminance(readerLuminance(image)); }

Result<std::string> quickDecodeQR(const QImage& image) {
    const LuminanceImage luminance = readerLuminance(image);
    return trimmedText(readQRCodeQuickly(luminance.pixels.data(), luminance.width, luminance.height));
}

Result<std::string> decodeQRFromImage(const QImage& image) {
    Readings readings;
    const LuminanceImage asDecoded = readerLuminance(image);
    auto answer = readings.read(asDecoded);
    if (answer) return answer;

    const bool sameCopies = copiesLookTheSame(image);
    LuminanceImage rgbaCopy;
    if (!sameCopies) {
        answer = readings.read(readerLuminance(enhanceQRContrast(image)));
        if (answer) return answer;
        rgbaCopy = readerLuminance(normalizeToRGBA(image));
        answer = readings.read(rgbaCopy);
        if (answer) return answer;
    }
    const LuminanceImage& rgba = sameCopies ? asDecoded : rgbaCopy;

    // The enlargement of the RGBA copy, taken on its luminance directly.
    auto enlarged = upscaledSize(image.size(), kQRUpscaleTarget);
    if (!enlarged) return answer;
    return readings.read(upscaleLuminance(rgba, *enlarged));
}

}  // namespace xh
