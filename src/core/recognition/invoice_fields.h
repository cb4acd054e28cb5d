#pragma once
// An invoice's amounts, parties, first item, issuer and remark, read from
// where the text layer puts them: a value stands right of its label or
// under it, the buyer's and the seller's labels are told apart by the box
// (购买方 / 销售方) they stand nearest to, 金额 and 税额 are the 合计 row's
// amounts from left to right. Works for the old VAT table and the 数电 layout.
#include <string>
#include <vector>

#include "recognition/pdf_text_runs.h"
#include "recognition/qr_text.h"
#include "recognition/text_layer.h"

namespace xh {

// Fills the empty fields of `meta` among AmountExclTax, TaxAmount,
// TotalAmount, SellerName, SellerTaxId, BuyerName, BuyerTaxId, ItemName,
// ItemCount, Issuer and Remark from the glyphs (the first page first, a
// second page only for what the first lacks). Everything else is left alone.
void readInvoiceFields(const TextLayer& text, QRMeta& meta);
void readInvoiceFields(const std::vector<PdfGlyph>& glyphs, QRMeta& meta);

// The same from a PDF file's first pages; a file without a text layer
// changes nothing.
void readInvoiceFieldsFromPdf(const std::string& path, QRMeta& meta);

}  // namespace xh
