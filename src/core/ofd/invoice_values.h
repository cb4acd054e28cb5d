#pragma once
// What the readers of an OFD's invoice data share: the value forms invoice
// producers write (dates, amounts, numbers) and a bounded walk over an XML
// file that never reads a document type declaration.
#include <QStringView>
#include <QXmlStreamReader>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace xh::ofd {

// Package metadata files are small; a larger one is not worth reading.
inline constexpr std::size_t kMaxInvoiceXmlBytes = 16u << 20;
// A value longer than this is not an invoice field (and bounds joined tag texts).
inline constexpr std::size_t kMaxFieldValueBytes = 1024;

// "2020年10月10日", "2020-10-10", "2020/1/5", "20201010", with or without a
// time after it -> "YYYY-MM-DD"; empty when the text is no date.
std::string normaliseInvoiceDate(std::string_view text);

// "¥1,234.5" -> "1234.50"; "-318" -> "-318.00". Currency signs, thousands
// separators, spaces and words around the number are dropped; empty when the
// text is not one amount.
std::string normaliseInvoiceAmount(std::string_view text);

// The value of a normalised amount ("1234.50"); nothing for an empty text.
std::optional<double> amountValue(std::string_view normalised);

std::string digitsOf(std::string_view text);
bool allDigits(std::string_view text);

// The name after the prefix: producers are not careful with namespace
// declarations, so names are matched by their local part.
QStringView xmlLocalName(const QXmlStreamReader& reader);

// Walks `xml` one token at a time within the limits, handing each token to
// `onToken` (which may read on from it, and returns false to stop); stops at
// a document type declaration, so no entity is ever expanded, and at the
// first fault.
void walkInvoiceXml(std::string_view xml, const std::function<bool(QXmlStreamReader&)>& onToken);

}  // namespace xh::ofd
