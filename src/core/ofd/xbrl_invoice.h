#pragma once
// The e-voucher XBRL instances the invoice platforms attach to an OFD
// (财政部 电子凭证会计数据标准, namespaces under
// http://xbrl.mof.gov.cn/taxonomy/): inv (an invoice with a code, the
// ordinary one in inv_ord_issuer_*.xml), einv (a 数电 invoice), rai
// (电子发票(铁路电子客票), rai_issuer_*.xml) and atr (电子发票(航空运输电子客票行程单),
// atr_issuer_*.xml).
#include <optional>
#include <string_view>

#include "base/invoice_record.h"

namespace xh::ofd {

// Nothing when `xml` is not an XBRL instance (its root is not <xbrl>);
// otherwise the record its facts give, `Source` "data", perhaps empty. Facts
// are found by their local name on a short list per field and must hold a
// value of the field's form (a number of 8 to 20 digits, a date, an amount);
// a fact that does not is passed over for the next candidate.
std::optional<InvoiceRecord> fieldsFromXbrl(std::string_view xml);

}  // namespace xh::ofd
