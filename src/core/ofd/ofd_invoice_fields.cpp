#include "ofd/ofd_invoice_fields.h"

#include <QByteArray>
#include <QXmlStreamReader>
#include <algorithm>
#include <array>
#include <cstdio>
#include <vector>
#include <cctype>
#include <optional>

namespace xh::ofd {
namespace {

// Package metadata files are small; a larger one is not worth reading.
constexpr std::size_t kMaxXmlBytes = 16u << 20;
constexpr int kMaxTokens = 500'000;
// A value longer than this is not an invoice field (and bounds joined tag texts).
constexpr std::size_t kMaxValueBytes = 1024;

enum Key { kNumber, kCode, kDate, kAmountWithTax, kAmountWithoutTax, kCheckCode, kTypeName, kQrText, kKeyCount };

// The names under which producers store each field: Chinese keys in
// CustomDatas, element names in invoice XML and custom tags.
std::optional<Key> keyOf(QStringView name) {
    struct Entry {
        const char16_t* name;
        Key key;
    };
    static const Entry entries[] = {
        {u"发票号码", kNumber},
        {u"InvoiceNo", kNumber},
        {u"InvoiceNumber", kNumber},
        {u"发票代码", kCode},
        {u"InvoiceCode", kCode},
        {u"开票日期", kDate},
        {u"IssueDate", kDate},
        {u"IssueTime", kDate},
        {u"InvoiceDate", kDate},
        {u"价税合计", kAmountWithTax},
        {u"价税合计(小写)", kAmountWithTax},
        {u"TaxInclusiveTotalAmount", kAmountWithTax},
        {u"TotalTax-includedAmount", kAmountWithTax},
        {u"合计金额", kAmountWithoutTax},
        {u"TaxExclusiveTotalAmount", kAmountWithoutTax},
        {u"TotalAmWithoutTax", kAmountWithoutTax},
        {u"校验码", kCheckCode},
        {u"InvoiceCheckCode", kCheckCode},
        {u"CheckCode", kCheckCode},
        {u"发票类型", kTypeName},
        {u"发票种类", kTypeName},
        {u"模板编号", kTypeName},
        {u"GraphCode", kQrText},
    };
    QStringView trimmed = name.trimmed();
    for (const Entry& e : entries) {
        if (trimmed == QStringView(e.name)) return e.key;
    }
    return std::nullopt;
}

using Values = std::array<std::string, kKeyCount>;

void appendValue(Values& values, Key key, const std::string& text) {
    std::string& v = values[key];
    if (v.size() + text.size() <= kMaxValueBytes) v += text;
}

std::string digitsOf(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c >= '0' && c <= '9') out += c;
    }
    return out;
}

bool allDigits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "2020年10月10日", "2020-10-10", "2020/1/5", "20201010", with or without a
// time after it.
std::string normaliseDate(const std::string& text) {
    std::vector<std::string> numbers;
    std::string current;
    for (char c : text + ' ') {
        if (c >= '0' && c <= '9') {
            current += c;
        } else if (!current.empty()) {
            numbers.push_back(current);
            current.clear();
        }
    }
    int year = 0, month = 0, day = 0;
    if (!numbers.empty() && numbers[0].size() == 8) {
        year = std::stoi(numbers[0].substr(0, 4));
        month = std::stoi(numbers[0].substr(4, 2));
        day = std::stoi(numbers[0].substr(6, 2));
    } else if (numbers.size() >= 3 && numbers[0].size() == 4 && numbers[1].size() <= 2 && numbers[2].size() <= 2) {
        year = std::stoi(numbers[0]);
        month = std::stoi(numbers[1]);
        day = std::stoi(numbers[2]);
    } else {
        return {};
    }
    if (year < 1900 || year > 2999 || month < 1 || month > 12 || day < 1 || day > 31) return {};
    char out[16];
    std::snprintf(out, sizeof out, "%04d-%02d-%02d", year, month, day);
    return out;
}

// "¥1,234.5" -> "1234.50"; "-318" -> "-318.00". Currency signs, thousands
// separators, spaces and words around the number are dropped.
std::string normaliseAmount(const std::string& text) {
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
    return (negative ? "-" : "") + whole + "." + fraction;
}

std::string typeFromQrText(const std::string& qr) {
    // "01,10,code,number,amount,date,check,..." : the second field is the type.
    auto first = qr.find(',');
    if (first == std::string::npos) return {};
    auto second = qr.find(',', first + 1);
    std::string type = qr.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
    return type.size() == 2 && allDigits(type) ? type : std::string();
}

bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

std::string typeFromName(const std::string& name) {
    if (contains(name, "增值税电子专用发票")) return "08";
    if (contains(name, "增值税电子普通发票")) return contains(name, "通行费") ? "14" : "10";
    if (contains(name, "电子发票")) {
        if (contains(name, "专用发票")) return "31";
        if (contains(name, "普通发票")) return "32";
    }
    return {};
}

OfdInvoiceFields fieldsFrom(const Values& v) {
    OfdInvoiceFields f;
    f.invoiceType = typeFromQrText(v[kQrText]);
    if (f.invoiceType.empty()) f.invoiceType = typeFromName(v[kTypeName]);
    f.invoiceCode = digitsOf(v[kCode]);
    f.invoiceNumber = digitsOf(v[kNumber]);
    f.invoiceDate = normaliseDate(v[kDate]);
    f.amount = normaliseAmount(v[kAmountWithTax]);
    if (f.amount.empty()) f.amount = normaliseAmount(v[kAmountWithoutTax]);
    for (char c : v[kCheckCode]) {
        if (!std::isspace(static_cast<unsigned char>(c))) f.checkCode += c;
    }
    return f;
}

// Walks the XML one token at a time, within the limits; `onStart` sees each
// start element and may read on from it.
QByteArray repairedXml(std::string_view xml);

template <typename OnStart>
void readXml(std::string_view xml, OnStart onStart) {
    if (xml.size() > kMaxXmlBytes) return;
    QXmlStreamReader reader(repairedXml(xml));
    // Producers are not careful with namespace declarations; names are
    // matched by their local part, so prefixes need not be resolved.
    reader.setNamespaceProcessing(false);
    int tokens = 0;
    while (!reader.atEnd() && ++tokens < kMaxTokens) {
        auto token = reader.readNext();
        if (token == QXmlStreamReader::DTD) return;
        if (token == QXmlStreamReader::StartElement) onStart(reader);
    }
}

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

QStringView localName(const QXmlStreamReader& reader) {
    QStringView name = reader.qualifiedName();
    auto colon = name.lastIndexOf(u':');
    return colon < 0 ? name : name.mid(colon + 1);
}

std::string elementText(QXmlStreamReader& reader) {
    return reader.readElementText(QXmlStreamReader::IncludeChildElements).trimmed().toStdString();
}

}  // namespace

bool OfdInvoiceFields::complete() const {
    return !invoiceNumber.empty() && !invoiceDate.empty() && !amount.empty();
}

OfdInvoiceFields fieldsFromCustomDatas(std::string_view ofdXml) {
    Values values;
    readXml(ofdXml, [&](QXmlStreamReader& reader) {
        if (localName(reader) != u"CustomData") return;
        auto key = keyOf(reader.attributes().value("Name"));
        std::string text = elementText(reader);
        // The first non-empty value of a key counts.
        if (key && values[*key].empty()) appendValue(values, *key, text);
    });
    return fieldsFrom(values);
}

OfdInvoiceFields fieldsFromInvoiceXml(std::string_view xml) {
    Values values;
    readXml(xml, [&](QXmlStreamReader& reader) {
        auto key = keyOf(localName(reader));
        if (!key || !values[*key].empty()) return;
        appendValue(values, *key, elementText(reader));
    });
    return fieldsFrom(values);
}

OfdInvoiceFields fieldsFromCustomTag(std::string_view tagXml,
                                     const std::function<std::string(std::string_view objectId)>& textOfObject) {
    Values values;
    std::array<bool, kKeyCount> done{};
    // The field element currently open, if any; ObjectRefs inside it add their texts.
    int open = -1;
    int openDepth = 0, depth = 0;
    if (tagXml.size() > kMaxXmlBytes) return {};
    QXmlStreamReader reader(repairedXml(tagXml));
    reader.setNamespaceProcessing(false);
    int tokens = 0;
    while (!reader.atEnd() && ++tokens < kMaxTokens) {
        auto token = reader.readNext();
        if (token == QXmlStreamReader::DTD) break;
        if (token == QXmlStreamReader::StartElement) {
            ++depth;
            if (localName(reader) == u"ObjectRef") {
                std::string id = reader.readElementText().trimmed().toStdString();
                --depth;  // readElementText consumed the end element
                if (open >= 0 && !id.empty()) appendValue(values, Key(open), textOfObject(id));
            } else if (open < 0) {
                auto key = keyOf(localName(reader));
                // A field listed twice keeps its first listing.
                if (key && !done[*key]) {
                    open = *key;
                    openDepth = depth;
                }
            }
        } else if (token == QXmlStreamReader::EndElement) {
            if (open >= 0 && depth == openDepth) {
                done[open] = true;
                open = -1;
            }
            --depth;
        }
    }
    return fieldsFrom(values);
}

void mergeMissing(OfdInvoiceFields& into, const OfdInvoiceFields& from) {
    auto fill = [](std::string& a, const std::string& b) {
        if (a.empty()) a = b;
    };
    fill(into.invoiceType, from.invoiceType);
    fill(into.invoiceCode, from.invoiceCode);
    fill(into.invoiceNumber, from.invoiceNumber);
    fill(into.invoiceDate, from.invoiceDate);
    fill(into.amount, from.amount);
    fill(into.checkCode, from.checkCode);
}

}  // namespace xh::ofd
