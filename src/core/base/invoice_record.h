#pragma once
// The one record of an invoice, however it was read: from its QR code, from
// the structured data an OFD carries, or from the labels of a PDF's text
// layer. Recognition fills it, the worker protocol carries it, the page gets
// it as JSON and the print ledger stores what it needs of it.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/expense_categories.h"
#include "base/invoice_types.h"
#include "base/json.h"
#include "base/page_geometry.h"
#include "base/signature_report.h"

namespace xh {

// One field the file's sources state differently: the QR code ("qr"), the
// page text ("text"), the structured data ("data"), each with its value as
// read ("2019-05-08", "10600.00").
struct FieldMismatch {
    std::string field;  // a record key: "invoiceNumber", "invoiceDate", "totalAmount", "amountExclTax", ...
    std::vector<std::pair<std::string, std::string>> values;  // source -> value, in the order read
    bool operator==(const FieldMismatch&) const = default;
};

struct InvoiceRecord {
    std::string InvoiceType;       // type code ("10", "32", "51", ...)
    std::string InvoiceCode;       // 10 or 12 digits; empty on 数电 documents
    std::string InvoiceNumber;     // 8 or 20 digits
    std::string InvoiceDate;       // date of issue, YYYY-MM-DD
    // The amount the source states: an old-style VAT invoice's QR code gives
    // 金额 (before tax), a 数电 one 价税合计; 0 when unknown.
    double InvoiceAmount = 0;
    std::string InvoiceCheckCode;  // 校验码 (old-style invoices)
    std::string QrRawText;         // the whole QR text, trimmed at both ends
    // Where the fields were read: "qr", "text" (the labels of the PDF's text
    // layer, no QR code read), "data" (an OFD's structured invoice data);
    // empty on failure.
    std::string Source;
    // Why no QR code was read, on a record whose fields came from elsewhere.
    std::string QrError;
    std::string Error;             // failure message; a record with one has no fields

    // The amounts by what they are, where the document states them.
    std::optional<double> AmountExclTax;  // 金额
    std::optional<double> TaxAmount;      // 税额
    std::optional<double> TotalAmount;    // 价税合计, a ticket's 票价

    // The parties and what was sold, where the document states them.
    std::string SellerName;   // 销售方名称
    std::string SellerTaxId;  // 纳税人识别号 / 统一社会信用代码
    std::string BuyerName;
    std::string BuyerTaxId;
    std::string ItemName;     // the first item's 项目名称
    int ItemCount = 0;        // number of items; 0 when unknown
    std::string Issuer;       // 开票人
    std::string Remark;       // 备注

    // Railway tickets and air itineraries.
    std::string Passenger;    // 乘车人 / 旅客
    std::string TripNumber;   // 车次 / 航班号
    std::string TravelDate;   // YYYY-MM-DD; a toll's first day of travel (通行日期起)
    std::string Departure;    // 出发站 / 出发地
    std::string Arrival;      // 到达站 / 目的地
    bool Refund = false;      // a 退票费 ticket

    // Tolls.
    std::string Plate;          // 车牌号
    std::string VehicleType;    // 车辆类型 / 类型 (客车, 货车一型, ...)
    std::string TravelEndDate;  // 通行日期止, YYYY-MM-DD

    // The file's digital signatures, once checked (the worker checks them
    // beside recognition); nothing when not checked.
    std::optional<SignatureReport> Signatures;
    // Where the sources disagree; the record's own fields hold the value the
    // signed source gives (else the QR code's).
    std::vector<FieldMismatch> Mismatches;

    // A kind the type code cannot tell (a layout that is only a railway
    // ticket's, a ticket without a code); otherwise the type table's.
    std::optional<InvoiceKind> KindOverride;

    // Not part of the invoice: the file's pages as the worker that read it
    // found them, also when recognition failed. Filled by the worker only.
    std::optional<PageGeometry> Pages;

    static InvoiceRecord failure(std::string message);

    InvoiceKind kind() const;
    // 费用类别, from the kind and the first item's tax class.
    ExpenseCategory expenseCategory() const;
    // The amount the invoice is worth: 价税合计 when known, else the stated amount.
    double worth() const;
    // Number, date and some amount: enough to queue and total the invoice.
    bool complete() const;
    // 金额 + 税额 differs from 价税合计 by more than a cent: the values are
    // kept as read and the record is flagged for checking.
    bool amountsDisagree() const;
};

// The page's and the command line's form: {"invoiceType", "invoiceCode",
// "invoiceNumber", "invoiceDate", "invoiceAmount", "invoiceCheckCode",
// "qrRawText", then on a record without error "invoiceKind",
// "invoiceKindName", "invoiceTypeName", "invoiceClass", "expenseCategory"
// (交通, 住宿, ...); "amountExclTax",
// "taxAmount", "totalAmount", "sellerName", "sellerTaxId", "buyerName",
// "buyerTaxId", "itemName", "itemCount", "issuer", "remark", "passenger",
// "tripNumber", "travelDate", "departure", "arrival", "plate",
// "vehicleType", "travelEndDate", "refund" and
// "amountMismatch" only when known (or true); "signature" (the worst
// signature's verdict, toJson of SignatureCheck) and "signatures" (every
// one, only when more than one) once checked; "mismatches" ([{"field",
// "values": {source: value}}]) when any; "source", "qrError", "error" only
// when not empty}. Never the pages.
Json toJson(const InvoiceRecord& record);

// Back from that form (the kind and names are derived again); nothing when a
// key holds the wrong JSON type or an amount is not finite.
std::optional<InvoiceRecord> invoiceRecordFromJson(const Json& json);

// A toll the type code does not tell: an e-invoice of type 10 whose code
// is a toll invoice's (isTollInvoiceCode), or a type-10 or 数电 invoice
// whose first item is a toll (*经营租赁*通行费), is marked Toll. Run once
// the item is read.
void markToll(InvoiceRecord& record);

// Fills the empty fields of `into` from `from`: a second source completes
// what the first lacks, never overrides it.
void mergeMissing(InvoiceRecord& into, const InvoiceRecord& from);

}  // namespace xh
