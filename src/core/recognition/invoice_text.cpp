#include "recognition/invoice_text.h"

#include <QRegularExpression>
#include <QString>
#include <cmath>
#include <set>

#include "base/invoice_types.h"

namespace xh {
namespace {

// One form for every way producers write the same thing: compatibility forms
// folded (full-width digits, brackets and colons, "￥", and the Kangxi
// radicals some fonts map their ideographs to, 子 read back as "⼦"), the
// "´" some producers emit for "¥" made a yen sign, and spaces and tabs
// dropped, since labels come spaced out; between two digits one space stays,
// so that two numbers side by side do not run together (digit groups are
// joined where a label says what follows). Line breaks stay too.
QString normalized(std::string_view text) {
    QString s = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    s.replace(QChar(0x00B4), QChar(0x00A5));
    s = s.normalized(QString::NormalizationForm_KC);
    QString out;
    out.reserve(s.size());
    for (qsizetype i = 0; i < s.size(); ++i) {
        const QChar c = s[i];
        if (c == u'\n' || c == u'\r') {
            if (!out.endsWith(u'\n')) out += u'\n';
        } else if (!c.isSpace()) {
            out += c;
        } else if (!out.isEmpty() && out.back().isDigit() && !out.endsWith(u' ')) {
            qsizetype next = i + 1;
            while (next < s.size() && s[next].isSpace() && s[next] != u'\n' && s[next] != u'\r') ++next;
            if (next < s.size() && s[next].isDigit()) out += u' ';
        }
    }
    return out;
}

// A run of exactly `count` digits, written together or in spaced groups.
QString digitsPattern(int count) {
    return QStringLiteral("(\\d{%1}|(?:\\d ?){%2}\\d)(?! ?\\d)").arg(count).arg(count - 1);
}

QString withoutSpaces(QString digits) { return digits.remove(u' '); }

// The first capture of `pattern` in `text`, or empty.
QString first(const QString& text, const QRegularExpression& pattern) {
    auto match = pattern.match(text);
    return match.hasMatch() ? match.captured(1) : QString();
}

// A date written 2025年6月5日 or 2025-06-05, as YYYY-MM-DD; empty when it
// is no calendar date.
std::string dateOf(const QRegularExpressionMatch& match) {
    int year = match.captured(1).toInt(), month = match.captured(2).toInt(), day = match.captured(3).toInt();
    if (year < 1900 || month < 1 || month > 12 || day < 1 || day > 31) return {};
    return QString::asprintf("%04d-%02d-%02d", year, month, day).toStdString();
}

// The amount after a label: a yen sign or not, a minus for a red-letter
// invoice, digits with thousands separators, and always two decimals.
thread_local const QRegularExpression kAmountAfter(QStringLiteral("^[^\\d\\n-]{0,12}\\n?[^\\d\\n-]{0,4}(-?\\d{1,3}(?:,\\d{3})+\\.\\d{2}|-?\\d+\\.\\d{2})(?!\\d)"));

std::optional<double> amountAfter(const QString& text, qsizetype from) {
    auto match = kAmountAfter.match(text.mid(from));
    if (!match.hasMatch()) return std::nullopt;
    bool ok = false;
    double value = match.captured(1).remove(u',').toDouble(&ok);
    if (!ok || !std::isfinite(value)) return std::nullopt;
    return value;
}

// The amount in words, as 价税合计 prints it (肆佰壹拾贰圆整, 壹仟贰佰叁拾肆圆伍角陆分,
// 负 for a red-letter invoice), in cents; nothing when the words do not
// make an amount.
std::optional<long long> centsInWords(const QString& words) {
    static const QString digits = QStringLiteral("零壹贰叁肆伍陆柒捌玖");
    long long total = 0, section = 0, digit = 0, cents = 0;
    bool negative = false, yuan = false, any = false;
    for (QChar c : words) {
        if (int d = digits.indexOf(c); d >= 0) {
            digit = d;
            any = true;
        } else if (c == u'拾' || c == u'佰' || c == u'仟') {
            const long long unit = c == u'拾' ? 10 : c == u'佰' ? 100 : 1000;
            // 拾 alone at the start reads as 壹拾.
            section += (digit == 0 && c == u'拾' && section == 0 ? 1 : digit) * unit;
            digit = 0;
            any = true;
        } else if (c == u'万') {
            total += (section + digit) * 10'000;
            section = digit = 0;
        } else if (c == u'亿') {
            total = (total + section + digit) * 100'000'000;
            section = digit = 0;
        } else if (c == u'圆' || c == u'元') {
            total += section + digit;
            section = digit = 0;
            yuan = true;
        } else if (c == u'角') {
            cents += digit * 10;
            digit = 0;
        } else if (c == u'分') {
            cents += digit;
            digit = 0;
        } else if (c == u'负') {
            negative = true;
        }
        if (total > 1'000'000'000'000LL) return std::nullopt;
    }
    if (!any || (!yuan && cents == 0)) return std::nullopt;
    const long long value = total * 100 + cents;
    return negative ? -value : value;
}

// The total: the amount in words (which a person trusts over any digits
// near it, as text layers list the digits in no reliable order), else the
// digits after "（小写）" (or "(小写)"), else after "价税合计" and the words.
// A line item's amount has none of these before it.
std::optional<double> totalOf(const QString& text) {
    static thread_local const QRegularExpression words(
        QStringLiteral("负?[零壹贰叁肆伍陆柒捌玖拾佰仟万亿]+[圆元](?:[零壹贰叁肆伍陆柒捌玖][角分]?)*[整正]?"));
    const qsizetype labelled = text.indexOf(QStringLiteral("价税合计"));
    auto inWords = words.match(text, labelled < 0 ? 0 : labelled);
    if (!inWords.hasMatch() && labelled > 0) inWords = words.match(text);
    if (inWords.hasMatch()) {
        if (auto cents = centsInWords(inWords.captured(0))) return *cents / 100.0;
    }
    static thread_local const QRegularExpression smallWritten(QStringLiteral("\\(小写\\)[:]?"));
    for (auto it = smallWritten.globalMatch(text); it.hasNext();) {
        auto match = it.next();
        if (auto value = amountAfter(text, match.capturedEnd())) return value;
    }
    static thread_local const QRegularExpression total(QStringLiteral("价税合计(?:\\(大写\\))?[:]?[零壹贰叁肆伍陆柒捌玖拾佰仟万亿圆元角分整正负⊗]*"));
    for (auto it = total.globalMatch(text); it.hasNext();) {
        auto match = it.next();
        if (auto value = amountAfter(text, match.capturedEnd())) return value;
    }
    return std::nullopt;
}

std::string typeOf(const QString& text) { return invoiceTypeFromTitle(text.toStdString()); }

// A run of exactly `digits` digits, as the only value of its kind in the
// text, or empty.
std::string onlyRun(const QString& text, int digits) {
    QRegularExpression run(QStringLiteral("(?<!\\d)\\d{%1}(?!\\d)").arg(digits));
    std::set<QString> values;
    for (auto it = run.globalMatch(text); it.hasNext();) values.insert(it.next().captured(0));
    return values.size() == 1 ? values.begin()->toStdString() : std::string();
}

}  // namespace

std::optional<QRMeta> parseInvoiceText(std::string_view raw) {
    const QString text = normalized(raw);
    QRMeta meta;
    meta.Source = "text";

    // A value right after its label: digits run together first, then the
    // same count in spaced groups (the check code is printed 5 by 5).
    auto labelled = [&](const QString& label, std::initializer_list<int> counts) {
        for (bool spaced : {false, true}) {
            for (int count : counts) {
                QRegularExpression value(label + QStringLiteral("[:]?\\n?") +
                                         (spaced ? digitsPattern(count) : QStringLiteral("(\\d{%1})(?!\\d)").arg(count)));
                if (QString found = first(text, value); !found.isEmpty()) return withoutSpaces(found).toStdString();
            }
        }
        return std::string();
    };
    meta.InvoiceNumber = labelled(QStringLiteral("发票号码"), {20, 8});
    meta.InvoiceCode = labelled(QStringLiteral("发票代码"), {12, 10});
    meta.InvoiceCheckCode = labelled(QStringLiteral("校验码"), {20});
    // Without a label, a lone 20-digit run is a 数电 invoice's number; on
    // an old-style invoice (one with a 校验码) it would be the check code.
    if (meta.InvoiceNumber.empty() && !text.contains(QStringLiteral("校验码"))) meta.InvoiceNumber = onlyRun(text, 20);

    static thread_local const QRegularExpression labelledDate(
        QStringLiteral("开票日期[:]?\\n?(\\d{4})(?:年|-)(\\d{1,2})(?:月|-)(\\d{1,2})日?"));
    static thread_local const QRegularExpression anyDate(QStringLiteral("(\\d{4})\\n?年\\n?(\\d{1,2})\\n?月\\n?(\\d{1,2})\\n?日"));
    auto dated = labelledDate.match(text);
    if (dated.hasMatch()) meta.InvoiceDate = dateOf(dated);
    if (meta.InvoiceDate.empty()) {
        std::set<std::string> dates;
        for (auto it = anyDate.globalMatch(text); it.hasNext();) {
            std::string date = dateOf(it.next());
            if (!date.empty()) dates.insert(date);
        }
        if (dates.size() == 1) meta.InvoiceDate = *dates.begin();
    }

    auto total = totalOf(text);
    if (total) meta.InvoiceAmount = *total;
    meta.InvoiceType = typeOf(text);

    if (meta.InvoiceNumber.empty() && (meta.InvoiceDate.empty() || !total)) return std::nullopt;
    return meta;
}

}  // namespace xh
