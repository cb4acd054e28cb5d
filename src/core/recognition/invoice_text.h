#pragma once
// The invoice fields a person reads off the printed page, found by their
// labels in a PDF's text layer: for invoices whose QR code cannot be read.
#include <optional>
#include <string_view>

#include "recognition/qr_text.h"

namespace xh {

// Reads 发票号码 (8 digits on old-style invoices, 20 on 数电 ones), 发票代码
// (10 or 12 digits), 开票日期, 校验码 (20 digits, printed in groups), the
// total after "价税合计" / "（小写）" (never a line item's amount) and the
// type code from the title (增值税专用发票 01, 电子发票（普通发票） 32, ...).
// Tolerates spaces between characters, full- and half-width brackets and
// colons, "￥", "¥" and "´" for the yen sign, and thousands separators.
// Gives a record with source "text" and an empty qrRawText when the text
// names an invoice number, or a date and a total; nothing otherwise.
// On a railway ticket or an air itinerary (by the record's kind) also the
// passenger, the train or flight, the travel date, from and to, the fare
// (as 价税合计) and whether it is a 退票费 ticket.
std::optional<QRMeta> parseInvoiceText(std::string_view text);

// The ticket fields above, for a ticket whose number, date and amount came
// from its QR code: only empty fields are filled; other kinds are left alone.
void completeTicketFields(std::string_view text, QRMeta& meta);

}  // namespace xh
