#include "ofd/ofd_render.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QImageReader>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

#include "ofd/ofd_pdf_fixup.h"
#include "ofd/ofd_render_page.h"
#include "ofd/ofd_seals.h"

namespace xh::ofd {
namespace {

// A page larger than this (5 m) is a damaged or hostile size, not a document.
constexpr double kMaxPageMm = 5000.0;
// The decoded size the composer accepts for an image; larger ones are skipped.
constexpr int kImageAllocationLimitMb = 512;

}  // namespace

Box renderedPageBox(const XmlNode& page, const Box& documentArea) {
    Box box = pageBox(page, documentArea);
    if (!box.valid() || box.w > kMaxPageMm || box.h > kMaxPageMm) return Box{0, 0, 210, 297};
    return box;
}

QSizeF renderedPageSizePoints(const Box& box) {
    return QPageSize(QSizeF(box.w, box.h), QPageSize::Millimeter, QString(), QPageSize::ExactMatch).sizePoints();
}

Result<std::string> renderDocumentToPdf(OfdDocument& doc) {
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return Error{"渲染OFD需要图形环境"};
    QImageReader::setAllocationLimit(kImageAllocationLimitMb);
    OfdPackage& package = doc.package();

    // Read and check every page before painting: a missing page file fails
    // the whole document rather than giving a PDF with a page left out.
    std::vector<XmlNode> roots;
    roots.reserve(doc.pages().size());
    for (const PageRef& page : doc.pages()) {
        if (!package.contains(page.entry)) return Error{"找不到页面文件: " + page.entry};
        auto bytes = package.read(page.entry);
        if (!bytes) return Error{bytes.error()};
        // A page cut short or damaged part way draws what came before the damage.
        auto root = parseXml(*bytes, true);
        if (!root) return Error{"页面文件格式错误: " + page.entry};
        roots.push_back(std::move(*root));
    }
    auto seals = collectSeals(doc);

    QByteArray pdf;
    {
        QBuffer buffer(&pdf);
        buffer.open(QIODevice::WriteOnly);
        QPdfWriter writer(&buffer);
        writer.setCreator(QStringLiteral("岫禾发票打印助手"));
        const double dotsPerMm = writer.resolution() / 25.4;
        auto layoutFor = [&](const Box& box) {
            QPageSize size(QSizeF(box.w, box.h), QPageSize::Millimeter, QString(), QPageSize::ExactMatch);
            return QPageLayout(size, QPageLayout::Portrait, QMarginsF(0, 0, 0, 0));
        };
        std::vector<Box> boxes;
        for (const XmlNode& root : roots) boxes.push_back(renderedPageBox(root, doc.pageArea()));
        writer.setPageLayout(layoutFor(boxes[0]));
        QPainter painter;
        if (!painter.begin(&writer)) return Error{"无法创建PDF"};
        painter.setRenderHint(QPainter::Antialiasing);
        RenderContext ctx(package);
        static const std::vector<SealMark> kNoSeals;
        for (std::size_t i = 0; i < roots.size(); ++i) {
            if (i > 0) {
                writer.setPageLayout(layoutFor(boxes[i]));
                writer.newPage();
            }
            QTransform base = QTransform::fromTranslate(-boxes[i].x, -boxes[i].y) * QTransform::fromScale(dotsPerMm, dotsPerMm);
            auto pageSeals = seals.find(doc.pages()[i].id);
            painter.save();
            renderPageInto(ctx, doc, doc.pages()[i], roots[i], painter, base,
                           pageSeals != seals.end() ? pageSeals->second : kNoSeals);
            painter.restore();
        }
        painter.end();
        // A resource that hit the package's limits would only be missing
        // from the page; such a package is hostile and fails as a whole.
        if (!package.limitBreach().empty()) return Error{package.limitBreach()};
        if (ctx.unicodeFixes.empty() && ctx.swaps.empty()) return pdf.toStdString();
        return fixUpPdf(pdf.toStdString(), ctx.unicodeFixes, ctx.swaps);
    }
}

Result<std::string> renderOfdToPdf(const std::string& ofdPath) {
    auto doc = OfdDocument::open(ofdPath);
    if (!doc) return Error{doc.error()};
    return renderDocumentToPdf(**doc);
}

}  // namespace xh::ofd
