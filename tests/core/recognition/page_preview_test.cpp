// The preview picture of a PDF page: its size, where the ink lands (the page's
// turn applied), and a clear reason for everything it cannot draw.
#include <gtest/gtest.h>

#include <QImage>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include "recognition/page_preview.h"
#include "support/deflate_bomb.h"
#include "support/pdf_builder.h"

namespace xh {
namespace {

// A 200 x 100 point page whose left half is black.
std::string halfInkedPage() { return test::PdfBuilder().page(200, 100).content("0 0 0 rg 0 0 100 100 re f").bytes(); }

std::string turned(const std::string& pdf, const char* rotate) {
    QPDF doc;
    doc.processMemoryFile("fixture.pdf", pdf.data(), pdf.size());
    QPDFPageDocumentHelper(doc).getAllPages()[0].getObjectHandle().replaceKey("/Rotate", QPDFObjectHandle::parse(rotate));
    QPDFWriter writer(doc);
    writer.setOutputMemory();
    writer.write();
    auto buffer = writer.getBufferSharedPointer();
    return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
}

QImage decoded(const Result<std::string>& jpeg) {
    EXPECT_TRUE(jpeg.ok()) << (jpeg.ok() ? "" : jpeg.error());
    if (!jpeg.ok()) return {};
    QImage image;
    EXPECT_TRUE(image.loadFromData(reinterpret_cast<const uchar*>(jpeg->data()), static_cast<int>(jpeg->size()), "JPEG"));
    return image;
}

// Ink and paper by grey level, with room for the JPEG's blur at the edge.
bool dark(const QImage& image, int x, int y) { return qGray(image.pixel(x, y)) < 60; }
bool white(const QImage& image, int x, int y) { return qGray(image.pixel(x, y)) > 235; }

TEST(PagePreviewTest, ThePageFillsThePictureWhereAViewerShowsItsInk) {
    QImage flat = decoded(renderPagePreview(halfInkedPage(), 1, 80, 40));
    ASSERT_EQ(flat.size(), QSize(80, 40));
    EXPECT_TRUE(dark(flat, 10, 20));
    EXPECT_TRUE(white(flat, 70, 20));

    // Turned a quarter clockwise, the page is 100 x 200 and its left half is on top.
    QImage upright = decoded(renderPagePreview(turned(halfInkedPage(), "90"), 1, 40, 80));
    ASSERT_EQ(upright.size(), QSize(40, 80));
    EXPECT_TRUE(dark(upright, 20, 10));
    EXPECT_TRUE(white(upright, 20, 70));

    // Blank paper comes out white, not transparent black.
    QImage blank = decoded(renderPagePreview(test::PdfBuilder().page(200, 100).bytes(), 1, 20, 10));
    EXPECT_TRUE(white(blank, 10, 5));
}

TEST(PagePreviewTest, WhatCannotBeDrawnSaysWhy) {
    struct Case {
        std::string pdf;
        int page, width, height;
        const char* error;
    };
    const Case cases[] = {
        {"%PDF-1.7 nothing more", 1, 80, 40, "无法打开PDF文件"},
        {"", 1, 80, 40, "无法打开PDF文件"},
        {halfInkedPage(), 2, 80, 40, "PDF中没有第 2 页"},
        {halfInkedPage(), 0, 80, 40, "PDF中没有第 0 页"},
        {halfInkedPage(), 1, 0, 40, "预览尺寸无效"},
        {halfInkedPage(), 1, 80, kPagePreviewMaxSide + 1, "预览尺寸无效"},
        // The renderer would inflate all 3 GiB of the image's stream; it is never handed the page.
        {test::PdfBuilder()
             .page(200, 100)
             .image({1000, 1000, "/ColorSpace /DeviceGray /BitsPerComponent 8", test::zlibZeros(3ull << 30), "/FlateDecode", "", 0})
             .bytes(),
         1, 80, 40, "页面数据超出上限"},
    };
    for (const auto& c : cases) {
        auto picture = renderPagePreview(c.pdf, c.page, c.width, c.height);
        ASSERT_FALSE(picture.ok()) << c.error;
        EXPECT_EQ(picture.error(), c.error);
    }
}

}  // namespace
}  // namespace xh
