#pragma once
// A small JBIG2 writer for test fixtures: bilevel bitmaps coded as an
// immediate generic region (arithmetic coding, template 0, the nominal
// adaptive pixels, no typical prediction) and the JBIG2 file format around
// segments (ITU-T T.88 Annex D), in either organisation.
#include <QImage>
#include <cstdint>
#include <string>
#include <vector>

namespace xh::test {

// Black pixels are true.
struct Bitmap {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;  // row-major, 1 = black
    bool at(int x, int y) const {
        return x >= 0 && y >= 0 && x < width && y < height && pixels[std::size_t(y) * width + x];
    }
};

// Pixels darker than mid-grey are black.
Bitmap bitmapFromImage(const QImage& image);

// The generic region's arithmetic-coded data, ending with the 0xFFAC marker.
std::string encodeGenericRegionData(const Bitmap& bitmap);

struct Jbig2Segment {
    std::uint32_t number = 0;
    unsigned type = 0;
    std::uint32_t page = 1;
    std::string data;
    std::vector<std::uint32_t> referredTo = {};
    bool longPageField = false;   // four-byte page association
    bool unknownLength = false;   // data length written as 0xffffffff
};

// Segment data parts.
std::string pageInformationData(int width, int height);
std::string immediateGenericRegionData(const Bitmap& bitmap, int x = 0, int y = 0);
// An extension segment's data carrying an ASCII comment (name, value), which
// decoders may ignore.
std::string commentExtensionData(const std::string& name, const std::string& value);

std::string segmentHeader(const Jbig2Segment& segment);

enum class Jbig2Organisation { Sequential, RandomAccess };

// The file header (page count 1 unless `pageCountKnown` is false) and the segments.
std::string jbig2File(const std::vector<Jbig2Segment>& segments, Jbig2Organisation organisation,
                      bool pageCountKnown = true);

// A one-page file of `bitmap`: page information, immediate generic region,
// end of page, end of file.
std::vector<Jbig2Segment> singlePageSegments(const Bitmap& bitmap);
std::string encodeJbig2File(const Bitmap& bitmap, Jbig2Organisation organisation = Jbig2Organisation::Sequential);

}  // namespace xh::test
