#include "recognition/invoice_text_layout.h"

#include <algorithm>
#include <cmath>

namespace xh::fieldtext {
namespace {

// Where a value stops: the next label of the same row.
const QRegularExpression& stopLabels() {
    static thread_local const QRegularExpression stops(QStringLiteral(
        "名称|纳税人识别号|统一社会信用代码|地址|电话|开户行|开户银行|银行账号|购买方|销售方|开票人|收款人|复核|备注|密码区"));
    return stops;
}

}  // namespace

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
// when its baseline is within a third of its size of the line's mean baseline.
std::vector<Line> linesOf(std::vector<Char> chars) {
    std::stable_sort(chars.begin(), chars.end(), [](const Char& a, const Char& b) { return a.y > b.y; });
    std::vector<Line> lines;
    for (const Char& c : chars) {
        if (lines.empty() || std::fabs(lines.back().y - c.y) > 0.35 * std::max(em(c), lines.back().size)) {
            lines.push_back(Line{c.y, em(c), {}, {}, {}});
        }
        // The baseline a line is compared with is its characters' mean, not
        // its first one's: a side label's character printed a little above
        // the row would otherwise split the row's label from its value.
        Line& line = lines.back();
        line.chars.push_back(c);
        line.y += (c.y - line.y) / static_cast<double>(line.chars.size());
        line.size = std::max(line.size, em(c));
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

QString cutAtLabel(QString value) {
    auto match = stopLabels().match(value, 1);
    if (match.hasMatch()) value.truncate(match.capturedStart());
    while (!value.isEmpty() && (value.back() == u':' || value.back() == u' ')) value.chop(1);
    return value;
}

// The text from chars[from] on, until a gap wider than one and a half
// characters; a space stays where Latin letters or digits are set apart.
QString runFrom(const Line& line, std::size_t from, std::size_t* end) {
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
QString valueRightOf(const Line& line, std::size_t from, double reach) {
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

}  // namespace xh::fieldtext
