#include "recognition/qr_text.h"

#include <charconv>
#include <cmath>
#include <optional>
#include <vector>

#include "base/text.h"

namespace xh {
namespace {

bool allDigits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

bool isDigits(std::string_view s, std::size_t count) { return s.size() == count && allDigits(s); }

bool allHex(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s) {
        bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex) return false;
    }
    return true;
}

// A plain decimal ("57", "124.8", "-50.00"): digits, at most one point, an
// optional minus sign. Exponents, "NaN", "Inf" and thousands separators are
// not amounts an invoice code writes.
std::optional<double> decimalAmount(std::string_view field) {
    std::string_view digits = field;
    if (!digits.empty() && digits.front() == '-') digits.remove_prefix(1);
    auto point = digits.find('.');
    std::string_view whole = digits.substr(0, point);
    std::string_view fraction = point == std::string_view::npos ? std::string_view() : digits.substr(point + 1);
    if (!allDigits(whole) || (point != std::string_view::npos && !allDigits(fraction))) return std::nullopt;
    double value = 0;
    auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value, std::chars_format::fixed);
    if (ec != std::errc() || end != field.data() + field.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

bool isLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// "YYYYMMDD" of a day that exists, between 1990 and 2099, as "YYYY-MM-DD".
std::optional<std::string> realDate(std::string_view field) {
    if (!isDigits(field, 8)) return std::nullopt;
    int year = std::stoi(std::string(field.substr(0, 4)));
    int month = std::stoi(std::string(field.substr(4, 2)));
    int day = std::stoi(std::string(field.substr(6, 2)));
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (year < 1990 || year > 2099 || month < 1 || month > 12 || day < 1) return std::nullopt;
    int last = kDays[month - 1] + (month == 2 && isLeapYear(year) ? 1 : 0);
    if (day > last) return std::nullopt;
    return std::string(field.substr(0, 4)) + "-" + std::string(field.substr(4, 2)) + "-" + std::string(field.substr(6, 2));
}

std::vector<std::string> splitFields(const std::string& raw) {
    std::vector<std::string> fields;
    for (std::size_t start = 0;;) {
        std::size_t comma = raw.find(',', start);
        fields.push_back(trimUnicodeSpace(std::string_view(raw).substr(start, comma - start)));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return fields;
}

Error notInvoiceQR(const std::string& reason) { return Error{"不是发票二维码: " + reason}; }

// Amount and date at the given places, checked; the record keeps the
// amount by what the layout says it is.
std::optional<Error> readAmountAndDate(QRMeta& meta, const std::string& amountField, const std::string& dateField) {
    auto amount = decimalAmount(amountField);
    if (!amount) return notInvoiceQR("金额“" + amountField + "”不是数字");
    auto date = realDate(dateField);
    if (!date) return notInvoiceQR("开票日期“" + dateField + "”不是有效日期");
    meta.InvoiceAmount = *amount;
    meta.InvoiceDate = *date;
    return std::nullopt;
}

}  // namespace

// Layouts, told apart by what their fields are:
//   old-style VAT  01,type,code(10|12),number(8),金额,YYYYMMDD,check code,crc[,]
//   数电           01,type,,number(20),价税合计,YYYYMMDD,,crc[,]
//   railway pilot  01,10,number(20),金额,YYYYMMDD,check(hex)
// The first field is the layout's version, always two digits.
Result<QRMeta> parseInvoiceQRText(std::string_view text) {
    std::string raw = trimUnicodeSpace(text);
    if (raw.empty()) return Error{"二维码文本为空"};

    std::vector<std::string> fields = splitFields(raw);
    if (fields.size() > 6 && fields.back().empty()) fields.pop_back();  // the trailing comma some issuers write
    if (fields.size() < 6) {
        return Error{"发票二维码字段数量不足，需要至少6个字段，当前" + std::to_string(fields.size()) + "个"};
    }
    if (!isDigits(fields[0], 2)) return notInvoiceQR("首个字段“" + fields[0] + "”不是版本号");
    if (!isDigits(fields[1], 2)) return notInvoiceQR("发票种类代码“" + fields[1] + "”不是两位数字");

    QRMeta meta;
    meta.QrRawText = raw;
    meta.Source = "qr";

    if (fields.size() == 6 && isDigits(fields[2], 20)) {
        // The railway e-ticket pilot: no code field, a short hex check.
        if (!allHex(fields[5])) return notInvoiceQR("校验字段“" + fields[5] + "”不是十六进制");
        if (auto error = readAmountAndDate(meta, fields[3], fields[4])) return *error;
        meta.InvoiceType = "51";
        meta.InvoiceNumber = fields[2];
        meta.AmountExclTax = meta.InvoiceAmount;
        meta.KindOverride = InvoiceKind::Railway;
        return meta;
    }

    const std::string& code = fields[2];
    const std::string& number = fields[3];
    if (!code.empty() && !isDigits(code, 10) && !isDigits(code, 12)) {
        return notInvoiceQR("发票代码“" + code + "”应为10位或12位数字");
    }
    if (!isDigits(number, 8) && !isDigits(number, 20)) {
        return notInvoiceQR("发票号码“" + number + "”应为8位或20位数字");
    }
    // An 8-digit number is unique only together with its code.
    if (code.empty() && number.size() == 8) return notInvoiceQR("8位发票号码缺少发票代码");
    if (auto error = readAmountAndDate(meta, fields[4], fields[5])) return *error;
    meta.InvoiceType = fields[1];
    meta.InvoiceCode = code;
    meta.InvoiceNumber = number;
    if (fields.size() >= 7) meta.InvoiceCheckCode = fields[6];
    if (code.empty()) {
        meta.TotalAmount = meta.InvoiceAmount;    // 数电: 价税合计
    } else {
        meta.AmountExclTax = meta.InvoiceAmount;  // old-style: 金额 before tax
    }
    return meta;
}

std::string normalizeQRDate(std::string_view date) {
    std::string trimmed = trimUnicodeSpace(date);
    if (trimmed.find('-') != std::string::npos) return trimmed;
    auto starts = codePointStarts(trimmed);
    if (starts.size() != 9) return trimmed;  // eight characters plus the end
    auto chars = [&](int from, int to) { return trimmed.substr(starts[from], starts[to] - starts[from]); };
    return chars(0, 4) + "-" + chars(4, 6) + "-" + chars(6, 8);
}

}  // namespace xh
