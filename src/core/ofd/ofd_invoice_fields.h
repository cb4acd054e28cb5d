#pragma once
// An invoice's structured data, where an OFD package carries it besides the
// drawn page: OFD.xml's CustomDatas, an attached e-invoice XML, or a custom
// tag file pointing at the page objects that show each value. Used when no QR
// code can be read from the document's images.
#include <functional>
#include <string>
#include <string_view>

namespace xh::ofd {

struct OfdInvoiceFields {
    std::string invoiceType;     // QR type code when known ("01","04","10","31","32"...), else empty
    std::string invoiceCode;     // digits
    std::string invoiceNumber;   // digits
    std::string invoiceDate;     // "YYYY-MM-DD" (from "2020年10月10日", "2020-10-10", "20201010")
    std::string amount;          // normalised decimal text "318.00" (价税合计 preferred, else 合计金额)
    std::string checkCode;
    bool complete() const;       // number, date and amount present
};

// From OFD.xml's DocInfo/CustomDatas (<CustomData Name="发票号码">…).
OfdInvoiceFields fieldsFromCustomDatas(std::string_view ofdXml);

// From an e-invoice XML (an attachment such as original_invoice.xml):
// fp:InvoiceNo, fp:IssueDate, fp:TaxInclusiveTotalAmount, fp:InvoiceCode,
// fp:InvoiceCheckCode and their kin, whatever the namespace (2016, 2019 or none).
OfdInvoiceFields fieldsFromInvoiceXml(std::string_view xml);

// From a custom tag file (Tags/CustomTag.xml): each field element lists the
// page objects showing its value (<fp:InvoiceNo><ofd:ObjectRef PageRef="1">6789</ofd:ObjectRef>);
// the value is their texts joined in order, which the caller supplies by object id.
OfdInvoiceFields fieldsFromCustomTag(std::string_view tagXml,
                                     const std::function<std::string(std::string_view objectId)>& textOfObject);

// Fills the empty fields of `into` from `from`.
void mergeMissing(OfdInvoiceFields& into, const OfdInvoiceFields& from);

// Bad XML gives whatever was read before the fault; documents with a DTD are
// not read at all, so no entity is ever expanded.

}  // namespace xh::ofd
