#pragma once
#include <map>
#include <vector>
#include <string>

#include "base/result.h"

namespace xh::ofd {

// An image drawn as a stand-in while painting, to be replaced in the written
// PDF by a stream the painter cannot produce (a JBIG2 image carried as it is).
struct ImageSwap {
    std::string marker;      // the placeholder's decoded sample bytes, unique per swap
    int width = 0;
    int height = 0;
    std::string stream;      // the replacement's encoded bytes
    std::string filter;      // "/JBIG2Decode", "/FlateDecode"
    std::string globals;     // JBIG2 globals stream, empty when none
    int bitsPerComponent = 1;
    std::string colorSpace = "/DeviceGray";  // a colour space name
    std::string palette;     // RGB triples: indexed over DeviceRGB when not empty
    int pngColors = 0;       // > 0: PNG row predictors with this many colours per pixel
};

// Rewrites the PDF written by Qt: every ToUnicode map entry that names a code
// point in `unicodeFixes` names its replacement instead, and every
// placeholder image is swapped. Returns the new PDF bytes.
Result<std::string> fixUpPdf(const std::string& pdf, const std::map<char32_t, char32_t>& unicodeFixes,
                             const std::vector<ImageSwap>& swaps);

}  // namespace xh::ofd
