#include "compose/summary_sheet.h"

#include <QBuffer>
#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QGlyphRun>
#include <QRawFont>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <vector>

#include "compose/summary_lines.h"
#include "ofd/ofd_fonts.h"
#include "ofd/ofd_pdf_fixup.h"

namespace xh::compose {
namespace {

std::string textField(const Json& fields, const char* key) {
    auto it = fields.find(key);
    return it != fields.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::optional<double> amountField(const Json& fields, const char* key) {
    auto it = fields.find(key);
    if (it == fields.end() || !it->is_number()) return std::nullopt;
    double value = it->get<double>();
    if (!std::isfinite(value)) return std::nullopt;
    return value;
}

QString qs(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

QString amountCell(const std::optional<double>& amount) {
    return amount ? qs(amountText(toCents(*amount))) : QStringLiteral("—");
}

// Radicals that share a glyph with an ideograph in the font: Qt's PDF writer
// derives the text layer from the glyph and may name the radical, so the
// drawn characters are remembered for the ToUnicode maps.
void collectRadicalFixes(const QRawFont& raw, const QString& drawn, std::map<char32_t, char32_t>& fixes) {
    if (!raw.isValid()) return;
    const auto byGlyph = ofd::radicalGlyphsOf(raw);
    for (char32_t c : drawn.toUcs4()) {
        if (c >= 0x2E80 && c <= 0x2FDF) continue;
        QList<quint32> glyph = raw.glyphIndexesForString(QString::fromUcs4(&c, 1));
        if (glyph.isEmpty() || glyph[0] == 0) continue;
        if (auto it = byGlyph.find(glyph[0]); it != byGlyph.end()) fixes[it->second] = c;
    }
}

// Text drawn as glyph runs of the font's own character map, as the OFD pages
// are: QPainter::drawText shapes digits after Latin letters into glyphs the
// font maps no character to, and Qt's PDF writer then leaves them out of the
// text layer ("NO1000" copied as "NO").
class Face {
public:
    Face(double points, bool bold, double dotsPerPoint) {
        QFont font;
        // Installed CJK faces on Linux first, then those every Chinese Windows has.
        font.setFamilies({QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Source Han Sans SC"),
                          QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Microsoft YaHei"),
                          QStringLiteral("SimHei"), QStringLiteral("SimSun")});
        font.setPixelSize(100);
        font.setBold(bold);
        raw_ = QRawFont::fromFont(font);
        raw_.setPixelSize(points * dotsPerPoint);
    }

    double width(const QString& text) const {
        double w = 0;
        for (const QPointF& a : raw_.advancesForGlyphIndexes(raw_.glyphIndexesForString(text))) w += a.x();
        return w;
    }
    double lineHeight() const { return raw_.ascent() + raw_.descent(); }

    // One line in `rect`, aligned horizontally and centred vertically on `centreY`.
    void line(QPainter& painter, const QRectF& rect, double centreY, Qt::Alignment align, const QString& text) {
        QList<quint32> glyphs = raw_.glyphIndexesForString(text);
        QList<QPointF> advances = raw_.advancesForGlyphIndexes(glyphs);
        QList<QPointF> positions;
        double x = 0;
        for (const QPointF& a : advances) {
            positions.push_back(QPointF(x, 0));
            x += a.x();
        }
        double left = rect.left();
        if (align & Qt::AlignRight) left = rect.right() - x;
        if (align & Qt::AlignHCenter) left = rect.left() + (rect.width() - x) / 2;
        double baseline = centreY + (raw_.ascent() - raw_.descent()) / 2;
        QGlyphRun run;
        run.setRawFont(raw_);
        run.setGlyphIndexes(glyphs);
        run.setPositions(positions);
        painter.drawGlyphRun(QPointF(left, baseline), run);
        drawn_ += text;
    }

    // A cell's text: one line when it fits, else broken anywhere onto two
    // lines, the second cut short with "…" when even two are too few.
    void cell(QPainter& painter, const QRectF& rect, Qt::Alignment align, const QString& text) {
        if (width(text) <= rect.width()) {
            line(painter, rect, rect.center().y(), align, text);
            return;
        }
        const std::vector<char32_t> chars = [&] {
            auto u = text.toUcs4();
            return std::vector<char32_t>(u.begin(), u.end());
        }();
        auto join = [&](std::size_t from, std::size_t to) {
            return QString::fromUcs4(chars.data() + from, static_cast<qsizetype>(to - from));
        };
        std::size_t split = 1;
        while (split < chars.size() && width(join(0, split + 1)) <= rect.width()) ++split;
        QString first = join(0, split), second = join(split, chars.size());
        if (width(second) > rect.width()) {
            std::size_t end = chars.size();
            while (end > split && width(join(split, end) + QStringLiteral("…")) > rect.width()) --end;
            second = join(split, end) + QStringLiteral("…");
        }
        double half = lineHeight() * 0.52;
        line(painter, rect, rect.center().y() - half, Qt::AlignLeft, first);
        line(painter, rect, rect.center().y() + half, Qt::AlignLeft, second);
    }

    const QRawFont& raw() const { return raw_; }
    const QString& drawn() const { return drawn_; }

private:
    QRawFont raw_;
    QString drawn_;  // every text drawn, for the ToUnicode corrections
};

struct Column {
    const char* title;
    double width;  // mm
    Qt::Alignment align;
};

// 180 mm between 15 mm margins. 签名 is wide enough for "签名后被修改".
const Column kColumns[] = {
    {"序号", 9, Qt::AlignHCenter},   {"种类", 16, Qt::AlignHCenter}, {"发票号码", 34, Qt::AlignHCenter},
    {"开票日期", 18, Qt::AlignHCenter}, {"销售方", 26, Qt::AlignLeft},  {"金额", 20, Qt::AlignRight},
    {"税额", 17, Qt::AlignRight},    {"价税合计", 21, Qt::AlignRight}, {"签名", 19, Qt::AlignHCenter},
};
constexpr double kLeft = 15, kTableWidth = 180, kTableTop = 40, kRowHeight = 8, kPad = 1.2;

}  // namespace

SummaryRow summaryRowFromJson(const Json& fields) {
    SummaryRow row;
    if (!fields.is_object()) return row;
    row.kind = textField(fields, "invoiceKindName");
    row.number = textField(fields, "invoiceNumber");
    row.date = textField(fields, "invoiceDate");
    row.seller = textField(fields, "sellerName");
    row.amountExclTax = amountField(fields, "amountExclTax");
    row.taxAmount = amountField(fields, "taxAmount");
    row.totalAmount = amountField(fields, "totalAmount");
    if (!row.totalAmount) row.totalAmount = amountField(fields, "invoiceAmount");
    row.category = textField(fields, "expenseCategory");
    if (auto signature = fields.find("signature"); signature != fields.end() && signature->is_object()) {
        SignatureStatus status;
        if (signatureStatusFromName(textField(*signature, "status"), status)) row.signature = status;
    }
    return row;
}

Json summaryRowToJson(const SummaryRow& row) {
    Json out = Json::object();
    if (!row.kind.empty()) out["invoiceKindName"] = row.kind;
    if (!row.number.empty()) out["invoiceNumber"] = row.number;
    if (!row.date.empty()) out["invoiceDate"] = row.date;
    if (!row.seller.empty()) out["sellerName"] = row.seller;
    if (row.amountExclTax) out["amountExclTax"] = *row.amountExclTax;
    if (row.taxAmount) out["taxAmount"] = *row.taxAmount;
    if (row.totalAmount) out["totalAmount"] = *row.totalAmount;
    if (!row.category.empty()) out["expenseCategory"] = row.category;
    if (row.signature) out["signature"] = Json{{"status", signatureStatusName(*row.signature)}};
    return out;
}

SummaryTotals summaryTotals(const std::vector<SummaryRow>& rows) {
    SummaryTotals totals;
    for (const auto& row : rows) {
        if (row.amountExclTax) totals.amountExclTaxCents += toCents(*row.amountExclTax);
        if (row.taxAmount) totals.taxAmountCents += toCents(*row.taxAmount);
        if (row.totalAmount)
            totals.totalAmountCents += toCents(*row.totalAmount);
        else
            ++totals.rowsWithoutTotal;
    }
    return totals;
}

std::size_t summarySheetCount(std::size_t rows) {
    return rows == 0 ? 1 : (rows + kSummaryRowsPerSheet - 1) / kSummaryRowsPerSheet;
}

Result<std::string> renderSummaryPdf(const std::vector<SummaryRow>& rows, const std::tm& when, bool byCategory) {
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return Error{"生成报销汇总表失败: 需要图形环境"};
    const std::vector<SummaryLine> lines = summaryLines(rows, byCategory);
    const std::size_t sheets = summarySheetCount(lines.size());
    const SummaryTotals totals = summaryTotals(rows);
    char dateText[64];
    std::snprintf(dateText, sizeof dateText, "日期：%04d年%02d月%02d日", when.tm_year + 1900, when.tm_mon + 1,
                  when.tm_mday);

    QByteArray pdf;
    QBuffer buffer(&pdf);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    writer.setCreator(QStringLiteral("岫禾发票打印助手"));
    writer.setTitle(QStringLiteral("报销汇总表"));
    writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(0, 0, 0, 0)));
    const double k = writer.resolution() / 25.4;  // device pixels per millimetre
    const double perPoint = writer.resolution() / 72.0;
    auto box = [k](double x, double y, double w, double h) { return QRectF(x * k, y * k, w * k, h * k); };

    Face title(18, true, perPoint), head(8.5, true, perPoint), body(7.5, false, perPoint), text(9.5, false, perPoint);
    if (!body.raw().isValid()) return Error{"生成报销汇总表失败: 没有可用的中文字体"};

    QPainter painter;
    if (!painter.begin(&writer)) return Error{"生成报销汇总表失败: 无法创建PDF"};
    painter.setRenderHint(QPainter::Antialiasing);
    QPen thin(Qt::black);
    thin.setWidthF(0.2 * k);
    QPen hairline(QColor(120, 120, 120));
    hairline.setWidthF(0.12 * k);

    // A table cell's text inside its padding.
    auto cell = [&](Face& face, double x, double y, double w, Qt::Alignment align, const QString& value) {
        if (!value.isEmpty()) face.cell(painter, box(x + kPad, y, w - 2 * kPad, kRowHeight), align, value);
    };
    auto lineAt = [&](Face& face, double y, double h, Qt::Alignment align, const QString& value) {
        QRectF r = box(kLeft, y, kTableWidth, h);
        face.line(painter, r, r.center().y(), align, value);
    };

    for (std::size_t sheet = 0; sheet < sheets; ++sheet) {
        if (sheet > 0) writer.newPage();
        painter.setPen(Qt::black);
        lineAt(title, 16, 12, Qt::AlignHCenter, QStringLiteral("报销汇总表"));
        lineAt(text, 31, 7, Qt::AlignLeft, qs(dateText));
        QString count = QStringLiteral("共 %1 张").arg(rows.size());
        if (sheets > 1) count += QStringLiteral("　第 %1 / %2 页").arg(sheet + 1).arg(sheets);
        lineAt(text, 31, 7, Qt::AlignRight, count);

        // Header row on a light grey ground.
        painter.fillRect(box(kLeft, kTableTop, kTableWidth, kRowHeight), QColor(235, 235, 235));
        double x = kLeft;
        for (const Column& column : kColumns) {
            cell(head, x, kTableTop, column.width, Qt::AlignHCenter, qs(column.title));
            x += column.width;
        }

        double textWidth = 0;  // totals and subtotals are one cell across the text columns
        for (std::size_t c = 0; c < 5; ++c) textWidth += kColumns[c].width;
        // A line whose label spans the text columns, with its sums in the amount columns.
        auto sumsLine = [&](double y, const QString& label, const SummaryTotals& sums) {
            cell(head, kLeft, y, textWidth, Qt::AlignHCenter, label);
            const long long cents[] = {sums.amountExclTaxCents, sums.taxAmountCents, sums.totalAmountCents};
            double at = kLeft + textWidth;
            for (std::size_t c = 5; c < 8; ++c) {
                cell(head, at, y, kColumns[c].width, Qt::AlignRight, qs(amountText(cents[c - 5])));
                at += kColumns[c].width;
            }
        };
        std::vector<bool> spans;  // per table line below the header: drawn across the text columns
        const std::size_t first = sheet * kSummaryRowsPerSheet;
        const std::size_t end = std::min(lines.size(), first + kSummaryRowsPerSheet);
        double y = kTableTop + kRowHeight;
        for (std::size_t i = first; i < end; ++i, y += kRowHeight) {
            const SummaryLine& line = lines[i];
            spans.push_back(line.row == nullptr);
            if (!line.row) {
                painter.fillRect(box(kLeft, y, kTableWidth, kRowHeight), QColor(245, 245, 245));
                sumsLine(y, qs(line.label), line.totals);
                continue;
            }
            const SummaryRow& row = *line.row;
            const QString cells[] = {QString::number(line.number), qs(row.kind), qs(row.number), qs(row.date),
                                     qs(row.seller), amountCell(row.amountExclTax), amountCell(row.taxAmount),
                                     amountCell(row.totalAmount),
                                     row.signature ? qs(signatureStatusLabel(*row.signature)) : QString()};
            x = kLeft;
            for (std::size_t c = 0; c < std::size(kColumns); ++c) {
                cell(body, x, y, kColumns[c].width, kColumns[c].align, cells[c]);
                x += kColumns[c].width;
            }
        }
        const bool last = sheet + 1 == sheets;
        if (last) {
            QString label = QStringLiteral("合计");
            if (totals.rowsWithoutTotal > 0)
                label += QStringLiteral("（%1 张价税合计不详，未计入）").arg(totals.rowsWithoutTotal);
            sumsLine(y, label, totals);
            spans.push_back(true);
            y += kRowHeight;
        }

        // Grid: the outer frame, then every row and column line.
        const double bottom = y;
        painter.setPen(hairline);
        for (double ry = kTableTop + kRowHeight; ry < bottom - 0.01; ry += kRowHeight)
            painter.drawLine(QPointF(kLeft * k, ry * k), QPointF((kLeft + kTableWidth) * k, ry * k));
        x = kLeft;
        for (std::size_t c = 0; c + 1 < std::size(kColumns); ++c) {
            x += kColumns[c].width;
            const bool inText = x < kLeft + textWidth - 0.01;
            // Down the header, then each line that does not span this column.
            painter.drawLine(QPointF(x * k, kTableTop * k), QPointF(x * k, (kTableTop + kRowHeight) * k));
            for (std::size_t r = 0; r < spans.size(); ++r) {
                if (inText && spans[r]) continue;
                const double top = kTableTop + kRowHeight * static_cast<double>(r + 1);
                painter.drawLine(QPointF(x * k, top * k), QPointF(x * k, (top + kRowHeight) * k));
            }
        }
        painter.setPen(thin);
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(box(kLeft, kTableTop, kTableWidth, bottom - kTableTop));
        painter.setPen(Qt::black);

        if (last) {
            lineAt(text, bottom + 3, 8, Qt::AlignLeft,
                   qs("价税合计（大写）：" + capitalAmount(totals.totalAmountCents)));
            lineAt(text, bottom + 3, 8, Qt::AlignRight, qs("（小写）¥" + amountText(totals.totalAmountCents)));
            const double signY = bottom + 18;
            const struct {
                const char* label;
                double x;
            } signatures[] = {{"报销人：", kLeft}, {"审核人：", kLeft + 65}, {"日期：", kLeft + 130}};
            for (const auto& s : signatures) {
                QString label = qs(s.label);
                QRectF r = box(s.x, signY, 50, 8);
                text.line(painter, r, r.center().y(), Qt::AlignLeft, label);
                double lineStart = r.left() + text.width(label) + 0.5 * k;
                painter.setPen(thin);
                painter.drawLine(QPointF(lineStart, (signY + 6.5) * k), QPointF((s.x + 50) * k, (signY + 6.5) * k));
                painter.setPen(Qt::black);
            }
        }
    }
    painter.end();
    buffer.close();

    std::map<char32_t, char32_t> fixes;
    for (const Face* face : {&title, &head, &body, &text}) collectRadicalFixes(face->raw(), face->drawn(), fixes);
    if (fixes.empty()) return pdf.toStdString();
    auto fixedPdf = ofd::fixUpPdf(pdf.toStdString(), fixes, {});
    if (!fixedPdf) return Error{"生成报销汇总表失败: " + fixedPdf.error()};
    return fixedPdf;
}

}  // namespace xh::compose
