#pragma once
// qpdf plumbing shared by the composition steps. Only files in compose/
// include this header; the rest of the program sees bytes and messages.
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "compose/sheet_geometry.h"

namespace xh::compose {

// Opens a document held in memory, repairing what qpdf can repair instead of
// refusing it. The bytes must stay alive as long as the QPDF and anything
// copied out of it. Throws (with qpdf's message) when the file is unreadable
// or its page tree is broken, and when it has nested object streams.
std::unique_ptr<QPDF> openPdf(std::string_view bytes, const std::string& description);

// Whether a cross-reference stream lists an object stream as stored inside
// another object stream. qpdf 11.3 crashes on such files, so they are refused
// before it sees them.
bool hasNestedObjectStreams(std::string_view bytes);

// Every page of the document, in order.
std::vector<QPDFPageObjectHelper> pagesOf(QPDF& pdf);

// Writes the document declaring PDF 1.7, unencrypted, every stream's data as
// it is: nothing is decompressed and compressed again (streams made here are
// compressed when they are made, see newContentStream).
// `expectedSize` reserves the output once instead of letting it grow by copies.
std::string writePdf(QPDF& pdf, std::size_t expectedSize = 0);

// Numbers for content streams, the same in every process locale.
std::string fixed(double value, int decimals);  // like printf("%.Nf")
std::string general(double value);              // like printf("%g")
// Up to five decimals, trailing zeros dropped ("10", "439.83333").
std::string compact(double value);
std::string matrixText(const Matrix& m);  // "a b c d e f" in compact numbers

// The page's source rectangle: its crop box, or its media box where it has
// none (inherited values count), lower-left corner first. Throws when the
// page has neither.
Rect sourceRect(QPDFPageObjectHelper& page);
// The page's /Rotate (inherited values count), as 0, 90, 180 or 270.
int pageRotation(QPDFPageObjectHelper& page);

// Decoded bytes of a stream, or nothing when its filters cannot be undone,
// its data is damaged or the result would exceed `limit` bytes.
inline constexpr std::size_t kDecodeLimit = 536870912;
std::optional<std::string> decodeStream(QPDFObjectHandle stream, std::size_t limit = kDecodeLimit);

// The page's content streams, in drawing order (an empty list for none).
std::vector<QPDFObjectHandle> contentStreams(QPDFObjectHandle page);

// Puts the page's content inside "q ... Q" and `text` after it, in one new
// stream, so that whatever state the content leaves behind (a changed
// matrix, a clip) cannot reach what the text draws. A page without content
// gets the text alone. Gives false, leaving the page as it was, when one of
// its content streams cannot be decoded.
bool wrapPageContent(QPDF& pdf, QPDFObjectHandle page, const std::string& text);

// Flate-compressed bytes; a Flate-compressed stream holding `text`, and the
// same for replacing the data of an existing stream.
std::string deflate(const std::string& text);
QPDFObjectHandle newContentStream(QPDF& pdf, const std::string& text);
void replaceContent(QPDFObjectHandle stream, const std::string& text);

// Description of the exception being handled, for error causes.
std::string currentExceptionText();

}  // namespace xh::compose
