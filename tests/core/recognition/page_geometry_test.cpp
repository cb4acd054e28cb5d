/*
 * Builds small PDF, image and OFD files, writes them to a temporary directory and compares what
 * readPageGeometry finds in them with known values. A PageGeometry in braces reads count, width,
 * height, rotation, so {3, 595, 842, 0} is three pages, the first 595 by 842 and not turned. PDF
 * cases start from one three-page file and pass through editedPdf, which applies a small change to
 * the parsed objects and writes the file anew. The last tests cover input that yields no geometry
 * and the JSON form.
 */
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <functional>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include "ofd/ofd_render.h"
#include "recognition/page_geometry.h"
#include "support/ofd_builder.h"
#include "support/pdf_builder.h"
#include "support/qr_symbol.h"
#include "support/temp_dir.h"

namespace xh {
namespace {

// The builder's PDF with its page tree edited: `edit` gets the root /Pages node and the pages.
std::string editedPdf(const std::string& pdf,
                      const std::function<void(QPDFObjectHandle, std::vector<QPDFPageObjectHelper>&)>& edit) {
    // The document reads from the caller's bytes without owning them, so `pdf` has to stay alive
    // until the writer is done.
    QPDF doc;
    doc.processMemoryFile("fixture.pdf", pdf.data(), pdf.size());
    // The pages are fetched before the edit, while the tree is still whole. They are handles to
    // the document's own objects, so a change made through them reaches the written file.
    auto pages = QPDFPageDocumentHelper(doc).getAllPages();
    edit(doc.getRoot().getKey("/Pages"), pages);
    QPDFWriter writer(doc);
    writer.setOutputMemory();
    writer.write();
    auto buffer = writer.getBufferSharedPointer();
    // The explicit size keeps NUL bytes, which a PDF's binary streams may contain.
    return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
}

// The value is PDF syntax, not a plain string: "[10 20 310 220]" becomes an array and "90" an
// integer.
void set(QPDFObjectHandle dict, const char* key, const char* value) {
    dict.replaceKey(key, QPDFObjectHandle::parse(value));
}

TEST(PageGeometryTest, APdfsFirstPageAsAViewerShowsIt) {
    using Pages = std::vector<QPDFPageObjectHelper>;
    struct Case {
        const char* what;
        std::function<void(QPDFObjectHandle, Pages&)> edit;
        PageGeometry expected;
    };
    // Expected sizes are corner differences: 310 - 10 by 220 - 20 gives 300 by 200. The swapped
    // box is put in order as [100 100 700 900] and cut at 595 by 842, leaving 495 by 742. Turns
    // are brought into 0 to 270: -90 + 360 is 270, and 540 - 360 is 180. Width and height stay
    // those of the unturned page, also at 90.
    const Case cases[] = {
        {"the media box", [](QPDFObjectHandle, Pages&) {}, {3, 595, 842, 0}},
        {"a crop box inside it", [](QPDFObjectHandle, Pages& p) { set(p[0].getObjectHandle(), "/CropBox", "[10 20 310 220]"); },
         {3, 300, 200, 0}},
        {"a crop box with its corners swapped, reaching past the media box",
         [](QPDFObjectHandle, Pages& p) { set(p[0].getObjectHandle(), "/CropBox", "[700 900 100 100]"); }, {3, 495, 742, 0}},
        {"a crop box outside the media box is ignored",
         [](QPDFObjectHandle, Pages& p) { set(p[0].getObjectHandle(), "/CropBox", "[1000 1000 1200 1200]"); }, {3, 595, 842, 0}},
        {"a box and a turn inherited from the page tree",
         [](QPDFObjectHandle tree, Pages& p) {
             // A page's own box wins over an inherited one, so it has to go before the tree's box
             // can count.
             p[0].getObjectHandle().removeKey("/MediaBox");
             set(tree, "/MediaBox", "[0 0 680 396]");
             set(tree, "/Rotate", "90");
         },
         {3, 680, 396, 90}},
        {"a negative turn", [](QPDFObjectHandle, Pages& p) { set(p[0].getObjectHandle(), "/Rotate", "-90"); }, {3, 595, 842, 270}},
        {"more than a full turn", [](QPDFObjectHandle, Pages& p) { set(p[0].getObjectHandle(), "/Rotate", "540"); }, {3, 595, 842, 180}},
        {"a turn that is not a quarter is ignored",
         [](QPDFObjectHandle, Pages& p) { set(p[0].getObjectHandle(), "/Rotate", "45"); }, {3, 595, 842, 0}},
        {"no usable media box gives US Letter",
         [](QPDFObjectHandle, Pages& p) { set(p[0].getObjectHandle(), "/MediaBox", "[0 0 0 100]"); }, {3, 612, 792, 0}},
        {"only the first page counts",
         [](QPDFObjectHandle, Pages& p) { set(p[1].getObjectHandle(), "/Rotate", "90"); }, {3, 595, 842, 0}},
    };
    test::TempDir temp;
    // The three pages differ in size, so reading the wrong one would show up in the result.
    const std::string base = test::PdfBuilder().page(595, 842, "one").page(842, 595).page(100, 100).bytes();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto geometry = readPageGeometry(temp.write("a.pdf", editedPdf(base, c.edit)));
        ASSERT_TRUE(geometry);
        EXPECT_EQ(*geometry, c.expected);
    }
}

std::string jpegTurned(const QImage& image, QImageIOHandler::Transformations turn) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    // For JPEG the turn is stored as orientation metadata and the pixels stay as they are, so a
    // reader has to apply it itself.
    writer.setTransformation(turn);
    // A fatal ASSERT cannot be used in a function that returns a value, so a failed write is
    // reported here and the bytes are still returned.
    EXPECT_TRUE(writer.write(image)) << writer.errorString().toStdString();
    return bytes.toStdString();
}

TEST(PageGeometryTest, AnImageBySizeUprightAsItsOrientationAsks) {
    // Unequal sides make a quarter turn visible as swapped numbers.
    QImage picture(120, 80, QImage::Format_RGB32);
    picture.fill(Qt::white);
    struct Case {
        const char* name;
        std::string bytes;
        PageGeometry expected;
    };
    // Unlike a PDF's, an image's turn goes into the size: 120 by 80 turned by 90 is reported as 80
    // by 120 with rotation 0.
    const Case cases[] = {
        {"a.png", test::encodeImage(picture, "PNG"), {1, 120, 80, 0}},
        {"b.jpg", jpegTurned(picture, QImageIOHandler::TransformationNone), {1, 120, 80, 0}},
        {"c.jpeg", jpegTurned(picture, QImageIOHandler::TransformationRotate90), {1, 80, 120, 0}},
        {"d.jpg", jpegTurned(picture, QImageIOHandler::TransformationRotate180), {1, 120, 80, 0}},
        // Read by content, as recognition reads it.
        {"png-inside.jpg", test::encodeImage(picture, "PNG"), {1, 120, 80, 0}},
    };
    test::TempDir temp;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto geometry = readPageGeometry(temp.write(c.name, c.bytes));
        ASSERT_TRUE(geometry);
        EXPECT_EQ(*geometry, c.expected);
    }
}

TEST(PageGeometryTest, AnOfdGetsTheSizeItsRenderedPdfHas) {
    test::TempDir temp;
    std::string path = temp.str() + "/a.ofd";
    // The first page has its own area, 100 by 50, which differs in shape from the document's 210
    // by 140.
    test::OfdBuilder().pageArea("0 0 210 140").page("", "0 0 100 50").page("").write(path);
    auto geometry = readPageGeometry(path);
    ASSERT_TRUE(geometry);

    auto pdf = ofd::renderOfdToPdf(path);
    ASSERT_TRUE(pdf) << pdf.error();
    QPDF rendered;
    rendered.processMemoryFile("rendered.pdf", pdf->data(), pdf->size());
    auto pages = QPDFPageDocumentHelper(rendered).getAllPages();
    auto box = pages.front().getMediaBox().getArrayAsRectangle();
    EXPECT_EQ(*geometry, (PageGeometry{static_cast<int>(pages.size()), box.urx - box.llx, box.ury - box.lly, 0}));
    EXPECT_EQ(geometry->count, 2);
    // The ratio does not depend on the unit: 100 / 50 is 2, while the document's area would give
    // 210 / 140, or 1.5.
    EXPECT_NEAR(geometry->width / geometry->height, 2.0, 0.01);
}

TEST(PageGeometryTest, FilesThatCannotBeReadThatFarHaveNone) {
    test::TempDir temp;
    // The file without pages is still a well-formed PDF; its page tree is just empty.
    const std::pair<const char*, std::string> cases[] = {
        {"empty.pdf", ""},
        {"garbage.pdf", std::string(3000, '\xff')},
        {"no-pages.pdf", editedPdf(test::PdfBuilder().page().bytes(),
                                   [](QPDFObjectHandle tree, std::vector<QPDFPageObjectHelper>&) {
                                       set(tree, "/Kids", "[]");
                                       set(tree, "/Count", "0");
                                   })},
        {"text.png", "not a picture"},
        {"bad.ofd", "not a zip"},
        {"notes.txt", "%PDF-1.7"},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(readPageGeometry(temp.write(name, bytes)));
    }
    EXPECT_FALSE(readPageGeometry(temp.str() + "/missing.pdf"));
}

TEST(PageGeometryTest, TheJsonFormTravelsBackOnlyWhenUsable) {
    // The half point and the nonzero turn would expose a conversion that rounds or drops a field.
    const PageGeometry sample{2, 595.5, 842, 270};
    EXPECT_EQ(pageGeometryFromJson(toJson(sample)), sample);
    // Apart from the array, each entry breaks one rule: rotation missing, count zero or
    // fractional, width negative or a string, rotation outside 0, 90, 180 and 270. Here 360 and
    // -90 are refused, not brought into range as they are when read from a PDF.
    const Json broken[] = {
        Json::array(),
        Json{{"count", 2}, {"width", 595}, {"height", 842}},
        Json{{"count", 0}, {"width", 595}, {"height", 842}, {"rotation", 0}},
        Json{{"count", 1.5}, {"width", 595}, {"height", 842}, {"rotation", 0}},
        Json{{"count", 1}, {"width", -595}, {"height", 842}, {"rotation", 0}},
        Json{{"count", 1}, {"width", "595"}, {"height", 842}, {"rotation", 0}},
        Json{{"count", 1}, {"width", 595}, {"height", 842}, {"rotation", 45}},
        Json{{"count", 1}, {"width", 595}, {"height", 842}, {"rotation", 360}},
        Json{{"count", 1}, {"width", 595}, {"height", 842}, {"rotation", -90}},
    };
    for (const auto& json : broken) EXPECT_FALSE(pageGeometryFromJson(json)) << json.dump();
}

}  // namespace
}  // namespace xh
