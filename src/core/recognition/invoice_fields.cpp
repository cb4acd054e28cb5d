#include "recognition/invoice_fields.h"

#include <QRegularExpression>
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace xh {
namespace {

// One character of the text layer, folded to one form (full-width digits,
// brackets, colons and "￥" made plain, the "´" some producers write for "¥"
// made a yen sign), with its box.
struct Char {
    QChar c;
    double x0, x1, y, size;
};

struct Line {
    double y = 0;
    double size = 0;
    // The usual distance from one character to the next: some producers
    // place every character on its own, further apart than its size says.
    double pitch = 0;
    std::vector<Char> chars;  // left to right
    QString text;             // chars' c, one to one
};

struct Box {
    double x0, x1, y0, y1;  // y0 below y1
};

double em(const Char& c) { return std::max(c.size, 1.0); }

std::vector<Char> foldedChars(const std::vector<PdfGlyph>& glyphs) {
    std::vector<Char> out;
    for (const PdfGlyph& g : glyphs) {
        QString t = g.text;
        t.replace(QChar(0x00B4), QChar(0x00A5));
        t = t.normalized(QString::NormalizationForm_KC);
        if (t.isEmpty()) continue;
        const double step = g.width / t.size();
        for (qsizetype i = 0; i < t.size(); ++i) {
            if (t[i].isSpace()) continue;
            const double x0 = g.x + step * static_cast<double>(i);
            out.push_back({t[i], x0, x0 + step, g.y, g.size});
        }
    }
    return out;
}

// Characters on one baseline make a line; a character belongs to a line
// when its baseline is within a third of its size.
std::vector<Line> linesOf(std::vector<Char> chars) {
    std::stable_sort(chars.begin(), chars.end(), [](const Char& a, const Char& b) { return a.y > b.y; });
    std::vector<Line> lines;
    for (const Char& c : chars) {
        if (lines.empty() || std::fabs(lines.back().y - c.y) > 0.35 * std::max(em(c), lines.back().size)) {
            lines.push_back(Line{c.y, em(c), {}, {}});
        }
        lines.back().chars.push_back(c);
        lines.back().size = std::max(lines.back().size, em(c));
    }
    for (Line& line : lines) {
        std::stable_sort(line.chars.begin(), line.chars.end(), [](const Char& a, const Char& b) { return a.x0 < b.x0; });
        std::vector<double> steps;
        for (std::size_t i = 0; i < line.chars.size(); ++i) {
            line.text += line.chars[i].c;
            if (i > 0) {
                const double step = line.chars[i].x0 - line.chars[i - 1].x0;
                if (step > 0.3 * line.size) steps.push_back(step);
            }
        }
        line.pitch = line.size;
        if (!steps.empty()) {
            std::nth_element(steps.begin(), steps.begin() + steps.size() / 2, steps.end());
            line.pitch = std::clamp(steps[steps.size() / 2], 0.5 * line.size, 4 * line.size);
        }
    }
    return lines;
}

bool isLatin(QChar c) { return c.unicode() < 0x80 && c.isLetterOrNumber(); }

// Whether b stands apart from a by more than `ems` characters' room: more
// than the glyph's advance and that room, and more than the line's pitch
// allows for.
bool apart(const Line& line, const Char& a, const Char& b, double ems) {
    const double step = b.x0 - a.x0;
    return step > (a.x1 - a.x0) + ems * em(b) && step > (1 + ems) * line.pitch;
}

// Where a value stops: the next label of the same row.
const QRegularExpression& stopLabels() {
    static thread_local const QRegularExpression stops(QStringLiteral(
        "名称|纳税人识别号|统一社会信用代码|地址|电话|开户行|开户银行|银行账号|购买方|销售方|开票人|收款人|复核|备注|密码区"));
    return stops;
}

QString cutAtLabel(QString value) {
    auto match = stopLabels().match(value, 1);
    if (match.hasMatch()) value.truncate(match.capturedStart());
    while (!value.isEmpty() && (value.back() == u':' || value.back() == u' ')) value.chop(1);
    return value;
}

// The text from chars[from] on, until a gap wider than one and a half
// characters; a space stays where Latin letters or digits are set apart.
QString runFrom(const Line& line, std::size_t from, std::size_t* end = nullptr) {
    QString out;
    std::size_t i = from;
    for (; i < line.chars.size(); ++i) {
        const Char& c = line.chars[i];
        if (i > from) {
            const Char& prev = line.chars[i - 1];
            if (apart(line, prev, c, 1.5)) break;
            if (apart(line, prev, c, 0.2) && (isLatin(prev.c) || isLatin(c.c))) out += u' ';
        }
        out += c.c;
    }
    if (end) *end = i;
    return out;
}

// The value right of a label ending before chars[from]: colons skipped, and
// no further away than `reach` characters.
QString valueRightOf(const Line& line, std::size_t from, double reach = 14) {
    std::size_t i = from;
    while (i < line.chars.size() && line.chars[i].c == u':') ++i;
    if (i >= line.chars.size()) return {};
    const double labelEnd = from > 0 ? line.chars[from - 1].x1 : line.chars[i].x0;
    if (line.chars[i].x0 - labelEnd > reach * std::max(em(line.chars[i]), line.pitch)) return {};
    return runFrom(line, i).trimmed();
}

// The value under a label: on the next line down, starting near the label's left edge.
QString valueBelow(const std::vector<Line>& lines, std::size_t lineIndex, double labelX0, double size) {
    for (std::size_t j = lineIndex + 1; j < lines.size(); ++j) {
        const Line& below = lines[j];
        if (lines[lineIndex].y - below.y > 2.5 * size) break;
        for (std::size_t i = 0; i < below.chars.size(); ++i) {
            const double x = below.chars[i].x0;
            if (x >= labelX0 - size && x <= labelX0 + 4 * size) return runFrom(below, i).trimmed();
        }
    }
    return {};
}

// A label found in a line: the line and its first and past-last character.
struct Label {
    std::size_t line;
    std::size_t begin, end;
};

std::vector<Label> findLabels(const std::vector<Line>& lines, const QRegularExpression& pattern) {
    std::vector<Label> out;
    for (std::size_t l = 0; l < lines.size(); ++l) {
        for (auto it = pattern.globalMatch(lines[l].text); it.hasNext();) {
            auto m = it.next();
            out.push_back({l, static_cast<std::size_t>(m.capturedStart()), static_cast<std::size_t>(m.capturedEnd())});
        }
    }
    return out;
}

Box boxOf(const Line& line, std::size_t begin, std::size_t end) {
    Box b{line.chars[begin].x0, line.chars[end - 1].x1, line.y, line.y + line.size};
    return b;
}

// A word printed top to bottom, one character under the other, as the
// boxes' side labels are (购买方, 销售方信息, 备注).
std::vector<Box> findStacked(const std::vector<Char>& chars, const QString& word) {
    std::vector<Box> out;
    // Each start looks at every character: a page full of the first one
    // (no invoice has more than a few) is not searched past this many.
    int starts = 0;
    for (const Char& first : chars) {
        if (first.c != word[0]) continue;
        if (++starts > 64) break;
        const Char* prev = &first;
        Box box{first.x0, first.x1, first.y, first.y + em(first)};
        bool whole = true;
        for (qsizetype k = 1; k < word.size() && whole; ++k) {
            const Char* next = nullptr;
            for (const Char& c : chars) {
                const double drop = prev->y - c.y;
                if (c.c == word[k] && std::fabs(c.x0 - prev->x0) < 0.6 * em(*prev) && drop > 0.5 * em(*prev) &&
                    drop < 6 * em(*prev) && (!next || c.y > next->y)) {
                    next = &c;
                }
            }
            if (!next) whole = false;
            else {
                box.x0 = std::min(box.x0, next->x0);
                box.x1 = std::max(box.x1, next->x1);
                box.y0 = next->y;
                prev = next;
            }
        }
        if (whole) out.push_back(box);
        if (out.size() > 16) break;
    }
    return out;
}

double distance(double x, double y, const Box& b) {
    const double dx = std::max({0.0, b.x0 - x, x - b.x1});
    const double dy = std::max({0.0, b.y0 - y, y - b.y1});
    return std::hypot(dx, dy);
}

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
        for (std::size_t i = 0; i < line.chars.size(); ++i) {
            const Char& c = line.chars[i];
            // The name is the table's first column: everything left of the next one.
            if (c.x0 < colX1) {
                if (!column.isEmpty() && apart(line, line.chars[i - 1], c, 0.2) &&
                    (isLatin(line.chars[i - 1].c) || isLatin(c.c))) {
                    column += u' ';
                }
                column += c.c;
            } else if (c.x0 >= colX1) {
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

Fields readPage(const std::vector<Char>& chars) {
    Fields f;
    const std::vector<Line> lines = linesOf(chars);
    readAmounts(lines, f);
    readParties(lines, chars, f);
    readItems(lines, f);
    readIssuerAndRemark(lines, chars, f);
    return f;
}

void fill(std::string& into, const QString& from) {
    if (into.empty()) into = from.trimmed().toStdString();
}

}  // namespace

void readInvoiceFields(const std::vector<PdfGlyph>& glyphs, QRMeta& meta) {
    int pages = 0;
    for (const PdfGlyph& g : glyphs) pages = std::max(pages, g.page + 1);
    for (int page = 0; page < std::min(pages, 2); ++page) {
        std::vector<PdfGlyph> own;
        for (const PdfGlyph& g : glyphs) {
            if (g.page == page) own.push_back(g);
        }
        // The character search for side labels is quadratic: a page with
        // more text than any invoice has is read no further.
        if (own.size() > 6000) continue;
        const Fields f = readPage(foldedChars(own));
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

void readInvoiceFieldsFromPdf(const std::string& path, QRMeta& meta) {
    readInvoiceFields(readPdfGlyphsFromFile(path, 2), meta);
}

}  // namespace xh
