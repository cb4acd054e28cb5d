#pragma once
// An invoice's structured data, where an OFD package carries it besides the
// drawn page: OFD.xml's CustomDatas, an attached invoice XML (an e-invoice
// file, a 数电 <EInvoice>, or one of the e-voucher XBRL instances the
// platforms attach: inv_ord_issuer_*, rai_issuer_*, atr_issuer_*), or a
// custom tag file pointing at the page objects that show each value.
//
// Each reader gives the one invoice record with `Source` "data": 价税合计 as
// TotalAmount, 合计金额 as AmountExclTax, 合计税额 as TaxAmount, and
// InvoiceAmount the total where known, else the amount before tax. The type
// comes from the type table (invoiceTypeFromTitle).
//
// Bad XML gives whatever was read before the fault; documents with a DTD are
// not read at all, so no entity is ever expanded.
#include <functional>
#include <string>
#include <string_view>

#include "base/invoice_record.h"

namespace xh::ofd {

// From OFD.xml's DocInfo/CustomDatas (<CustomData Name="发票号码">…).
InvoiceRecord fieldsFromCustomDatas(std::string_view ofdXml);

// From an attached invoice XML: an e-invoice file (fp:InvoiceNo,
// fp:IssueDate, fp:TaxInclusiveTotalAmount... whatever the namespace), a 数电
// <EInvoice>, or an e-voucher XBRL instance (see xbrl_invoice.h).
InvoiceRecord fieldsFromInvoiceXml(std::string_view xml);

// From a custom tag file (Tags/CustomTag.xml): each field element lists the
// page objects showing its value (<fp:InvoiceNo><ofd:ObjectRef PageRef="1">6789</ofd:ObjectRef>);
// the value is their texts joined in order, which the caller supplies by object id.
InvoiceRecord fieldsFromCustomTag(std::string_view tagXml,
                                  const std::function<std::string(std::string_view objectId)>& textOfObject);

}  // namespace xh::ofd
