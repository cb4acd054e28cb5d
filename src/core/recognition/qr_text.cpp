#include "recognition/qr_text.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <vector>

#include "base/text.h"

namespace xh {

QRMeta QRMeta::failure(std::string message) {
    QRMeta meta;
    meta.Error = std::move(message);
    return meta;
}

Json toJson(const QRMeta& meta) {
    Json out = Json::object();
    out["invoiceType"] = meta.InvoiceType;
    out["invoiceCode"] = meta.InvoiceCode;
    out["invoiceNumber"] = meta.InvoiceNumber;
    out["invoiceDate"] = meta.InvoiceDate;
    out["invoiceAmount"] = meta.InvoiceAmount;
    out["invoiceCheckCode"] = meta.InvoiceCheckCode;
    out["qrRawText"] = meta.QrRawText;
    if (!meta.Source.empty()) out["source"] = meta.Source;
    if (!meta.QrError.empty()) out["qrError"] = meta.QrError;
    if (!meta.Error.empty()) out["error"] = meta.Error;
    return out;
}

namespace {

// A decimal floating-point number filling the whole field; non-finite
// values ("NaN", "Inf", "1e999") count as unparseable, since they cannot
// travel as JSON numbers.
double parseAmount(std::string_view field) {
    if (field.empty()) return 0;
    std::string_view digits = field;
    if (digits.front() == '+') {  // from_chars takes only a minus sign
        digits.remove_prefix(1);
        if (digits.empty() || digits.front() == '+' || digits.front() == '-') return 0;
    }
    double value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, std::chars_format::general);
    if (ec != std::errc() || end != digits.data() + digits.size() || !std::isfinite(value)) return 0;
    return value;
}

}  // namespace

Result<QRMeta> parseInvoiceQRText(std::string_view text) {
    std::string raw = trimUnicodeSpace(text);
    if (raw.empty()) return Error{"二维码文本为空"};

    std::vector<std::string> fields;
    for (std::size_t start = 0;;) {
        std::size_t comma = raw.find(',', start);
        fields.push_back(trimUnicodeSpace(std::string_view(raw).substr(start, comma - start)));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    if (fields.size() < 6) {
        return Error{"发票二维码字段数量不足，需要至少6个字段，当前" + std::to_string(fields.size()) + "个"};
    }

    QRMeta meta;
    meta.QrRawText = std::move(raw);
    meta.Source = "qr";
    meta.InvoiceType = fields[1];
    meta.InvoiceCode = fields[2];
    meta.InvoiceNumber = fields[3];
    meta.InvoiceAmount = parseAmount(fields[4]);
    if (!fields[5].empty()) meta.InvoiceDate = normalizeQRDate(fields[5]);
    if (fields.size() >= 7) meta.InvoiceCheckCode = fields[6];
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

namespace {

struct InvoiceType {
    std::string_view code;
    std::string_view name;  // empty: the code itself is shown
};

constexpr InvoiceType kInvoiceTypes[] = {
    {"01", "增值税专用发票"},
    {"03", ""},
    {"04", "增值税普通发票"},
    {"08", ""},
    {"10", "增值税电子普通发票"},
    {"11", "增值税普通发票(卷式)"},
    {"14", "增值税电子专用发票"},
    {"31", "电子发票(增值税专用发票)"},
    {"32", "电子发票(普通发票)"},
    {"41", "通行费电子普通发票(卷式)"},
};

constexpr std::string_view kSpecialInvoiceTypes[] = {"01", "03", "08", "31"};

}  // namespace

std::string invoiceTypeName(std::string_view code) {
    for (const auto& type : kInvoiceTypes) {
        if (type.code == code && !type.name.empty()) return std::string(type.name);
    }
    return std::string(code);
}

bool isSpecialInvoiceType(std::string_view code) {
    std::string trimmed = trimUnicodeSpace(code);
    for (auto special : kSpecialInvoiceTypes) {
        if (trimmed == special) return true;
    }
    return false;
}

}  // namespace xh
