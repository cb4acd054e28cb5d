#pragma once
// Small PDFs for recognition tests and benchmarks, written with qpdf.
#include <QImage>
#include <string>
#include <vector>

namespace xh::test {

// One image XObject. `dict` holds every entry beyond /Type, /Subtype,
// /Width, /Height, /Filter and /Length, in PDF syntax, for example
// "/ColorSpace /DeviceRGB /BitsPerComponent 8". `data` is stored as is, so
// it must already be encoded for `filter` (PDF syntax too, "" for none).
struct PdfImage {
    int width = 0;
    int height = 0;
    std::string dict;
    std::string data;
    std::string filter;
    // A soft mask (DeviceGray, 8 bits, unfiltered) of the same size, or "".
    std::string softMask;
    // When set, /ColorSpace becomes [/ICCBased <profile stream with this /N>].
    int iccComponents = 0;
};

// Where an image is listed: the page's own resources, a form XObject the
// page draws, or the page tree node the page inherits resources from.
enum class Placement { Page, Form, Inherited };

// How a text line's characters are coded: a CID font with a ToUnicode map,
// the predefined CMap UniGB-UCS2-H (codes are UCS-2, no map), or GBK-EUC-H
// (codes are GBK bytes, no map), as invoices of different years have them.
enum class TextFont { ToUnicode, Ucs2CMap, GbkCMap };

class PdfBuilder {
public:
    // Starts a new page (size in points) with an optional line of text.
    PdfBuilder& page(double width = 595, double height = 842, const std::string& text = "");
    // Adds an image to the current page, drawn in the given box.
    PdfBuilder& image(PdfImage image, Placement where = Placement::Page, double side = 100);
    // Appends content-stream operators to the current page, as they are.
    PdfBuilder& content(const std::string& operators);
    // A line of any text (UTF-8) at (x, y) from the bottom left, in a CID
    // font whose ToUnicode map gives the text back to a reader. The glyphs
    // are not embedded: the line is for text extraction, not for looks.
    PdfBuilder& text(double x, double y, double size, const std::string& utf8, TextFont font = TextFont::ToUnicode);
    // Sets the current page's /Rotate, in degrees; `inherited` puts it on
    // the page tree node instead, for every page that sets none.
    PdfBuilder& rotate(int degrees, bool inherited = false);
    // Draws the current page's content and lines turned anticlockwise by
    // `quarterTurns` right angles, centred on a sheet of the given size,
    // which becomes the page's size (an invoice printed sideways on A4).
    PdfBuilder& turn(int quarterTurns, double sheetWidth, double sheetHeight);
    std::string bytes() const;

private:
    struct Page {
        double width, height;
        std::string text;
        std::vector<std::pair<PdfImage, Placement>> images;
        std::vector<double> sides;
        std::string content;
        struct Line {
            std::string at;  // position operators
            std::u32string text;
            TextFont font;
        };
        std::vector<Line> lines;
        int rotate = 0;
        std::string turn;  // a cm matrix for the content and lines, or ""
    };
    std::vector<Page> pages_;
    int inheritedRotate_ = 0;
};

// An inline image (BI ... ID ... EI) drawn in a square of `side` points at
// (x, y). `dict` is the abbreviated dictionary without /W and /H (for
// example "/IM true /D [1 0]" or "/CS /G /BPC 8 /F /AHx"); `data` is stored
// as is.
std::string inlineImageOperators(int width, int height, const std::string& dict, const std::string& data, double x,
                                 double y, double side);

// A QR symbol of `text` drawn with vector paths, `module` points a module,
// its top-left corner at (x, y) from the page's bottom left, with a quiet
// zone of two modules painted white. Each dark module its own filled
// rectangle, or all of them one path filled once; `quarterTurns` turns the
// symbol about its centre by that many 90° steps.
enum class VectorQR { Rects, OnePath };
std::string vectorQROperators(const std::string& text, VectorQR style, double x, double y, double module,
                              int quarterTurns = 0);

// Stream encoders for the filters.
std::string flateEncode(const std::string& data);
std::string asciiHexEncode(const std::string& data);
std::string ascii85Encode(const std::string& data);
std::string runLengthEncode(const std::string& data);
std::string lzwEncode(const std::string& data);

// Raw samples of an image, rows padded to whole bytes.
std::string greySamples(const QImage& image, int bitsPerComponent = 8, bool inverted = false);
std::string rgbSamples(const QImage& image, int bitsPerComponent = 8);
std::string cmykSamples(const QImage& image);
// 1 bit per pixel, set where the pixel is dark.
std::string darkBits(const QImage& image);

// Shorthands for the common cases.
PdfImage flateRgbImage(const QImage& image);
PdfImage jpegImage(const QImage& image);

}  // namespace xh::test
