// The one set of text rules: Unicode white space, code points, ASCII case,
// hex digits, and the file types told by extension.
#include <gtest/gtest.h>

#include "base/file_types.h"
#include "base/text.h"

namespace xh {
namespace {

TEST(TextRules, TrimmingAndCountingFollowUnicode) {
    EXPECT_EQ(trimUnicodeSpace("\u3000\u00a0 需求 \t\u2003"), "需求");
    EXPECT_EQ(trimUnicodeSpace(" a b "), "a b");
    EXPECT_EQ(trimUnicodeSpace("\u3000"), "");
    EXPECT_EQ(trimUnicodeSpace("\xff "), "\xff");
    EXPECT_EQ(codePointCount("增加OFD转PDF"), 9u);
    EXPECT_EQ(codePointCount("😀😀"), 2u);
    EXPECT_EQ(codePointCount("\xe4\xb8"), 2u);  // a cut sequence counts byte by byte
}


TEST(TextRules, AsciiCaseAndHexLeaveOtherBytesAlone) {
    EXPECT_EQ(asciiLower("PDF 发票.JPEG"), "pdf 发票.jpeg");
    EXPECT_TRUE(equalsIgnoringAsciiCase("QueueDragGuideDone", "queuedragguidedone"));
    EXPECT_FALSE(equalsIgnoringAsciiCase("abc", "abcd"));
    EXPECT_TRUE(startsWithIgnoringAsciiCase("HTTP/1.1 200", "http/"));
    EXPECT_FALSE(startsWithIgnoringAsciiCase("HT", "http/"));
    EXPECT_TRUE(endsWithIgnoringAsciiCase("update.ZIP", ".zip"));
    EXPECT_FALSE(endsWithIgnoringAsciiCase("zip", ".zip"));
    EXPECT_EQ(hexEncode(std::string("\x00\x9f\xff", 3)), "009fff");
    EXPECT_EQ(hexEncode(std::string("\x0a\xbc", 2), HexCase::Upper), "0ABC");
    EXPECT_EQ(hexEncode(""), "");
}

TEST(TextRules, MalformedSequencesAreOneCharacterPerByte) {
    // A trimmed space must be a real one: an overlong form of U+0020 is not.
    EXPECT_EQ(trimUnicodeSpace("a\xc0\xa0"), "a\xc0\xa0");
    EXPECT_EQ(codePointStarts("a\u3000\xff" "b"), (std::vector<std::size_t>{0, 1, 4, 5, 6}));
    EXPECT_EQ(codePointStarts(""), (std::vector<std::size_t>{0}));
    EXPECT_EQ(decodeUtf8At("\xed\xa0\x80", 0).value, 0xFFFDu);  // a surrogate
    EXPECT_EQ(decodeUtf8At("\xf0\x9f\x98\x80", 0).length, 4u);
}

TEST(FileTypes, ByTheLastExtensionOfTheLastPathElementInAnyCase) {
    struct Case {
        const char* path;
        FileType type;
        const char* extension;
    };
    const Case cases[] = {
        {"a.pdf", FileType::Pdf, ".pdf"},
        {"/tmp/发票.PDF", FileType::Pdf, ".pdf"},
        {"scan.Png", FileType::Png, ".png"},
        {"x.jpg", FileType::Jpeg, ".jpg"},
        {"x.JPEG", FileType::Jpeg, ".jpeg"},
        {"e.ofd", FileType::Ofd, ".ofd"},
        {"a.pdf.txt", FileType::Unknown, ".txt"},
        {"noext", FileType::Unknown, ""},
        {"dir.pdf/file", FileType::Unknown, ""},
        {"dir.pdf\\file", FileType::Unknown, ""},
        {"a.gif", FileType::Unknown, ".gif"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(fileTypeOf(c.path), c.type);
        EXPECT_EQ(lowerExtension(c.path), c.extension);
    }
    EXPECT_STREQ(builtInMimeType(FileType::Pdf), "application/pdf");
    EXPECT_STREQ(builtInMimeType(FileType::Png), "image/png");
    EXPECT_STREQ(builtInMimeType(FileType::Jpeg), "image/jpeg");
    EXPECT_STREQ(builtInMimeType(FileType::Ofd), "application/octet-stream");
    EXPECT_TRUE(isImageType(FileType::Jpeg));
    EXPECT_FALSE(isImageType(FileType::Pdf));
}

}  // namespace
}  // namespace xh
