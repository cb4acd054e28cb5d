#pragma once
// The seal picture carried by an electronic seal: inside an SES signature
// (an OFD package's SignedValue.dat) or a seal file (.esl, an SESeal alone).
// Both the GM/T 0031-2014 (v1) and the GB/T 38540-2020 (v4) structures hold
// the picture as SES_ESPictrueInfo { type IA5String, data OCTET STRING,
// width INTEGER, height INTEGER }; that sequence is looked for wherever it
// sits, so wrappers and version differences around it do not matter.
// Signatures are not verified: only the picture is taken.
#include <string>
#include <string_view>

#include "base/result.h"

namespace xh::ofd {

struct SealPicture {
    // "png", "jpg", "gif", "bmp", or "ofd" (the seal drawn as an OFD
    // document), from the data's own magic bytes where they are known.
    std::string type;
    std::string data;
};

// Fails with a Chinese message on anything that is not well-formed DER with a
// usable picture in it (truncated, garbage, nested too deeply, no picture, a
// picture of unknown format). Reads only inside the given bytes.
Result<SealPicture> extractSealPicture(std::string_view signedValueOrSeal);

}  // namespace xh::ofd
