// The sheets drawn on a printer where the print service takes no PDF (the
// Windows path), checked here on a PDF printer: every sheet, A4 in its own
// orientation, and each mark where the composed sheet has it.
#include "pdf_sheet_printer.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QPageLayout>
#include <QPainter>
#include <QPdfDocument>
#include <QPdfWriter>
#include <QPrinter>

#include "support/temp_dir.h"

namespace xh::test {
namespace {

struct Mark {
    bool landscape;
    QRectF mm;  // from the sheet's top left
};

// A PDF of A4 sheets, each with one black box.
void writeSheets(const QString& path, const std::vector<Mark>& marks) {
    QPdfWriter writer(path);
    writer.setResolution(720);
    auto layout = [](bool landscape) {
        return QPageLayout(QPageSize(QPageSize::A4), landscape ? QPageLayout::Landscape : QPageLayout::Portrait,
                           QMarginsF(0, 0, 0, 0));
    };
    writer.setPageLayout(layout(marks[0].landscape));
    QPainter painter(&writer);
    for (std::size_t i = 0; i < marks.size(); ++i) {
        if (i > 0) {
            writer.setPageLayout(layout(marks[i].landscape));
            writer.newPage();
        }
        const double perMm = 720 / 25.4;
        const QRectF& r = marks[i].mm;
        painter.fillRect(QRectF(r.x() * perMm, r.y() * perMm, r.width() * perMm, r.height() * perMm), Qt::black);
    }
}

// The dark pixels' bounding box on a page rendered at 150 dpi, in millimetres.
QRectF darkBoxMm(QPdfDocument& document, int page) {
    const double dpi = 150;
    QSizeF points = document.pagePointSize(page);
    QImage image = document.render(page, QSize(qRound(points.width() * dpi / 72), qRound(points.height() * dpi / 72)));
    image = image.convertToFormat(QImage::Format_ARGB32);
    int left = image.width(), top = image.height(), right = -1, bottom = -1;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            QRgb px = image.pixel(x, y);
            if (qAlpha(px) > 128 && qGray(px) < 128) {
                left = std::min(left, x), right = std::max(right, x);
                top = std::min(top, y), bottom = std::max(bottom, y);
            }
        }
    }
    if (right < 0) return {};
    const double mm = 25.4 / dpi;
    return QRectF(left * mm, top * mm, (right + 1 - left) * mm, (bottom + 1 - top) * mm);
}

TEST(PdfSheetPrinter, EverySheetIsDrawnAtTrueSizeInItsOwnOrientation) {
    TempDir dir;
    const QString composed = QString::fromStdString(dir.str() + "/sheets.pdf");
    const QString printed = QString::fromStdString(dir.str() + "/printed.pdf");
    const std::vector<Mark> marks = {
        {false, QRectF(30, 40, 20, 10)},
        {true, QRectF(150, 20, 30, 15)},
        {false, QRectF(170, 270, 25, 12)},  // near the far corner: no margin may move or clip it
    };
    writeSheets(composed, marks);

    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(printed);
    printer.setResolution(200);
    std::vector<std::pair<int, int>> progress;
    auto painted = host::paintPdfOnPrinter(composed, printer, [&](int done, int total) { progress.emplace_back(done, total); });
    ASSERT_TRUE(painted.ok()) << painted.error();
    EXPECT_EQ(progress, (std::vector<std::pair<int, int>>{{1, 3}, {2, 3}, {3, 3}}));

    QPdfDocument source, paper;
    source.load(composed);
    paper.load(printed);
    ASSERT_EQ(paper.pageCount(), 3);
    for (int page = 0; page < 3; ++page) {
        SCOPED_TRACE(page);
        QSizeF size = paper.pagePointSize(page);
        QSizeF a4 = marks[page].landscape ? QSizeF(841.89, 595.28) : QSizeF(595.28, 841.89);
        EXPECT_NEAR(size.width(), a4.width(), 1.0);
        EXPECT_NEAR(size.height(), a4.height(), 1.0);
        QRectF want = darkBoxMm(source, page), got = darkBoxMm(paper, page);
        ASSERT_FALSE(want.isEmpty());
        EXPECT_NEAR(want.x(), marks[page].mm.x(), 0.5);
        EXPECT_NEAR(got.x(), want.x(), 0.5);
        EXPECT_NEAR(got.y(), want.y(), 0.5);
        EXPECT_NEAR(got.width(), want.width(), 0.5);
        EXPECT_NEAR(got.height(), want.height(), 0.5);
    }
}

TEST(PdfSheetPrinter, AFileThatIsNoPdfPrintsNothing) {
    TempDir dir;
    const std::string bad = dir.write("bad.pdf", "%PDF-1.7\nnot a body\n");
    QPrinter printer;
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(dir.str() + "/out.pdf"));
    int calls = 0;
    auto painted = host::paintPdfOnPrinter(QString::fromStdString(bad), printer, [&](int, int) { ++calls; });
    ASSERT_FALSE(painted.ok());
    EXPECT_EQ(painted.error(), "无法读取打印文件");
    EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace xh::test

int main(int argc, char** argv) {
    // Painting on a printer needs a GUI application; no screen is needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
