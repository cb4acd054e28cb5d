#pragma once
// Pixels of one image XObject of a PDF.
#include <QImage>
#include <optional>

#include <qpdf/QPDFObjectHandle.hh>

namespace xh {

// Decodes an image XObject: DCT data through Qt's JPEG decoder; Flate, LZW,
// RunLength and the ASCII filters through qpdf; DeviceGray, DeviceRGB,
// DeviceCMYK, ICCBased (by its component count), CalGray and CalRGB (as
// their device spaces) and Indexed over those; 1, 2, 4, 8 and 16 bits per
// component; Decode arrays; stencil masks (painted samples black on white);
// a soft mask of the same size becomes the alpha channel. Anything else
// (JPX, JBIG2, CCITT, Lab, Separation...) gives nothing, as does damaged or
// short data. May throw qpdf's exceptions; callers skip the image then.
std::optional<QImage> decodePdfImage(QPDFObjectHandle image);

}  // namespace xh
