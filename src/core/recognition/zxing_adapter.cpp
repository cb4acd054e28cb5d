#include "recognition/zxing_adapter.h"

#include <ZXing/ReadBarcode.h>

#include <exception>

namespace xh {

namespace {

Result<std::string> read(const std::uint8_t* luminance, int width, int height, bool globalThreshold, bool tryHarder) {
    if (!luminance || width <= 0 || height <= 0) return Error{"图片为空"};
    try {
        // Hints are made per call: nothing is shared between concurrent readers.
        auto hints = ZXing::DecodeHints()
                         .setTryHarder(tryHarder)
                         .setBinarizer(globalThreshold ? ZXing::Binarizer::GlobalHistogram : ZXing::Binarizer::LocalAverage)
                         .setFormats(ZXing::BarcodeFormat::QRCode)
                         .setIsPure(false);
        ZXing::Result result =
            ZXing::ReadBarcode(ZXing::ImageView(luminance, width, height, ZXing::ImageFormat::Lum), hints);
        if (!result.isValid()) {
            switch (result.error().type()) {
            case ZXing::Error::Type::Checksum: return Error{"二维码校验失败"};
            case ZXing::Error::Type::Format: return Error{"二维码格式错误"};
            case ZXing::Error::Type::Unsupported: return Error{"二维码类型不受支持"};
            default: return Error{"未找到二维码"};
            }
        }
        return result.text();
    } catch (const std::exception& e) {
        return Error{std::string("二维码读取异常: ") + e.what()};
    }
}

}  // namespace

Result<std::string> readQRCode(const std::uint8_t* luminance, int width, int height, bool globalThreshold) {
    return read(luminance, width, height, globalThreshold, true);
}

Result<std::string> readQRCodeQuickly(const std::uint8_t* luminance, int width, int height) {
    return read(luminance, width, height, false, false);
}

}  // namespace xh
