#pragma once
#include <map>
#include <vector>
#include <string>

#include "app/result.h"

namespace xh::ofd {

// An image drawn as a stand-in while painting, to be replaced in the written
// PDF by a stream the painter cannot produce (a JBIG2 image carried as it is).
struct ImageSwap {
    std::string marker;      // the placeholder's decoded sample bytes, unique per swap
    int width = 0;
    int height = 0;
    std::string stream;      // the replacement's encoded bytes
    std::string filter;      // e.g. "/JBIG2Decode"
    std::string globals;     // JBIG2 globals stream, empty when none
};

// Rewrites the PDF written by Qt: every ToUnicode map entry that names a code
// point in `unicodeFixes` names its replacement instead, and every
// placeholder image is swapped. Returns the new PDF bytes.
Result<std::string> fixUpPdf(const std::string& pdf, const std::map<char32_t, char32_t>& unicodeFixes,
                             const std::vector<ImageSwap>& swaps);

}  // namespace xh::ofd
