#include "ofd/invoice_values.h"

#include <QByteArray>
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <vector>

namespace xh::ofd {
namespace {

constexpr int kMaxTokens = 500'000;

// One producer writes its tag file with an empty namespace prefix
// (<:eInvoice xmlns:="">), which is not well-formed; dropping the stray colons
// makes it readable. A raw "<" occurs only in markup, so text is untouched.
QByteArray repairedXml(std::string_view xml) {
    QByteArray bytes(xml.data(), qsizetype(xml.size()));
    if (!bytes.contains("<:") && !bytes.contains("</:")) return bytes;
    bytes.replace("</:", "</");
    bytes.replace("<:", "<");
    bytes.replace(" xmlns:=", " xmlns=");
    return bytes;
}

}  // namespace

std::string digitsOf(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c >= '0' && c <= '9') out += c;
    }
    return out;
}

bool allDigits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string normaliseInvoiceDate(std::string_view text) {
    std::vector<std::string> numbers;
    std::string current;
    auto flush = [&] {
        if (!current.empty()) numbers.push_back(current);
        current.clear();
    };
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            current += c;
        } else {
            flush();
        }
    }
    flush();
    int year = 0, month = 0, day = 0;
    auto number = [](const std::string& s) { return s.size() > 4 ? -1 : std::stoi(s); };
    if (!numbers.empty() && numbers[0].size() == 8) {
        year = std::stoi(numbers[0].substr(0, 4));
        month = std::stoi(numbers[0].substr(4, 2));
        day = std::stoi(numbers[0].substr(6, 2));
    } else if (numbers.size() >= 3 && numbers[0].size() == 4 && numbers[1].size() <= 2 && numbers[2].size() <= 2) {
        year = number(numbers[0]);
        month = number(numbers[1]);
        day = number(numbers[2]);
    } else {
        return {};
    }
    if (year < 1900 || year > 2999 || month < 1 || month > 12 || day < 1 || day > 31) return {};
    char out[16];
    std::snprintf(out, sizeof out, "%04d-%02d-%02d", year, month, day);
    return out;
}

std::string normaliseInvoiceAmount(std::string_view text) {
    std::string kept;
    for (char c : text) {
        if ((c >= '0' && c <= '9') || c == '.' || c == '-') kept += c;
    }
    // A minus counts only in front; a second point or an inner minus means
    // this is not one amount (a date, a range).
    bool negative = !kept.empty() && kept[0] == '-';
    std::string body = negative ? kept.substr(1) : kept;
    if (body.empty() || body.find('-') != std::string::npos || std::count(body.begin(), body.end(), '.') > 1)
        return {};
    auto point = body.find('.');
    std::string whole = body.substr(0, point);
    std::string fraction = point == std::string::npos ? "" : body.substr(point + 1);
    if (whole.empty()) whole.push_back('0');
    if (!allDigits(whole) || (!fraction.empty() && !allDigits(fraction))) return {};
    if (fraction.size() > 2) {
        // Invoices state cents; further digits are zeros from a wider format.
        if (fraction.find_first_not_of('0', 2) != std::string::npos) return {};
        fraction.resize(2);
    }
    fraction.append(2 - fraction.size(), '0');
    whole.erase(0, std::min(whole.find_first_not_of('0'), whole.size() - 1));
    // More digits than any invoice states would lose cents as a double.
    if (whole.size() > 13) return {};
    return (negative ? "-" : "") + whole + "." + fraction;
}

std::optional<double> amountValue(std::string_view normalised) {
    if (normalised.empty()) return std::nullopt;
    double value = 0;
    // from_chars ignores the process locale, which Qt sets from the user's.
    auto [end, error] = std::from_chars(normalised.data(), normalised.data() + normalised.size(), value);
    if (error != std::errc() || end != normalised.data() + normalised.size()) return std::nullopt;
    return value;
}

QStringView xmlLocalName(const QXmlStreamReader& reader) {
    QStringView name = reader.qualifiedName();
    auto colon = name.lastIndexOf(u':');
    return colon < 0 ? name : name.mid(colon + 1);
}

void walkInvoiceXml(std::string_view xml, const std::function<bool(QXmlStreamReader&)>& onToken) {
    if (xml.size() > kMaxInvoiceXmlBytes) return;
    QXmlStreamReader reader(repairedXml(xml));
    reader.setNamespaceProcessing(false);
    int tokens = 0;
    while (!reader.atEnd() && ++tokens < kMaxTokens) {
        auto token = reader.readNext();
        if (token == QXmlStreamReader::DTD || token == QXmlStreamReader::Invalid) return;
        if (!onToken(reader)) return;
    }
}

}  // namespace xh::ofd
