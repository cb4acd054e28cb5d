#include "ofd/ofd_invoice_fields.h"

#include <array>
#include <cctype>
#include <optional>

#include "base/invoice_types.h"
#include "ofd/invoice_values.h"
#include "ofd/xbrl_invoice.h"

namespace xh::ofd {
namespace {

enum Key {
    kNumber,
    kCode,
    kDate,
    kAmountWithTax,
    kAmountWithoutTax,
    kTax,
    kCheckCode,
    kTypeName,
    kQrText,
    kKeyCount
};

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
        // A 数电 <EInvoice>'s header names the invoice by its number.
        {u"EIid", kNumber},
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
        {u"合计税额", kTax},
        {u"TaxTotalAmount", kTax},
        {u"TotalTaxAm", kTax},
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
    if (v.size() + text.size() <= kMaxFieldValueBytes) v += text;
}

std::string typeFromQrText(const std::string& qr) {
    // "01,10,code,number,amount,date,check,..." : the second field is the type.
    auto first = qr.find(',');
    if (first == std::string::npos) return {};
    auto second = qr.find(',', first + 1);
    std::string type = qr.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
    return type.size() == 2 && allDigits(type) ? type : std::string();
}

InvoiceRecord recordFrom(const Values& v) {
    InvoiceRecord r;
    r.Source = "data";
    r.InvoiceType = typeFromQrText(v[kQrText]);
    if (r.InvoiceType.empty()) r.InvoiceType = invoiceTypeFromTitle(v[kTypeName]);
    r.InvoiceCode = digitsOf(v[kCode]);
    r.InvoiceNumber = digitsOf(v[kNumber]);
    r.InvoiceDate = normaliseInvoiceDate(v[kDate]);
    r.TotalAmount = amountValue(normaliseInvoiceAmount(v[kAmountWithTax]));
    r.AmountExclTax = amountValue(normaliseInvoiceAmount(v[kAmountWithoutTax]));
    r.TaxAmount = amountValue(normaliseInvoiceAmount(v[kTax]));
    r.InvoiceAmount = r.TotalAmount.value_or(r.AmountExclTax.value_or(0));
    for (char c : v[kCheckCode]) {
        if (!std::isspace(static_cast<unsigned char>(c))) r.InvoiceCheckCode += c;
    }
    return r;
}

std::string elementText(QXmlStreamReader& reader) {
    return reader.readElementText(QXmlStreamReader::IncludeChildElements).trimmed().toStdString();
}

}  // namespace

InvoiceRecord fieldsFromCustomDatas(std::string_view ofdXml) {
    Values values;
    walkInvoiceXml(ofdXml, [&](QXmlStreamReader& reader) {
        if (!reader.isStartElement() || xmlLocalName(reader) != u"CustomData") return true;
        auto key = keyOf(reader.attributes().value("Name"));
        std::string text = elementText(reader);
        // The first non-empty value of a key counts.
        if (key && values[*key].empty()) appendValue(values, *key, text);
        return true;
    });
    return recordFrom(values);
}

InvoiceRecord fieldsFromInvoiceXml(std::string_view xml) {
    if (auto xbrl = fieldsFromXbrl(xml)) return *xbrl;
    Values values;
    walkInvoiceXml(xml, [&](QXmlStreamReader& reader) {
        if (!reader.isStartElement()) return true;
        auto key = keyOf(xmlLocalName(reader));
        if (key && values[*key].empty()) appendValue(values, *key, elementText(reader));
        return true;
    });
    return recordFrom(values);
}

InvoiceRecord fieldsFromCustomTag(std::string_view tagXml,
                                  const std::function<std::string(std::string_view objectId)>& textOfObject) {
    Values values;
    std::array<bool, kKeyCount> done{};
    // The field element currently open, if any; ObjectRefs inside it add their texts.
    int open = -1;
    int openDepth = 0, depth = 0;
    walkInvoiceXml(tagXml, [&](QXmlStreamReader& reader) {
        if (reader.isStartElement()) {
            ++depth;
            if (xmlLocalName(reader) == u"ObjectRef") {
                std::string id = reader.readElementText().trimmed().toStdString();
                --depth;  // readElementText consumed the end element
                if (open >= 0 && !id.empty()) appendValue(values, Key(open), textOfObject(id));
            } else if (open < 0) {
                auto key = keyOf(xmlLocalName(reader));
                // A field listed twice keeps its first listing.
                if (key && !done[*key]) {
                    open = *key;
                    openDepth = depth;
                }
            }
        } else if (reader.isEndElement()) {
            if (open >= 0 && depth == openDepth) {
                done[open] = true;
                open = -1;
            }
            --depth;
        }
        return true;
    });
    return recordFrom(values);
}

}  // namespace xh::ofd
