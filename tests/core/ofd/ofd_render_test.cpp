// OFD packages generated here, rendered to PDF, and read back the way a
// viewer sees them: the text layer with positions (pdftotext -bbox) and the
// pixels of a render (pdftoppm). Each case is one behaviour of the renderer.
#include <gtest/gtest.h>

#include <QColor>
#include <functional>
#include <string>

#include "base/fileio.h"
#include "core/ofd/rendered_pdf.h"
#include "ofd/ofd_render.h"
#include "recognition/qr_decode.h"
#include "support/jbig2_encoder.h"
#include "support/ofd_builder.h"
#include "support/ses_builder.h"
#include "support/qr_symbol.h"
#include "support/temp_dir.h"

namespace xh::test {
namespace {

const QColor kWhite(255, 255, 255);
const QColor kRed(255, 0, 0);
const QColor kGreen(0, 160, 0);
const QColor kBlue(0, 0, 255);

bool near(const QColor& a, const QColor& b, int tolerance = 40) {
    return a.isValid() && std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

std::string describe(const QColor& c) {
    if (!c.isValid()) return "(outside the page)";
    return "rgb(" + std::to_string(c.red()) + "," + std::to_string(c.green()) + "," + std::to_string(c.blue()) + ")";
}

// A probe: on `page`, the point (x, y) in millimetres shows `colour`.
struct Probe {
    int page;
    double x, y;
    QColor colour;
    const char* what;
};

void expectProbes(RenderedPdf& pdf, const std::vector<Probe>& probes) {
    for (const Probe& p : probes) {
        QColor actual = pdf.colourAt(p.page, p.x, p.y);
        EXPECT_TRUE(near(actual, p.colour)) << p.what << " at (" << p.x << ", " << p.y << ") mm: got " << describe(actual)
                                            << ", expected " << describe(p.colour);
    }
}

std::string filledRect(const std::string& id, double x, double y, double w, double h, const QColor& c) {
    return pathObject(id, std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(w) + " " + std::to_string(h),
                      "M 0 0 L " + std::to_string(w) + " 0 L " + std::to_string(w) + " " + std::to_string(h) + " L 0 " +
                          std::to_string(h) + " C",
                      "Fill=\"true\" Stroke=\"false\"", rgb("FillColor", c.red(), c.green(), c.blue()));
}

// An image whose left half is red and right half blue.
QImage halves(int w, int h) {
    QImage img(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) img.setPixelColor(x, y, x < w / 2 ? kRed : kBlue);
    return img;
}

std::string installedFontBytes(const char* path) {
    auto bytes = readWholeFile(path);
    return bytes ? *bytes : std::string();
}

struct RenderCase {
    const char* name;
    std::function<void(OfdBuilder&)> build;
    std::function<void(RenderedPdf&)> check;
};

// The case's name for the test's listing: the default prints the bytes of
// the struct, pointers included, so the name would change between builds.
void PrintTo(const RenderCase& c, std::ostream* os) { *os << c.name; }

class OfdRender : public ::testing::TestWithParam<RenderCase> {};

TEST_P(OfdRender, DrawsAsExpected) {
    if (!popplerAvailable()) GTEST_SKIP() << "poppler-utils is not installed";
    const RenderCase& c = GetParam();
    OfdBuilder builder;
    builder.font("1", "宋体", "SimSun");
    c.build(builder);
    TempDir dir;
    std::string path = (dir.path() / "case.ofd").string();
    builder.write(path);
    auto pdf = ofd::renderOfdToPdf(path);
    ASSERT_TRUE(pdf.ok()) << pdf.error();
    ASSERT_EQ(pdf->compare(0, 5, "%PDF-"), 0);
    RenderedPdf rendered(*pdf);
    ASSERT_FALSE(rendered.pages().empty());
    c.check(rendered);
}

const RenderCase kRenderCases[] = {
    {"ChineseTextKeepsItsCodePointsAndPlace",
     [](OfdBuilder& b) {
         // Characters whose glyphs the CJK fonts share with radicals (子 用 方 角).
         b.page(layer(textObject("2", "20 30 100 10", "1", 5, textCode(0, 5, "电子发票专用购买方叁角", "g 10 5"))));
     },
     [](RenderedPdf& pdf) {
         EXPECT_EQ(pdf.pages()[0].text(), "电子发票专用购买方叁角");
         ASSERT_FALSE(pdf.pages()[0].words.empty());
         const PdfWord& w = pdf.pages()[0].words.front();
         EXPECT_NEAR(w.xMin, 20, 1.0);
         EXPECT_NEAR(w.xMax, 20 + 11 * 5, 1.5);
         // Baseline at 35 mm: the glyphs sit above it.
         EXPECT_GT(w.yMax, 34);
         EXPECT_LT(w.yMin, 31.5);
     }},
    {"CompressedDeltaXPlacesEveryCharacterWithTheEmbeddedFont",
     [](OfdBuilder& b) {
         // The family says 宋体, but the package's own font file (Liberation
         // Sans) must be the one used.
         b.font("7", "宋体", "SimSun", installedFontBytes("/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf"));
         b.page(layer(textObject("2", "10 20 150 10", "7", 4, textCode(0, 4, "AB12Z", "g 3 12 24"))));
     },
     [](RenderedPdf& pdf) {
         // g 3 12 then 24: A at 10, B at 22, 1 at 34, 2 at 46, Z at 70.
         const double starts[] = {10, 22, 34, 46, 70};
         const char* letters[] = {"A", "B", "1", "2", "Z"};
         for (int i = 0; i < 5; ++i) {
             const PdfWord* w = pdf.word(0, letters[i]);
             ASSERT_NE(w, nullptr) << letters[i] << " in \"" << pdf.pages()[0].text() << "\"\n" << pdf.fontList();
             EXPECT_NEAR(w->xMin, starts[i], 0.8) << letters[i];
         }
         EXPECT_NE(pdf.fontList().find("LiberationSans"), std::string::npos) << pdf.fontList();
     }},
    {"VerticalTextWithOnlyDeltaY",
     [](OfdBuilder& b) {
         b.page(layer(textObject("2", "20 20 10 40", "1", 5, textCode(0, 5, "购买方", {}, "10 10"))));
     },
     [](RenderedPdf& pdf) {
         // Each character its own line, straight below the one before.
         const char* chars[] = {"购", "买", "方"};
         for (int i = 0; i < 3; ++i) {
             const PdfWord* w = pdf.word(0, chars[i]);
             ASSERT_NE(w, nullptr) << chars[i] << " in \"" << pdf.pages()[0].text() << "\"";
             EXPECT_NEAR(w->xMin, 20, 0.8) << chars[i];
             EXPECT_NEAR(w->yMax, 25 + 10 * i, 2.0) << chars[i];
         }
     }},
    {"ItalicWithoutAnItalicFaceIsSlantedInPlace",
     [](OfdBuilder& b) {
         b.page(layer(textObject("2", "20 20 100 20", "1", 15, textCode(0, 15, "丨丨", "30"), "Italic=\"true\"") +
                      textObject("3", "20 50 100 20", "1", 15, textCode(0, 15, "丨丨", "30"))));
     },
     [](RenderedPdf& pdf) {
         // The vertical stroke leans right at its top, and each character keeps its place.
         const QImage& img = pdf.image(0);
         auto inkCentre = [&](double yMm, double fromMm, double toMm) {
             double sum = 0, count = 0;
             for (int x = int(fromMm * 10); x < int(toMm * 10); ++x)
                 if (qGray(img.pixel(x, int(yMm * 10))) < 128) sum += x, ++count;
             return count ? sum / count / 10.0 : -1.0;
         };
         double uprightTop = inkCentre(56, 20, 45), uprightBottom = inkCentre(63, 20, 45);
         double italicTop = inkCentre(26, 20, 45), italicBottom = inkCentre(33, 20, 45);
         ASSERT_GT(uprightTop, 0);
         ASSERT_GT(italicTop, 0);
         EXPECT_NEAR(uprightTop, uprightBottom, 0.3) << "upright stroke";
         EXPECT_GT(italicTop - italicBottom, 1.0) << "slanted stroke";
         EXPECT_NEAR(italicBottom, uprightBottom, 1.0) << "the character stays at its position";
         EXPECT_EQ(pdf.pages()[0].text(), "丨丨丨丨") << "still text";
     }},
    {"TextColourSizeAndCtm",
     [](OfdBuilder& b) {
         // Rotated a quarter turn by its CTM and red: the characters run downwards.
         b.page(layer(textObject("2", "100 20 20 80", "1", 10, textCode(0, 10, "■■■", "g 2 20"),
                                 "CTM=\"0 1 -1 0 10 0\"", rgb("FillColor", 255, 0, 0))));
     },
     [](RenderedPdf& pdf) {
         // Boundary x 100 plus CTM translation 10; rotated text: glyphs left of x=110 - baseline offset.
         expectProbes(pdf, {{0, 105, 25, kRed, "first square"},
                            {0, 105, 45, kRed, "second square, 20 mm further down"},
                            {0, 105, 35, kWhite, "the gap between them"},
                            {0, 130, 25, kWhite, "where unrotated text would be"}});
     }},
    {"PathWithEveryCommand",
     [](OfdBuilder& b) {
         // One filled shape: a 40 x 20 box whose right side is a quadratic
         // bulge, its bottom a cubic one, its left a half circle; a separate
         // square starts with S; C closes each.
         std::string data =
             "M 0 0 L 40 0 Q 50 10 40 20 B 30 27 10 27 0 20 A 10 10 0 0 1 0 0 C "
             "S 60 0 L 70 0 L 70 10 L 60 10 C";
         b.page(layer(pathObject("2", "20 20 80 40", data, "Fill=\"true\" Stroke=\"false\"",
                                 rgb("FillColor", 255, 0, 0))));
     },
     [](RenderedPdf& pdf) {
         expectProbes(pdf, {{0, 40, 30, kRed, "inside the box"},
                            {0, 63, 30, kRed, "quadratic bulge right of the box"},
                            {0, 68, 30, kWhite, "beyond the quadratic bulge"},
                            {0, 40, 44, kRed, "cubic bulge below the box"},
                            {0, 40, 48, kWhite, "beyond the cubic bulge"},
                            {0, 13, 30, kRed, "half circle left of the box"},
                            {0, 8, 30, kWhite, "beyond the half circle"},
                            {0, 85, 25, kRed, "square started with S"},
                            {0, 85, 33, kWhite, "below the S square"}});
     }},
    {"StrokeWidthDashAndEvenOddFill",
     [](OfdBuilder& b) {
         std::string dashed = pathObject("2", "10 10 100 4", "M 0 2 L 100 2",
                                         "LineWidth=\"2\" DashPattern=\"10 10\" Cap=\"Butt\"", rgb("StrokeColor", 0, 0, 255));
         std::string ring = pathObject("3", "10 30 40 40", "M 0 0 L 40 0 L 40 40 L 0 40 C M 10 10 L 30 10 L 30 30 L 10 30 C",
                                       "Fill=\"true\" Stroke=\"false\" Rule=\"Even-Odd\"", rgb("FillColor", 255, 0, 0));
         std::string solid = pathObject("4", "60 30 40 40", "M 0 0 L 40 0 L 40 40 L 0 40 C M 10 10 L 30 10 L 30 30 L 10 30 C",
                                        "Fill=\"true\" Stroke=\"false\"", rgb("FillColor", 255, 0, 0));
         b.page(layer(dashed + ring + solid));
     },
     [](RenderedPdf& pdf) {
         expectProbes(pdf, {{0, 15, 12, kBlue, "first dash"},
                            {0, 25, 12, kWhite, "first gap"},
                            {0, 35, 12, kBlue, "second dash"},
                            {0, 15, 14.5, kWhite, "beside the 2 mm line"},
                            {0, 15, 35, kRed, "even-odd ring"},
                            {0, 30, 50, kWhite, "even-odd hole"},
                            {0, 80, 50, kRed, "non-zero fill keeps the inner square"}});
     }},
    {"DrawParamInheritedFromTheLayerAndItsParent",
     [](OfdBuilder& b) {
         b.publicRes(
             "<ofd:DrawParams><ofd:DrawParam ID=\"5\" LineWidth=\"3\">" + rgb("StrokeColor", 0, 0, 255) +
             rgb("FillColor", 0, 160, 0) + "</ofd:DrawParam><ofd:DrawParam ID=\"6\" Relative=\"5\">" +
             rgb("FillColor", 255, 0, 0) + "</ofd:DrawParam></ofd:DrawParams>");
         std::string box = pathObject("2", "20 20 40 20", "M 0 0 L 40 0 L 40 20 L 0 20 C", "Fill=\"true\"");
         std::string line = pathObject("3", "20 60 40 4", "M 0 2 L 40 2");
         b.page(layer(box + line, "DrawParam=\"6\""));
     },
     [](RenderedPdf& pdf) {
         expectProbes(pdf, {{0, 40, 30, kRed, "fill colour of the layer's DrawParam"},
                            {0, 40, 62, kBlue, "stroke colour inherited from the parent DrawParam"},
                            {0, 40, 63.2, kBlue, "3 mm line width from the parent"}});
     }},
    {"PngAndJpegUnderARotatingCtm",
     [](OfdBuilder& b) {
         b.image("50", "halves.png", encodeImage(halves(40, 20), "PNG"), "PNG");
         b.image("51", "halves.jpg", encodeImage(halves(40, 20), "JPG", 95), "JPEG");
         // A quarter turn clockwise: the image's left half lands on top.
         b.page(layer(imageObject("2", "20 20 20 40", "0 40 -20 0 20 0", "50") +
                      imageObject("3", "60 20 20 40", "0 40 -20 0 20 0", "51")));
     },
     [](RenderedPdf& pdf) {
         expectProbes(pdf, {{0, 30, 30, kRed, "PNG left half, turned to the top"},
                            {0, 30, 50, kBlue, "PNG right half, turned to the bottom"},
                            {0, 70, 30, kRed, "JPEG left half, turned to the top"},
                            {0, 70, 50, kBlue, "JPEG right half, turned to the bottom"},
                            {0, 45, 30, kWhite, "beside the images"}});
     }},
    {"PalettedGreyAndTransparentPngs",
     [](OfdBuilder& b) {
         // Stored as PNG colour types 3 (palette), 0 (grey) and 6 (with alpha).
         QImage paletted = halves(40, 20).convertToFormat(QImage::Format_Indexed8);
         QImage grey(40, 20, QImage::Format_Grayscale8);
         grey.fill(0);
         QImage alpha(40, 20, QImage::Format_ARGB32);
         alpha.fill(QColor(0, 0, 255, 255));
         for (int y = 0; y < 20; ++y)
             for (int x = 20; x < 40; ++x) alpha.setPixelColor(x, y, QColor(0, 0, 0, 0));
         b.image("50", "p.png", encodeImage(paletted, "PNG"));
         b.image("51", "g.png", encodeImage(grey, "PNG"));
         b.image("52", "a.png", encodeImage(alpha, "PNG"));
         b.page(layer(filledRect("1", 100, 60, 40, 20, kGreen) + imageObject("2", "20 20 40 20", "40 0 0 20 0 0", "50") +
                      imageObject("3", "20 60 40 20", "40 0 0 20 0 0", "51") +
                      imageObject("4", "100 60 40 20", "40 0 0 20 0 0", "52")));
     },
     [](RenderedPdf& pdf) {
         expectProbes(pdf, {{0, 30, 30, kRed, "palette PNG, left"},
                            {0, 50, 30, kBlue, "palette PNG, right"},
                            {0, 40, 70, QColor(0, 0, 0), "grey PNG"},
                            {0, 110, 70, kBlue, "opaque half of the transparent PNG"},
                            {0, 130, 70, kGreen, "the page shows through its transparent half"}});
     }},
    {"QrImageStaysDecodable",
     [](OfdBuilder& b) {
         b.image("50", "qr.png", encodeImage(makeQRImage("01,10,044031900111,87654321,100.50,20250616,88990011", 3), "PNG"));
         b.page(layer(imageObject("2", "10 10 25 25", "25 0 0 25 0 0", "50")));
     },
     [](RenderedPdf& pdf) {
         QImage page = pdf.image(0);
         auto text = decodeQRFromImage(page.copy(0, 0, 450, 450));
         ASSERT_TRUE(text.ok()) << text.error();
         EXPECT_EQ(*text, "01,10,044031900111,87654321,100.50,20250616,88990011");
     }},
    {"Jbig2QrCarriedIntoThePdfStaysDecodable",
     [](OfdBuilder& b) {
         QImage qr = makeQRImage("01,32,,24112000000048542163,4449.00,20240528,,F3A1", 3);
         b.image("50", "image_80.jb2", encodeJbig2File(bitmapFromImage(qr)), "GBIG2");
         b.page(layer(imageObject("2", "10 10 25 25", "25 0 0 25 0 0", "50")));
     },
     [](RenderedPdf& pdf) {
         auto text = decodeQRFromImage(pdf.image(0).copy(0, 0, 450, 450));
         ASSERT_TRUE(text.ok()) << text.error();
         EXPECT_EQ(*text, "01,32,,24112000000048542163,4449.00,20240528,,F3A1");
     }},
    {"SealPicturesFromSignaturesOverThePage",
     [](OfdBuilder& b) {
         QImage red(40, 40, QImage::Format_RGB32);
         red.fill(kRed);
         // A picture seal and a seal that is itself an OFD document (its page blue).
         TempDir sealDir;
         std::string sealPath = (sealDir.path() / "seal.ofd").string();
         OfdBuilder().page(layer(filledRect("2", 0, 0, 40, 40, kBlue)), "0 0 40 40").write(sealPath);
         std::string sealOfd = *readWholeFile(sealPath);
         b.page(layer(filledRect("2", 0, 0, 200, 100, kGreen)));
         b.signature(0, "20 20 30 30", buildSesSignature(SesVersion::V4, {"png", encodeImage(red, "PNG")}));
         b.signature(0, "120 20 30 30", buildSesSignature(SesVersion::V1, {"ofd", sealOfd}));
     },
     [](RenderedPdf& pdf) {
         expectProbes(pdf, {{0, 35, 35, kRed, "picture seal over the page"},
                            {0, 15, 35, kGreen, "page beside the seal"},
                            {0, 135, 35, kBlue, "OFD seal's page drawn at its boundary"},
                            {0, 155, 35, kGreen, "page beside the OFD seal"}});
     }},
    {"TemplatesUnderAndOverThePage",
     [](OfdBuilder& b) {
         b.templatePage("1", layer(filledRect("10", 10, 10, 50, 50, kGreen)), "Background");
         b.templatePage("2", layer(filledRect("11", 100, 10, 50, 50, kBlue)), "Foreground");
         b.page(layer(filledRect("20", 30, 30, 50, 50, kRed) + filledRect("21", 80, 30, 50, 50, kRed)), {}, "1");
         // The builder names one template per page; the second comes in by hand.
         auto entries = b.entries();
         for (auto& [name, bytes] : entries)
             if (name == "Doc_0/Pages/Page_0/Content.xml") {
                 auto at = bytes.find("<ofd:Content>");
                 bytes.insert(at, "<ofd:Template TemplateID=\"2\" ZOrder=\"Foreground\"/>");
                 b.overrideEntry(name, bytes);
             }
     },
     [](RenderedPdf& pdf) {
         expectProbes(pdf, {{0, 15, 15, kGreen, "background template alone"},
                            {0, 45, 45, kRed, "page content over the background template"},
                            {0, 120, 45, kBlue, "foreground template over the page content"},
                            {0, 90, 70, kRed, "page content outside the foreground template"}});
     }},
    {"PagesInOrderWithTheirOwnSizes",
     [](OfdBuilder& b) {
         b.pageArea("0 0 210 297");
         b.page(layer(textObject("2", "10 10 50 10", "1", 5, textCode(0, 5, "甲"))), "0 0 100 50");
         b.page(layer(textObject("2", "10 10 50 10", "1", 5, textCode(0, 5, "乙"))));
         b.page(layer(textObject("2", "10 10 50 10", "1", 5, textCode(0, 5, "丙"))), "0 0 50 100");
     },
     [](RenderedPdf& pdf) {
         ASSERT_EQ(pdf.pages().size(), 3u);
         const double sizes[3][2] = {{100, 50}, {210, 297}, {50, 100}};
         const char* texts[] = {"甲", "乙", "丙"};
         for (int i = 0; i < 3; ++i) {
             EXPECT_NEAR(pdf.pages()[i].widthMm, sizes[i][0], 0.5) << "page " << i;
             EXPECT_NEAR(pdf.pages()[i].heightMm, sizes[i][1], 0.5) << "page " << i;
             EXPECT_EQ(pdf.pages()[i].text(), texts[i]) << "page " << i;
         }
     }},
    {"AnnotationAppearanceAndCompositeObject",
     [](OfdBuilder& b) {
         b.compositeUnit("60", "10 10", filledRect("61", 0, 0, 10, 10, kBlue));
         b.page(layer("<ofd:CompositeObject ID=\"2\" Boundary=\"100 20 20 20\" CTM=\"2 0 0 2 0 0\" ResourceID=\"60\"/>"));
         b.annotations(0, "<ofd:Annot ID=\"3\" Type=\"Stamp\"><ofd:Appearance Boundary=\"20 20 30 30\">" +
                              filledRect("4", 5, 5, 20, 20, kRed) + "</ofd:Appearance></ofd:Annot>" +
                              "<ofd:Annot ID=\"5\" Type=\"Stamp\" Visible=\"false\"><ofd:Appearance Boundary=\"20 60 30 30\">" +
                              filledRect("6", 0, 0, 20, 20, kRed) + "</ofd:Appearance></ofd:Annot>");
     },
     [](RenderedPdf& pdf) {
         expectProbes(pdf, {{0, 35, 35, kRed, "annotation appearance, offset by its boundary"},
                            {0, 22, 22, kWhite, "inside the appearance boundary but outside its object"},
                            {0, 28, 68, kWhite, "an invisible annotation is not drawn"},
                            {0, 118, 38, kBlue, "composite unit scaled by the object's CTM"},
                            {0, 123, 38, kWhite, "beyond the scaled unit"}});
     }},
    {"ClipAreaCutsTheObject",
     [](OfdBuilder& b) {
         // A 60 x 60 red square clipped to a 20 x 20 window at (10, 10) inside it.
         std::string clips =
             "<ofd:Clips><ofd:Clip><ofd:Area><ofd:Path Boundary=\"10 10 20 20\"><ofd:AbbreviatedData>"
             "M 0 0 L 20 0 L 20 20 L 0 20 C</ofd:AbbreviatedData></ofd:Path></ofd:Area></ofd:Clip></ofd:Clips>";
         b.page(layer(pathObject("2", "20 20 60 60", "M 0 0 L 60 0 L 60 60 L 0 60 C", "Fill=\"true\" Stroke=\"false\"",
                                 rgb("FillColor", 255, 0, 0) + clips)));
     },
     [](RenderedPdf& pdf) {
         expectProbes(pdf, {{0, 40, 40, kRed, "inside the clip window"},
                            {0, 25, 25, kWhite, "in the square, outside the window"},
                            {0, 70, 70, kWhite, "far corner of the square"}});
     }},
    {"PageCutShortDrawsWhatCameBeforeTheCut",
     [](OfdBuilder& b) {
         b.page(layer(filledRect("2", 20, 20, 30, 30, kRed) + filledRect("3", 100, 20, 30, 30, kBlue)));
         auto entries = b.entries();
         for (auto& [name, bytes] : entries)
             if (name == "Doc_0/Pages/Page_0/Content.xml") b.overrideEntry(name, bytes.substr(0, bytes.find("ID=\"3\"") + 4));
     },
     [](RenderedPdf& pdf) {
         expectProbes(pdf, {{0, 35, 35, kRed, "the object before the cut"}, {0, 115, 35, kWhite, "the cut object"}});
     }},
    {"DamagedObjectsAreLeftOutTheRestDraws",
     [](OfdBuilder& b) {
         // A PNG that declares 60000 x 60000 pixels, an object without a
         // boundary, a path with broken data, a text without size.
         std::string png = encodeImage(halves(4, 4), "PNG");
         auto be32 = [](std::string& s, std::size_t at, unsigned v) {
             for (int i = 0; i < 4; ++i) s[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (24 - 8 * i)) & 0xFF);
         };
         be32(png, 16, 60000);
         be32(png, 20, 60000);
         // The header's CRC over "IHDR" and its 13 data bytes.
         unsigned crc = 0xFFFFFFFFu;
         for (std::size_t i = 12; i < 29; ++i) {
             crc ^= static_cast<unsigned char>(png[i]);
             for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
         }
         be32(png, 29, crc ^ 0xFFFFFFFFu);
         b.image("50", "huge.png", png, "PNG");
         b.page(layer(imageObject("2", "10 10 50 50", "50 0 0 50 0 0", "50") +
                      "<ofd:PathObject ID=\"3\"><ofd:AbbreviatedData>M 0 0 L 10 10</ofd:AbbreviatedData></ofd:PathObject>" +
                      pathObject("4", "0 0 10 10", "M 0 0 L x y Q", "Fill=\"true\"") +
                      "<ofd:TextObject ID=\"5\" Boundary=\"0 0 10 10\" Font=\"1\"><ofd:TextCode X=\"0\" Y=\"5\">无</ofd:TextCode></ofd:TextObject>" +
                      pathObject("7", "1e308 nan 10 10", "M 0 0 L 10 10") +
                      pathObject("8", "0 0 10 10", "M 0 0 L 1e300 1e300", "CTM=\"1e300 0 0 inf 0 0\"") +
                      filledRect("6", 100, 20, 30, 30, kRed)));
     },
     [](RenderedPdf& pdf) {
         expectProbes(pdf, {{0, 115, 35, kRed, "the intact object"}, {0, 30, 30, kWhite, "no huge image"}});
         EXPECT_EQ(pdf.pages()[0].text(), "");
     }},
    {"AFilledPathWithoutFillColourStaysAnOutline",
     [](OfdBuilder& b) {
         // The ⊗ before 价税合计（大写）: a circle and a cross, Fill="true" and no
         // FillColor anywhere; beside it a path whose DrawParam names a fill.
         const std::string crossedCircle =
             "M 0 5 A 5 5 0 1 1 10 5 A 5 5 0 1 1 0 5 C M 1.46 1.46 L 8.54 8.54 M 8.54 1.46 L 1.46 8.54";
         b.publicRes("<ofd:DrawParams><ofd:DrawParam ID=\"8\">" + rgb("FillColor", 0, 0, 255) +
                     "</ofd:DrawParam></ofd:DrawParams>");
         b.page(layer(pathObject("2", "20 20 10 10", crossedCircle, "Fill=\"true\" LineWidth=\"0.5\"") +
                      pathObject("3", "40 20 10 10", crossedCircle, "Fill=\"true\" DrawParam=\"8\"")));
     },
     [](RenderedPdf& pdf) {
         expectProbes(pdf, {{0, 25, 21.5, kWhite, "inside the circle, between the arms of the cross"},
                            {0, 21.5, 25, kWhite, "inside the circle, left of the cross"},
                            {0, 25, 25, QColor(0, 0, 0), "where the cross's lines meet"},
                            {0, 25, 20.1, QColor(0, 0, 0), "the circle's top"},
                            {0, 45, 21.5, kBlue, "the circle whose DrawParam names its fill"}});
     }},
    {"BoldTextInAFaceWithoutBoldIsEmboldened",
     [](OfdBuilder& b) {
         // 楷体 stands in as AR PL UKai, which has no bold face.
         b.font("2", "楷体", "楷体");
         const std::string words = "发票专用章楷体";
         const std::string deltas = "g 6 6";
         b.page(layer(textObject("10", "10 10 60 10", "2", 6, textCode(0, 6, words, deltas)) +
                      textObject("11", "10 30 60 10", "2", 6, textCode(0, 6, words, deltas), "Weight=\"700\"") +
                      textObject("12", "10 50 60 10", "2", 6, textCode(0, 6, words, deltas), "Bold=\"true\"") +
                      textObject("13", "10 70 60 10", "2", 6, textCode(0, 6, words, deltas), "Weight=\"400\"")));
     },
     [](RenderedPdf& pdf) {
         const QImage& img = pdf.image(0);
         // Dark pixels of one line of text: 10 pixels per millimetre.
         auto ink = [&](double topMm) {
             int dark = 0;
             for (int y = int(topMm * 10); y < int((topMm + 10) * 10) && y < img.height(); ++y)
                 for (int x = 100; x < 560 && x < img.width(); ++x) dark += qGray(img.pixel(x, y)) < 128;
             return dark;
         };
         const int regular = ink(10), weight = ink(30), boldFlag = ink(50), weight400 = ink(70);
         ASSERT_GT(regular, 500);
         EXPECT_EQ(weight400, regular);
         EXPECT_GT(weight, regular * 5 / 4) << "Weight=700 drawn as regular";
         EXPECT_GT(boldFlag, regular * 5 / 4) << "Bold=true drawn as regular";
         // Still text, in its place.
         EXPECT_EQ(pdf.pages()[0].text(), "发票专用章楷体发票专用章楷体发票专用章楷体发票专用章楷体");
     }},
};

INSTANTIATE_TEST_SUITE_P(Cases, OfdRender, ::testing::ValuesIn(kRenderCases),
                         [](const ::testing::TestParamInfo<RenderCase>& info) { return std::string(info.param.name); });

// Packages that cannot be rendered fail with the reason the user reads.
struct BrokenCase {
    const char* name;
    std::function<std::string(const TempDir&)> make;  // gives the file's path
    std::string error;                                // the exact message, or its start when it ends with "*"
};

std::string minimalPage() { return layer(filledRect("2", 10, 10, 10, 10, kRed)); }

void PrintTo(const BrokenCase& c, std::ostream* os) { *os << c.name; }

class OfdRenderBroken : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(OfdRenderBroken, FailsWithAClearReason) {
    const BrokenCase& c = GetParam();
    TempDir dir;
    auto pdf = ofd::renderOfdToPdf(c.make(dir));
    ASSERT_FALSE(pdf.ok());
    if (!c.error.empty() && c.error.back() == '*') {
        EXPECT_EQ(pdf.error().rfind(c.error.substr(0, c.error.size() - 1), 0), 0u) << pdf.error();
    } else {
        EXPECT_EQ(pdf.error(), c.error);
    }
}

const BrokenCase kBrokenCases[] = {
    {"NotAZipFile", [](const TempDir& d) { return d.write("a.ofd", "not a zip archive at all"); }, "无法解压OFD文件: 不是ZIP格式"},
    {"MissingFile", [](const TempDir& d) { return d.str() + "/absent.ofd"; }, "无法解压OFD文件: 文件不存在"},
    {"NoOfdXml",
     [](const TempDir& d) {
         std::string path = d.str() + "/a.ofd";
         OfdBuilder().page(minimalPage()).dropEntry("OFD.xml").write(path);
         return path;
     },
     "缺少OFD.xml"},
    {"MissingPageFile",
     [](const TempDir& d) {
         std::string path = d.str() + "/a.ofd";
         OfdBuilder().page(minimalPage()).page(minimalPage()).dropEntry("Doc_0/Pages/Page_1/Content.xml").write(path);
         return path;
     },
     "找不到页面文件: Doc_0/Pages/Page_1/Content.xml"},
    {"PageOutsideThePackage",
     [](const TempDir& d) {
         std::string path = d.str() + "/a.ofd";
         OfdBuilder b;
         b.page(minimalPage());
         std::string doc;
         for (const auto& [name, bytes] : b.entries())
             if (name == "Doc_0/Document.xml") doc = bytes;
         auto at = doc.find("Pages/Page_0/Content.xml");
         doc.replace(at, std::string("Pages/Page_0/Content.xml").size(), "../../../etc/passwd");
         b.overrideEntry("Doc_0/Document.xml", doc).write(path);
         return path;
     },
     "路径越出OFD包: ../../../etc/passwd"},
    {"NoPages",
     [](const TempDir& d) {
         std::string path = d.str() + "/a.ofd";
         OfdBuilder().write(path);
         return path;
     },
     "OFD文件中没有页面"},
    {"DamagedOfdXml",
     [](const TempDir& d) {
         std::string path = d.str() + "/a.ofd";
         OfdBuilder().page(minimalPage()).overrideEntry("OFD.xml", "<ofd:OFD><ofd:DocBody>").write(path);
         return path;
     },
     "OFD.xml格式错误: 第1行"},
};

INSTANTIATE_TEST_SUITE_P(Cases, OfdRenderBroken, ::testing::ValuesIn(kBrokenCases),
                         [](const ::testing::TestParamInfo<BrokenCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace xh::test
