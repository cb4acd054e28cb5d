#include "recognition/invoice_fields.h"

#include <QRegularExpression>
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "recognition/invoice_text_layout.h"

namespace xh {
namespace {

using namespace fieldtext;

struct Parties {
    std::vector<Box> buyer, seller;
};

Parties partyMarkers(const std::vector<Line>& lines, const std::vector<Char>& chars) {
    Parties p;
    static thread_local const QRegularExpression buyer(QStringLiteral("购买方|购货单位")), seller(QStringLiteral("销售方|销货单位"));
    for (const Label& l : findLabels(lines, buyer)) p.buyer.push_back(boxOf(lines[l.line], l.begin, l.end));
    for (const Label& l : findLabels(lines, seller)) p.seller.push_back(boxOf(lines[l.line], l.begin, l.end));
    for (const QString& w : {QStringLiteral("购买方"), QStringLiteral("购货单位")}) {
        for (const Box& b : findStacked(chars, w)) p.buyer.push_back(b);
    }
    for (const QString& w : {QStringLiteral("销售方"), QStringLiteral("销货单位")}) {
        for (const Box& b : findStacked(chars, w)) p.seller.push_back(b);
    }
    return p;
}

enum class Party { Buyer, Seller };

// The party a label belongs to: the side label it stands nearest to; with
// no side labels, reading order (the buyer is printed first in both layouts).
std::vector<std::pair<Party, Label>> assign(const std::vector<Line>& lines, const std::vector<Label>& labels,
                                            const Parties& markers) {
    std::vector<std::pair<Party, Label>> out;
    // One side named alone (a ticket's 购买方名称) takes every label to that side.
    if (!markers.buyer.empty() || !markers.seller.empty()) {
        for (const Label& l : labels) {
            const Char& c = lines[l.line].chars[l.begin];
            double toBuyer = std::numeric_limits<double>::max(), toSeller = toBuyer;
            for (const Box& b : markers.buyer) toBuyer = std::min(toBuyer, distance(c.x0, c.y, b));
            for (const Box& b : markers.seller) toSeller = std::min(toSeller, distance(c.x0, c.y, b));
            out.emplace_back(toBuyer <= toSeller ? Party::Buyer : Party::Seller, l);
        }
        return out;
    }
    // Lines run top to bottom, a line's labels left to right.
    for (std::size_t i = 0; i < labels.size() && i < 2; ++i) out.emplace_back(i == 0 ? Party::Buyer : Party::Seller, labels[i]);
    return out;
}

QString valueOf(const std::vector<Line>& lines, const Label& l) {
    const Line& line = lines[l.line];
    QString v = cutAtLabel(valueRightOf(line, l.end));
    if (v.isEmpty()) v = cutAtLabel(valueBelow(lines, l.line, line.chars[l.begin].x0, line.size));
    return v;
}

std::string taxIdIn(const QString& value) {
    static thread_local const QRegularExpression id(QStringLiteral("(?<![0-9A-Z])[0-9A-Z]{15,20}(?![0-9A-Z])"));
    auto m = id.match(value);
    return m.hasMatch() ? m.captured(0).toStdString() : std::string();
}

// Amounts as printed: a yen sign or not, a minus for a red-letter
// invoice before or after it, thousands separators, always two decimals.
std::vector<double> amountsIn(const QString& text) {
    static thread_local const QRegularExpression amount(
        QStringLiteral("(?<![\\d.,])(-?)¥?(-?)((?:\\d{1,3}(?:,\\d{3})+|\\d+)\\.\\d{2})(?![\\d])"));
    std::vector<double> out;
    for (auto it = amount.globalMatch(text); it.hasNext() && out.size() < 16;) {
        auto m = it.next();
        bool ok = false;
        double v = m.captured(3).remove(u',').toDouble(&ok);
        if (!ok || !std::isfinite(v)) continue;
        out.push_back(m.captured(1).isEmpty() && m.captured(2).isEmpty() ? v : -v);
    }
    return out;
}

// The amounts right of chars[from], each run between wide gaps read alone,
// so that two columns' figures never run together.
std::vector<double> amountsRightOf(const Line& line, std::size_t from) {
    std::vector<double> out;
    std::size_t i = from;
    while (i < line.chars.size() && out.size() < 16) {
        std::size_t end = i;
        QString run = runFrom(line, i, &end);
        run.remove(u' ');
        for (double v : amountsIn(run)) out.push_back(v);
        i = std::max(end, i + 1);
    }
    return out;
}

struct Fields {
    std::optional<double> exclTax, tax, total;
    QString sellerName, sellerTaxId, buyerName, buyerTaxId, itemName, issuer, remark;
    int itemCount = 0;
};

// The amounts right of a label: on its own line, else on a line whose
// baseline sits a little off the label's (producers print the figures a few
// points higher than the row's label).
std::vector<double> amountsBeside(const std::vector<Line>& lines, const Label& l) {
    const Line& line = lines[l.line];
    auto amounts = amountsRightOf(line, l.end);
    if (!amounts.empty()) return amounts;
    const double labelEnd = line.chars[l.end - 1].x1;
    for (std::size_t j = l.line > 0 ? l.line - 1 : 0; j < lines.size() && j <= l.line + 1; ++j) {
        if (j == l.line || std::fabs(lines[j].y - line.y) > 0.6 * line.size) continue;
        for (std::size_t i = 0; i < lines[j].chars.size(); ++i) {
            if (lines[j].chars[i].x0 > labelEnd) {
                amounts = amountsRightOf(lines[j], i);
                break;
            }
        }
        if (!amounts.empty()) return amounts;
    }
    return amounts;
}

// 合计 (not 价税合计, not 小计): its line and where the label ends.
std::optional<Label> totalRow(const std::vector<Line>& lines) {
    static thread_local const QRegularExpression sum(QStringLiteral("(?<!价税)合计(?!金额)"));
    auto found = findLabels(lines, sum);
    for (const Label& l : found) {
        if (!amountsBeside(lines, l).empty()) return l;
    }
    return found.empty() ? std::nullopt : std::optional<Label>(found.front());
}

void readAmounts(const std::vector<Line>& lines, Fields& f) {
    if (auto row = totalRow(lines)) {
        auto amounts = amountsBeside(lines, *row);
        if (!amounts.empty()) f.exclTax = amounts[0];
        if (amounts.size() >= 2) f.tax = amounts[1];
    }
    static thread_local const QRegularExpression total(QStringLiteral("价税合计")), small(QStringLiteral("小写"));
    for (const Label& l : findLabels(lines, total)) {
        const Line& line = lines[l.line];
        // The figures after (小写); else any figure after the label. The
        // amount in words holds no digits.
        auto m = small.match(line.text, static_cast<qsizetype>(l.end));
        std::vector<double> amounts;
        if (m.hasMatch()) amounts = amountsRightOf(line, static_cast<std::size_t>(m.capturedEnd()));
        if (amounts.empty()) amounts = amountsRightOf(line, l.end);
        if (amounts.empty() && l.line + 1 < lines.size()) {
            const Line& next = lines[l.line + 1];
            auto below = small.match(next.text);
            if (below.hasMatch() && line.y - next.y < 2.5 * line.size) {
                amounts = amountsRightOf(next, static_cast<std::size_t>(below.capturedEnd()));
            }
        }
        if (!amounts.empty()) {
            f.total = amounts.front();
            return;
        }
    }
}

void readParties(const std::vector<Line>& lines, const std::vector<Char>& chars, Fields& f) {
    const Parties markers = partyMarkers(lines, chars);
    static thread_local const QRegularExpression name(QStringLiteral("(?<![目务品称])名称"));
    static thread_local const QRegularExpression taxId(
        QStringLiteral("统一社会信用代码/?纳税人识别号|纳税人识别号|统一社会信用代码"));
    std::vector<Label> names;
    for (const Label& l : findLabels(lines, name)) {
        // The items' header names a column, not a party.
        if (!lines[l.line].text.contains(QStringLiteral("规格型号")) && !lines[l.line].text.contains(QStringLiteral("单价"))) {
            names.push_back(l);
        }
    }
    for (const auto& [party, label] : assign(lines, names, markers)) {
        QString& into = party == Party::Buyer ? f.buyerName : f.sellerName;
        if (into.isEmpty()) into = valueOf(lines, label);
    }
    for (const auto& [party, label] : assign(lines, findLabels(lines, taxId), markers)) {
        QString& into = party == Party::Buyer ? f.buyerTaxId : f.sellerTaxId;
        if (into.isEmpty()) into = QString::fromStdString(taxIdIn(valueOf(lines, label)));
    }
}

void readItems(const std::vector<Line>& lines, Fields& f) {
    static thread_local const QRegularExpression header(QStringLiteral("项目名称|货物或应税劳务"));
    static thread_local const QRegularExpression sums(QStringLiteral("合计|小计"));
    auto headers = findLabels(lines, header);
    if (headers.empty()) return;
    const Label h = headers.front();
    const Line& head = lines[h.line];
    const double size = head.size;
    double colX1 = std::numeric_limits<double>::max();
    for (std::size_t i = h.end; i < head.chars.size(); ++i) {
        if (apart(head, head.chars[i - 1], head.chars[i], 0.9)) {
            colX1 = head.chars[i].x0 - 0.3 * size;
            break;
        }
    }
    const double nameEnd = head.chars[h.end - 1].x1;
    auto row = totalRow(lines);
    const std::size_t last = row && row->line > h.line ? row->line : std::min(lines.size(), h.line + 40);
    QString first;
    int count = 0;
    bool inFirst = false;
    for (std::size_t l = h.line + 1; l < last; ++l) {
        const Line& line = lines[l];
        // The rows under the items end at the sums, whether or not 合计 was found.
        if (sums.match(line.text).hasMatch()) break;
        QString column;
        bool outside = false;
        bool cut = false;
        for (std::size_t i = 0; i < line.chars.size(); ++i) {
            const Char& c = line.chars[i];
            // A value a wide gap after the name and right of where the header's
            // own text ends is the next column's, even left of that column's
            // header (a 规格型号 "无" under a centred title).
            if (!column.isEmpty() && c.x0 > nameEnd && apart(line, line.chars[i - 1], c, 1.0)) cut = true;
            // The name is the table's first column: everything left of the next one.
            if (c.x0 < colX1 && !cut) {
                if (!column.isEmpty() && apart(line, line.chars[i - 1], c, 0.2) &&
                    (isLatin(line.chars[i - 1].c) || isLatin(c.c))) {
                    column += u' ';
                }
                column += c.c;
            } else {
                outside = true;
            }
        }
        if (column.isEmpty()) continue;
        // An item begins with its category (*信息技术服务*) or, without
        // one, on a line with figures in the other columns; anything else
        // continues the name above.
        const bool starts = column.startsWith(u'*') || (outside && !amountsIn(line.text.mid(0)).empty());
        if (starts) {
            ++count;
            inFirst = count == 1;
            if (inFirst) first = column;
        } else if (inFirst) {
            first += column;
        }
    }
    f.itemCount = count;
    f.itemName = first.trimmed();
}

void readIssuerAndRemark(const std::vector<Line>& lines, const std::vector<Char>& chars, Fields& f) {
    static thread_local const QRegularExpression issuer(QStringLiteral("开票人"));
    for (const Label& l : findLabels(lines, issuer)) {
        QString v = cutAtLabel(valueRightOf(lines[l.line], l.end, 6));
        if (!v.isEmpty()) {
            f.issuer = v;
            break;
        }
    }
    static thread_local const QRegularExpression remark(QStringLiteral("备注"));
    static thread_local const QRegularExpression otherRow(QStringLiteral("价税合计|开票人|收款人|复核|合计"));
    auto across = findLabels(lines, remark);
    if (!across.empty()) {
        f.remark = cutAtLabel(valueRightOf(lines[across.front().line], across.front().end));
        if (!f.remark.isEmpty()) return;
    }
    auto stacked = findStacked(chars, QStringLiteral("备注"));
    if (stacked.empty()) return;
    const Box label = stacked.front();
    const double size = label.y1 - label.y0 > 0 ? (label.x1 - label.x0) : 10;
    QStringList parts;
    for (const Line& line : lines) {
        if (line.y > label.y1 + 1.5 * size || line.y < label.y0 - 2 * size) continue;
        if (otherRow.match(line.text).hasMatch()) continue;
        for (std::size_t i = 0; i < line.chars.size(); ++i) {
            if (line.chars[i].x0 > label.x1 + 0.1 * size) {
                QString part = runFrom(line, i).trimmed();
                if (!part.isEmpty()) parts << part;
                break;
            }
        }
    }
    f.remark = parts.join(u' ');
}

Fields readPage(const TextLayer::Page& page) {
    Fields f;
    const std::vector<Line>& lines = page.lines;
    readAmounts(lines, f);
    readParties(lines, page.chars, f);
    readItems(lines, f);
    readIssuerAndRemark(lines, page.chars, f);
    return f;
}

void fill(std::string& into, const QString& from) {
    if (into.empty()) into = from.trimmed().toStdString();
}

}  // namespace

void readInvoiceFields(const TextLayer& text, QRMeta& meta) {
    const auto& pages = text.pages();
    for (std::size_t page = 0; page < std::min<std::size_t>(pages.size(), 2); ++page) {
        // The character search for side labels is quadratic: a page with
        // more text than any invoice has is read no further.
        if (pages[page].glyphs == 0 || pages[page].glyphs > 6000) continue;
        const Fields f = readPage(pages[page]);
        if (!meta.AmountExclTax) meta.AmountExclTax = f.exclTax;
        if (!meta.TaxAmount) meta.TaxAmount = f.tax;
        if (!meta.TotalAmount) meta.TotalAmount = f.total;
        fill(meta.SellerName, f.sellerName);
        fill(meta.SellerTaxId, f.sellerTaxId);
        fill(meta.BuyerName, f.buyerName);
        fill(meta.BuyerTaxId, f.buyerTaxId);
        fill(meta.ItemName, f.itemName);
        if (meta.ItemCount == 0) meta.ItemCount = f.itemCount;
        fill(meta.Issuer, f.issuer);
        fill(meta.Remark, f.remark);
    }
}

void readInvoiceFields(const std::vector<PdfGlyph>& glyphs, QRMeta& meta) { readInvoiceFields(TextLayer(glyphs), meta); }

void readInvoiceFieldsFromPdf(const std::string& path, QRMeta& meta) {
    readInvoiceFields(readPdfGlyphsFromFile(path, 2), meta);
}

}  // namespace xh
