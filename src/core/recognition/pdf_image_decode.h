#pragma once
// Pixels of one image XObject of a PDF.
#include <QImage>
#include <optional>
#include <stdexcept>
#include <string>

#include <qpdf/QPDFObjectHandle.hh>

namespace xh {

// Decodes an image XObject: DCT data through Qt's JPEG decoder; Flate, LZW,
// RunLength and the ASCII filters through qpdf; DeviceGray, DeviceRGB,
// DeviceCMYK, ICCBased (by its component count), CalGray and CalRGB (as
// their device spaces) and Indexed over those; 1, 2, 4, 8 and 16 bits per
// component; Decode arrays; stencil masks (painted samples black on white);
// a soft mask of the same size becomes the alpha channel. Anything else
// (JPX, JBIG2, CCITT, Lab, Separation...) gives nothing, as does damaged or
// short data. A stream is inflated only as far as the image's dimensions
// need, however much it holds. Throws PdfImageTooLarge for an image whose
// pixels would exceed kMaxDecodedImageBytes, before decoding anything; may
// throw qpdf's exceptions, and callers skip the image then.
std::optional<QImage> decodePdfImage(QPDFObjectHandle image);

struct PdfImageTooLarge : std::runtime_error {
    PdfImageTooLarge(long long width, long long height);
    long long width, height;
    // "图片尺寸过大 (<w>x<h> 像素)，无法解码"
    std::string message() const;
};

}  // namespace xh
