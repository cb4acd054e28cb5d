#pragma once
// The text layer as the field reader sees it: characters folded to one form
// with their boxes, gathered into lines; labels found in the lines, values
// right of or under them, words printed top to bottom.
#include <QChar>
#include <QRegularExpression>
#include <QString>
#include <cstddef>
#include <vector>

#include "recognition/pdf_text_runs.h"

namespace xh::fieldtext {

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

// A label found in a line: the line and its first and past-last character.
struct Label {
    std::size_t line;
    std::size_t begin, end;
};

double em(const Char& c);
bool isLatin(QChar c);
std::vector<Char> foldedChars(const std::vector<PdfGlyph>& glyphs);
// Characters on one baseline make a line; a character belongs to a line
// when its baseline is within a third of its size.
std::vector<Line> linesOf(std::vector<Char> chars);
// Whether b stands apart from a by more than `ems` characters' room.
bool apart(const Line& line, const Char& a, const Char& b, double ems);
// A value cut where the next label of its row begins.
QString cutAtLabel(QString value);
// The text from chars[from] on, until a gap wider than one and a half characters.
QString runFrom(const Line& line, std::size_t from, std::size_t* end = nullptr);
// The value right of a label ending before chars[from], no further away than `reach` characters.
QString valueRightOf(const Line& line, std::size_t from, double reach = 14);
// The value under a label: on the next line down, starting near the label's left edge.
QString valueBelow(const std::vector<Line>& lines, std::size_t lineIndex, double labelX0, double size);
std::vector<Label> findLabels(const std::vector<Line>& lines, const QRegularExpression& pattern);
Box boxOf(const Line& line, std::size_t begin, std::size_t end);
// A word printed top to bottom, one character under the other (购买方, 销售方信息, 备注).
std::vector<Box> findStacked(const std::vector<Char>& chars, const QString& word);
double distance(double x, double y, const Box& b);

}  // namespace xh::fieldtext
