#pragma once
// A one-pass reader of a decoded PDF content stream for the text reader.
// Invoice pages are mostly table lines and paths: their operators and
// numbers are stepped over as byte ranges, and only the operands a text or
// state operator needs are turned into values (a string's bytes with its
// escapes resolved, a name with #xx resolved, a number on request).
// Dictionaries among operands (BDC's properties) are stepped over whole,
// inline images (BI ... ID data EI) too, comments are dropped.
#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace xh::pdftext {

struct Operand {
    enum class Kind : unsigned char { Number, String, Name, Other };
    Kind kind = Kind::Other;
    std::string_view raw;  // the bytes as written (numbers)
    std::string text;      // a string's bytes, or a name with its slash

    bool isString() const { return kind == Kind::String; }
    bool isName() const { return kind == Kind::Name; }
    // The value of a number; 0 for anything else or a value out of range.
    double number() const;
};

// One operator with the operands written before it: the first kMaxOperands
// of them (no operator takes more), and the items of the last array (TJ's),
// nested arrays flattened, the first kMaxArrayItems of them.
struct ContentOp {
    static constexpr std::size_t kMaxOperands = 16;
    static constexpr std::size_t kMaxArrayItems = 4096;

    std::string_view op;
    std::array<Operand, kMaxOperands> operands;
    std::size_t count = 0;
    std::vector<Operand> array;
    std::size_t arrayCount = 0;
    bool hasArray = false;

    const Operand& operator[](std::size_t i) const { return operands[i]; }
    std::size_t size() const { return count; }
    double num(std::size_t i) const { return i < count ? operands[i].number() : 0; }
};

class ContentScanner {
public:
    // A token longer than this is malformed: it clears the operands.
    static constexpr std::size_t kMaxTokenBytes = std::size_t{1} << 16;

    explicit ContentScanner(std::string_view content) : s_(content) {}

    // The next operator, or nullptr at the end of the content. The result
    // stays valid until the next call.
    const ContentOp* next();

private:
    void skipInlineImage();

    std::string_view s_;
    std::size_t at_ = 0;
    // An array or dictionary left open runs on across operators, as the
    // words in it are items, not operators.
    int arrayDepth_ = 0, dictDepth_ = 0;
    ContentOp op_;
};

// The tokens one by one, for data that is no operator stream (CMaps).
class TokenReader {
public:
    enum class Kind : unsigned char { End, Word, Number, String, Name, Other, Bad, ArrayOpen, ArrayClose, DictOpen, DictClose };

    explicit TokenReader(std::string_view data) : s_(data) {}

    // The next token: its bytes as written in raw(), a string's (literal or
    // hex) or a name's decoded bytes in text().
    Kind next();
    std::string_view raw() const { return raw_; }
    const std::string& text() const { return text_; }

private:
    std::string_view s_;
    std::size_t at_ = 0;
    std::string_view raw_;
    std::string text_;
};

}  // namespace xh::pdftext
