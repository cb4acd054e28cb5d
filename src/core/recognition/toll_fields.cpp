#include "recognition/toll_fields.h"

#include <QRegularExpression>
#include <QString>

#include "recognition/invoice_text_layout.h"

namespace xh {
namespace {

// A plate: the province's character, the issuing office's letter, then five
// letters or digits (six on new-energy vehicles), a "·" or a space allowed
// after the letter.
const QString kPlate = QStringLiteral(
    "([京津沪渝冀豫云辽黑湘皖鲁新苏浙赣鄂桂甘晋蒙陕吉闽贵粤青藏川宁琼][A-Z][·・ ]?[A-Z0-9]{4,5}[A-Z0-9挂学]{1})(?![A-Z0-9])");
// A day written 20240301, 2024-03-01, 2024/03/01, 2024.03.01 or 2024年03月01日.
const QString kDay = QStringLiteral("(\\d{4})[-/.年]?(\\d{1,2})[-/.月]?(\\d{1,2})日?(?!\\d)");
const QString kDate = QStringLiteral("(?<!\\d)") + kDay;
// Vehicle types as the toll invoices print them: 客车 / 货车 / 专项作业车 with or without a class.
const QString kVehicle = QStringLiteral("((?:[一二三四五六]型)?(?:客车|货车|专项作业车)(?:[一二三四五六]型)?)");

std::string dateOf(const QRegularExpressionMatch& m, int first) {
    const int year = m.captured(first).toInt(), month = m.captured(first + 1).toInt(), day = m.captured(first + 2).toInt();
    if (year < 1990 || year > 2099 || month < 1 || month > 12 || day < 1 || day > 31) return {};
    return QString::asprintf("%04d-%02d-%02d", year, month, day).toStdString();
}

void fill(std::string& into, const QString& value) {
    if (into.empty() && !value.isEmpty()) into = value.toStdString();
}

std::string plateOf(QString plate) {
    plate.remove(QRegularExpression(QStringLiteral("[·・ ]")));
    return plate.toStdString();
}

void readLabelled(const QString& text, QRMeta& meta) {
    static thread_local const QRegularExpression plate(QStringLiteral("车牌号(?:码)?[:：]?\\s*") + kPlate);
    static thread_local const QRegularExpression vehicle(QStringLiteral("车辆类型[:：]?\\s*") + kVehicle);
    static thread_local const QRegularExpression from(QStringLiteral("通行日期起[:：]?\\s*") + kDay);
    static thread_local const QRegularExpression to(QStringLiteral("通行日期止[:：]?\\s*") + kDay);
    if (auto m = plate.match(text); m.hasMatch() && meta.Plate.empty()) meta.Plate = plateOf(m.captured(1));
    if (auto m = vehicle.match(text); m.hasMatch()) fill(meta.VehicleType, m.captured(1));
    if (auto m = from.match(text); m.hasMatch() && meta.TravelDate.empty()) meta.TravelDate = dateOf(m, 1);
    if (auto m = to.match(text); m.hasMatch() && meta.TravelEndDate.empty()) meta.TravelEndDate = dateOf(m, 1);
}

// The items' row of an older toll invoice: plate, type, first and last day of travel.
void readRow(const QString& text, QRMeta& meta) {
    static thread_local const QRegularExpression plate(kPlate);
    static thread_local const QRegularExpression vehicle(kVehicle);
    static thread_local const QRegularExpression date(kDate);
    for (const QString& line : text.split(u'\n')) {
        auto p = plate.match(line);
        if (!p.hasMatch()) continue;
        if (meta.Plate.empty()) meta.Plate = plateOf(p.captured(1));
        const qsizetype after = p.capturedEnd();
        if (auto v = vehicle.match(line, after); v.hasMatch()) fill(meta.VehicleType, v.captured(1));
        std::vector<std::string> days;
        for (auto it = date.globalMatch(line, after); it.hasNext() && days.size() < 2;) {
            std::string day = dateOf(it.next(), 1);
            if (!day.empty()) days.push_back(day);
        }
        if (!days.empty() && meta.TravelDate.empty()) meta.TravelDate = days[0];
        if (days.size() == 2 && meta.TravelEndDate.empty()) meta.TravelEndDate = days[1];
        return;
    }
}

}  // namespace

void completeTollFields(std::string_view raw, QRMeta& meta) {
    const QString text = QString::fromUtf8(raw.data(), static_cast<qsizetype>(raw.size()))
                             .normalized(QString::NormalizationForm_KC);
    readLabelled(text, meta);
    readRow(text, meta);
}

void completeTollFields(const std::vector<PdfGlyph>& glyphs, QRMeta& meta) {
    using namespace fieldtext;
    std::vector<PdfGlyph> first;
    for (const PdfGlyph& g : glyphs) {
        if (g.page == 0) first.push_back(g);
    }
    if (first.size() > 6000) return;
    QString text;
    for (const Line& line : linesOf(foldedChars(first))) {
        // Runs a wide gap apart are separate values: the columns of the row.
        for (std::size_t i = 0; i < line.chars.size();) {
            std::size_t end = i;
            text += runFrom(line, i, &end) + u' ';
            i = std::max(end, i + 1);
        }
        text += u'\n';
    }
    completeTollFields(text.toStdString(), meta);
}

void settleToll(QRMeta& meta, const std::function<std::vector<PdfGlyph>()>& pageGlyphs) {
    if (!meta.Error.empty()) return;
    markToll(meta);
    if (meta.kind() != InvoiceKind::Toll) return;
    completeTollFields(meta.Remark, meta);
    if (pageGlyphs && (meta.Plate.empty() || meta.TravelDate.empty())) {
        completeTollFields(pageGlyphs(), meta);
    }
}

}  // namespace xh
