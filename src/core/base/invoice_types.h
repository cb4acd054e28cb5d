#pragma once
// The one table of invoice type codes: what each code is called, the words
// its documents carry as their title, its class (专票 or 普票) and the kind of
// document it is. Every reader of a type (QR code, text layer, OFD data, the
// page through the record) asks this table, so a document gets the same name
// and class however it was read.
#include <optional>
#include <string>
#include <string_view>

namespace xh {

// What a document is, as the queue shows and filters it.
enum class InvoiceKind {
    VatSpecial,      // 增值税专用发票, paper or electronic
    VatNormal,       // 增值税普通发票, paper, electronic or roll
    DigitalSpecial,  // 数电 电子发票(增值税专用发票)
    DigitalNormal,   // 数电 电子发票(普通发票)
    Railway,         // 电子发票(铁路电子客票)
    Air,             // 电子发票(航空运输电子客票行程单)
    Toll,            // 通行费
    Vehicle,         // 机动车 / 二手车销售统一发票
    Other,           // a code the table does not know, or none
};

// "vat-special", "vat-normal", "digital-special", "digital-normal",
// "railway", "air", "toll", "vehicle", "other": the form the page receives.
std::string_view invoiceKindWireName(InvoiceKind kind);
// The label the queue shows: "增值税专票", "增值税普票", "数电专票", "数电普票",
// "火车票", "机票", "通行费", "机动车", "其他".
std::string_view invoiceKindLabel(InvoiceKind kind);

struct InvoiceTypeInfo {
    std::string_view code;
    std::string_view name;  // the display name
    bool special;           // 专票: input tax may be deducted with it
    InvoiceKind kind;
};

// The table's entry of a code, compared after trimming; nothing for an
// unknown or empty code.
std::optional<InvoiceTypeInfo> findInvoiceType(std::string_view code);

// The display name of a type code: the table's name, the code itself when
// the table has none, empty for an empty code.
std::string invoiceTypeName(std::string_view code);

// True for the 专票 class: 01, 02, 03, 08, 20, 31, 81, 83, 85, 87.
bool isSpecialInvoiceType(std::string_view code);

// "专票" or "普票".
std::string_view invoiceClassLabel(std::string_view code);

// The kind of a type code; Other for an unknown or empty one.
InvoiceKind invoiceKindOf(std::string_view code);

// Whether an invoice code is a toll e-invoice's: 12 digits, the first 0 and
// the last two "12" (042001700112). The coding rule of 通行费电子发票 set by
// 交通运输部 and 国家税务总局 (公告2017年第66号; restated in 交通运输部 财政部
// 国家税务总局 国家档案局公告2020年第24号, 三(一)): digit 1 is 0, 2-5 the
// province, 6-7 the year, 8-10 the batch, 11-12 are 12. Such invoices' QR
// codes may still give the type as 10.
bool isTollInvoiceCode(std::string_view code);

// The type code of a document whose printed text (UTF-8) holds its title,
// most specific title first: "电子发票（铁路电子客票）" -> "51",
// "增值税电子普通发票（通行费）" -> "14", "增值税专用发票" -> "01". White space
// is ignored and full-width brackets count as ASCII ones. Empty when no
// title is found.
std::string invoiceTypeFromTitle(std::string_view text);

}  // namespace xh
