/*
 * Turns PDF page content into one line of text listing its operators and operands, and checks that
 * ContentScanner's line matches what is expected. scan() produces the line from the scanner, and
 * referenceScan() produces it from qpdf's tokenizer with its own bookkeeping for arrays,
 * dictionaries and inline images. Both format values through shown() and numberText(), so a
 * difference comes from the reading and not from the printing. Fixed cases compare both lines with
 * a written expectation, while generated pages and random content compare the two with each other.
 */
#include "recognition/pdf_content_scanner.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <qpdf/Buffer.hh>
#include <qpdf/BufferInputSource.hh>
#include <qpdf/Pl_Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFTokenizer.hh>

#include "support/pdf_builder.h"
#include "support/qr_symbol.h"

namespace xh {
namespace {

using pdftext::ContentOp;
using pdftext::ContentScanner;
using pdftext::Operand;

std::string shown(const std::string& bytes) {
    std::string out;
    // As an unsigned char, a byte such as 0xFF prints as \xFF; a negative char would be widened
    // and print more digits than the buffer holds.
    for (unsigned char c : bytes) {
        // The quote is escaped too, because item() puts quotes around each string.
        if (c >= 0x20 && c < 0x7F && c != '\'') {
            out += static_cast<char>(c);
        } else {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out;
}

// Seventeen significant digits tell any two different doubles apart, so a tiny difference in
// parsing is not hidden. Simple values stay short: 3 prints as "3" and -250.5 as "-250.5".
std::string numberText(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", v);
    return text;
}

std::string item(const Operand& o) {
    switch (o.kind) {
    case Operand::Kind::Number: return numberText(o.number());
    case Operand::Kind::String: return "'" + shown(o.text) + "'";
    case Operand::Kind::Name: return o.text;
    default: return "?";
    }
}

// Each operator as "op(operands [array])", joined by spaces.
std::string scan(const std::string& content) {
    std::string out;
    ContentScanner scanner(content);
    while (const ContentOp* op = scanner.next()) {
        if (!out.empty()) out += ' ';
        out += std::string(op->op) + "(";
        for (std::size_t i = 0; i < op->size(); ++i) out += (i ? " " : "") + item((*op)[i]);
        // The flag is separate from the count, so an empty array prints as "[]" and differs from
        // no array at all. The array is printed after the other operands wherever it stood among
        // them.
        if (op->hasArray) {
            out += op->size() ? " [" : "[";
            for (std::size_t i = 0; i < op->arrayCount; ++i) out += (i ? " " : "") + item(op->array[i]);
            out += "]";
        }
        out += ")";
    }
    return out;
}

// The same reading done with qpdf's own tokenizer, as the text reader did
// before it had its scanner: the two must agree on every generated page.
std::string referenceScan(const std::string& content) {
    // This Buffer does not own its memory, so `content` must outlive it. The cast only satisfies
    // the constructor's type; the bytes are just read.
    Buffer buffer(reinterpret_cast<unsigned char*>(const_cast<char*>(content.data())), content.size());
    auto input = std::make_shared<BufferInputSource>("content", &buffer);
    QPDFTokenizer tokenizer;
    // The loop below ends only on tt_eof. Without this call the end of input would be reported as
    // a bad token, and the loop would never stop.
    tokenizer.allowEOF();
    const auto itemOf = [](const QPDFTokenizer::Token& t) -> std::string {
        switch (t.getType()) {
        case QPDFTokenizer::tt_integer:
        case QPDFTokenizer::tt_real: {
            const double v = std::strtod(t.getRawValue().c_str(), nullptr);
            // A number too large for a double becomes infinity in strtod and is then counted as 0.
            return numberText(std::isfinite(v) ? v : 0);
        }
        case QPDFTokenizer::tt_string: return "'" + shown(t.getValue()) + "'";
        case QPDFTokenizer::tt_name: return t.getValue();
        default: return "?";
        }
    };
    // `array` is being filled, while `closed` holds the last complete array until an operator
    // takes it.
    std::vector<std::string> operands, array, closed;
    int arrayDepth = 0, dictDepth = 0;
    bool hasArray = false;
    std::string out;
    for (;;) {
        // Bad tokens are returned instead of thrown, and a token longer than the limit counts as
        // bad, which applies the scanner's own limit here.
        auto token = tokenizer.readToken(input, "content", true, ContentScanner::kMaxTokenBytes);
        const auto type = token.getType();
        if (type == QPDFTokenizer::tt_eof) break;
        // A bad token drops the operands gathered so far but not a finished array: "1 2 > Td"
        // gives "Td()".
        if (type == QPDFTokenizer::tt_bad) {
            operands.clear();
            continue;
        }
        if (type == QPDFTokenizer::tt_dict_open) { ++dictDepth; continue; }
        // Stopping at zero keeps a stray ">>" from cancelling the next "<<", whose contents would
        // then be read as operands.
        if (type == QPDFTokenizer::tt_dict_close) { dictDepth = std::max(0, dictDepth - 1); continue; }
        // This comes before the array checks, so an array inside a dictionary, like /A [1 2],
        // never replaces the operator's own.
        if (dictDepth > 0) continue;
        if (type == QPDFTokenizer::tt_array_open) {
            // Only the outermost bracket starts a new array, so nested ones are flattened: [1 [2]
            // 3] gives 1 2 3.
            if (arrayDepth++ == 0) array.clear();
            continue;
        }
        if (type == QPDFTokenizer::tt_array_close) {
            if (arrayDepth > 0 && --arrayDepth == 0) {
                closed = array;
                hasArray = true;
            }
            continue;
        }
        if (arrayDepth > 0) {
            // A word inside an array is stored as "?" and does not act as an operator. Items past
            // the limit are dropped.
            if (array.size() < ContentOp::kMaxArrayItems) array.push_back(itemOf(token));
            continue;
        }
        if (type != QPDFTokenizer::tt_word) {
            if (operands.size() < ContentOp::kMaxOperands) operands.push_back(itemOf(token));
            continue;
        }
        if (!out.empty()) out += ' ';
        out += token.getValue() + "(";
        for (std::size_t i = 0; i < operands.size(); ++i) out += (i ? " " : "") + operands[i];
        if (hasArray) {
            out += operands.empty() ? "[" : " [";
            for (std::size_t i = 0; i < closed.size(); ++i) out += (i ? " " : "") + closed[i];
            out += "]";
        }
        out += ")";
        // The tokenizer must be told about the image data before it reads on, or the data would be
        // split into tokens. The next token is the data, which is thrown away, and EI then follows
        // as an ordinary operator.
        if (token.getValue() == "ID") {
            tokenizer.expectInlineImage(input);
            (void)tokenizer.readToken(input, "content", true);
        }
        operands.clear();
        hasArray = false;
    }
    return out;
}

// `name` becomes part of the test's name, so it must be unique and made of letters and digits.
// `ops` is written in the form scan() prints.
struct Case {
    const char* name;
    std::string content;
    std::string ops;
};

// GoogleTest finds this by argument type and prints the name instead of dumping the struct's
// bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ScannerCases : public ::testing::TestWithParam<Case> {};

TEST_P(ScannerCases, ReadsOperatorsAndOperandsAsWritten) {
    const Case& c = GetParam();
    EXPECT_EQ(scan(c.content), c.ops);
    // qpdf's tokenizer reads the same content the same way.
    EXPECT_EQ(referenceScan(c.content), c.ops);
}

// The length of 20 is given because the data contains a NUL, where a plain literal would end.
// "\x01" is a literal of its own because the E after it would otherwise be taken as another hex
// digit.
const std::string kBinaryImage = std::string("BI /W 4 /H 2 /BPC 8 /CS /G ID ") +
                                 // Data holding EI glued to bytes, and EI set apart but followed by binary bytes.
                                 std::string("\x01" "EI\x02 EI \x80\x01\x02\x03\x04\x05 EI\xFF\x00 ", 20) + "EI Q (x) Tj";

// Raw strings hold the expected text as shown() prints it, so \x0A there is four characters. Some
// values worked out: \1234 takes three octal digits, giving S, and leaves 4; a lone last hex digit
// 7 is padded to 70, which is p; 1e3 is no PDF number and so reads as an operator without
// operands.
INSTANTIATE_TEST_SUITE_P(
    Content, ScannerCases,
    ::testing::Values(
        Case{"LiteralEscapes", R"((a\(b\)c\n\101\7\\\q) Tj)", R"(Tj('a(b)c\x0AA\x07\q'))"},
        Case{"NestedParentheses", "(a(b(c))d) Tj", "Tj('a(b(c))d')"},
        Case{"LineContinuationAndBareEndOfLine", "(ab\\\ncd\\\r\nef\r\ng\rh) Tj", R"(Tj('abcdef\x0Ag\x0Ah'))"},
        Case{"OctalEscapesOfOneToThreeDigits", R"((\0\12\1234) Tj)", R"(Tj('\x00\x0AS4'))"},
        Case{"HexStringWithWhitespaceAndOddDigit", "<48 65\n6c6C\t6F 7> Tj", R"(Tj('Hellop'))"},
        Case{"OperatorsGluedToDelimiters", "/F1 9 Tf(abc)Tj[(a)-120(b)]TJ<00 41>Tj",
             R"(Tf(/F1 9) Tj('abc') TJ(['a' -120 'b']) Tj('\x00A'))"},
        Case{"TJKerningReals", "[(A) -250.5 (B) .5 (C) +3 (D)] TJ", "TJ(['A' -250.5 'B' 0.5 'C' 3 'D'])"},
        Case{"PathsAndNumbersStepOver",
             "0.5 w 1 0 0 RG 10 10 m 20.25 -20 l 1 2 3 4 5 6 c 0 0 100 50 re S f* W n BT 1 0 0 1 30 40 Tm ET",
             "w(0.5) RG(1 0 0) m(10 10) l(20.25 -20) c(1 2 3 4 5 6) re(0 0 100 50) S() f*() W() n() BT() "
             "Tm(1 0 0 1 30 40) ET()"},
        Case{"NotNumbers", "1e3 Tc -.5 +.5 5. Tc - x", "1e3() Tc() Tc(-0.5 0.5 5) -() x()"},
        Case{"CommentsAndNames", "% a (comment [ <<\n/F#31 10 Tf % more\r/Span#20x BMC",
             "Tf(/F1 10) BMC(/Span x)"},
        Case{"DictionaryOperandsSkipped", "/Span <</ActualText (Tj) /Nested << /A [1 2] >> >> BDC (x) Tj EMC",
             "BDC(/Span) Tj('x') EMC()"},
        Case{"InlineImageWithEIInsideItsData", kBinaryImage,
             "BI() ID(/W 4 /H 2 /BPC 8 /CS /G) EI() Q() Tj('x')"},
        Case{"UnbalancedDelimitersClearOperands", "(a) ) Tj 1 2 > Td (b) Tj", "Tj() Td() Tj('b')"},
        Case{"BooleansAreOperands", "true false null 3 d0", "d0(? ? ? 3)"},
        Case{"UnterminatedString", "(x) Tj (never closed Tj", "Tj('x')"}),
    [](const auto& info) { return std::string(info.param.name); });

std::string pageContent(const std::string& pdfBytes, int index) {
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    // Warnings are switched off before parsing, so those raised while the file is read are
    // silenced too.
    pdf.processMemoryFile("fixture.pdf", pdfBytes.data(), pdfBytes.size());
    auto pages = QPDFPageDocumentHelper(pdf).getAllPages();
    Pl_Buffer sink("content");
    // This joins the page's content streams and decodes them, so the scanner gets plain operators.
    // The index counts from zero, and at() throws if there is no such page.
    pages.at(index).pipeContents(&sink);
    auto buffer = sink.getBufferSharedPointer();
    return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
}

// The generated invoices' pages (text in each of our font kinds, a QR code
// drawn as paths, inline images with random data) read the same as with
// qpdf's tokenizer, operator for operator.
TEST(ContentScanner, AgreesWithQpdfOnGeneratedPages) {
    const std::string code = "01,10,044031900111,12345678,100.50,20250616,12345678901234567890,ABCD";
    // A fixed seed gives the same noise on every run, so a failure can be repeated.
    std::mt19937 random(11);
    std::string noise;
    // About one byte in seven is forced to E, so beginnings of a false EI turn up far more often
    // than in even noise.
    for (int i = 0; i < 600; ++i) noise += static_cast<char>(random() % 7 == 0 ? 'E' : random() % 256);
    test::PdfBuilder pdf;
    pdf.page(595, 420)
        .text(30, 400, 9, "名称：杭州庚辛网络科技有限公司 (括号) \\")
        .text(30, 380, 9, "合计 ¥1,164.68", test::TextFont::Ucs2CMap)
        .text(30, 360, 9, "价税合计（大写）壹仟贰佰叁拾肆圆伍角陆分", test::TextFont::GbkCMap)
        .content(test::vectorQROperators(code, test::VectorQR::Rects, 400, 400, 1.5))
        .content(test::inlineImageOperators(20, 30, "/CS /G /BPC 8", noise, 10, 10, 20))
        .content("BT /F2 9 Tf [<0001> -120 <0002> 33.5 <0003>] TJ ET");
    pdf.page(595, 842).content(test::vectorQROperators(code, test::VectorQR::OnePath, 40, 800, 1.6));
    const std::string bytes = pdf.bytes();
    for (int page = 0; page < 2; ++page) {
        const std::string content = pageContent(bytes, page);
        const std::string ours = scan(content);
        // Two empty readings would also agree, so a minimum length proves that the page was really
        // read.
        EXPECT_GT(ours.size(), 1000u) << "page " << page;
        EXPECT_EQ(ours, referenceScan(content)) << "page " << page;
    }
}

// Hostile content: random runs of delimiters, escapes, numbers, operators,
// inline-image words and raw bytes read the same as with qpdf's tokenizer.
// (A name with a stray # is the one difference: qpdf writes a NUL for the #,
// this scanner keeps the # as written; no such names are generated.)
TEST(ContentScanner, AgreesWithQpdfOnRandomContent) {
    // Pieces are joined without separators, so they also form new tokens, such as "<" and "<"
    // making "<<". The NUL is built with a count because "\0" as a literal would give an empty
    // string.
    const std::vector<std::string> pieces = {
        "(",  ")",  "<",   ">",   "<<",  ">>", "[",  "]",     "{",     "}",    "/",    "/F1", "%",  "\\", " ",
        "\n", "\r", "\t", "0",   "12",  ".5", "-3.", "+",     "-",     "e",    "BI",   " ID ", " EI ", "EI", "Tj",
        "TJ", "Tf", "abc", "\\(", "\\)", "\\0", "\\12", "\\\r\n", "fe", "0A", std::string(1, '\0')};
    std::mt19937 random(5);
    for (int round = 0; round < 20000; ++round) {
        std::string content;
        // From 0 to 29 pieces, so empty content is tried as well.
        for (int i = static_cast<int>(random() % 30); i > 0; --i) {
            content += random() % 9 == 0 ? std::string(1, static_cast<char>(random() % 256)) : pieces[random() % pieces.size()];
        }
        // No piece contains a #, so it can only come from the raw bytes; such a round is skipped,
        // not repaired.
        if (content.find('#') != std::string::npos) continue;
        // The first difference ends the test, and its content is printed with unprintable bytes
        // escaped.
        ASSERT_EQ(scan(content), referenceScan(content)) << "content: " << shown(content);
    }
}

}  // namespace
}  // namespace xh
