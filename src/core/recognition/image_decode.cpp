#include "recognition/image_decode.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>
#include <mutex>

namespace xh {
namespace {

// Qt refuses images above 128 MB by default, which a large but legal invoice
// scan exceeds; raise it once to our own limit and check sizes ourselves.
void raiseAllocationLimit() {
    static std::once_flag once;
    std::call_once(once, [] {
        int mebibytes = static_cast<int>(kMaxDecodedImageBytes / (1024 * 1024));
        if (QImageReader::allocationLimit() < mebibytes) QImageReader::setAllocationLimit(mebibytes);
    });
}

std::string readerErrorText(QImageReader::ImageReaderError error) {
    switch (error) {
    case QImageReader::UnsupportedFormatError: return "无法识别的图片格式";
    case QImageReader::InvalidDataError: return "图片数据无效或已损坏";
    case QImageReader::DeviceError: return "读取图片数据失败";
    default: return "未知错误";
    }
}

}  // namespace

Result<QImage> decodeImageBytes(std::string_view bytes) {
    raiseAllocationLimit();
    QByteArray data = QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    QSize size = reader.size();
    if (size.isValid() && static_cast<long long>(size.width()) * size.height() * 4 > kMaxDecodedImageBytes) {
        return Error{"图片尺寸过大"};
    }
    QImage image = reader.read();
    if (image.isNull()) return Error{readerErrorText(reader.error())};
    return image;
}

}  // namespace xh
