#pragma once
// Images the PDF can carry exactly as the OFD stores them, without decoding
// and encoding them again: what the finished PDF gets in place of the
// painter's stand-in (see ofd_pdf_fixup).
#include <optional>
#include <string>

#include "ofd/ofd_pdf_fixup.h"

namespace xh::ofd {

// A PNG whose compressed rows a PDF can carry as they are (FlateDecode with
// PNG predictors); nothing for any other PNG or other bytes.
std::optional<ImageSwap> pngForPdf(const std::string& bytes);

// A JPEG with 8-bit grey or YCbCr/RGB samples, carried as DCTDecode;
// nothing for CMYK and other layouts.
std::optional<ImageSwap> jpegForPdf(const std::string& bytes);

}  // namespace xh::ofd
