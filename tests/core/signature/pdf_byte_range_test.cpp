#include <gtest/gtest.h>

#include "signature/pdf_byte_range.h"

namespace xh::sig {
namespace {

TEST(PdfDateTextTest, DatesAreShownInChinaTime) {
    struct Case {
        const char* date;
        const char* shown;
    };
    for (const Case& c : {Case{"D:20190508101112+08'00'", "2019-05-08 10:11:12"},
                          Case{"D:20190508021112Z", "2019-05-08 10:11:12"},
                          Case{"D:20191231200000-05'00'", "2020-01-01 09:00:00"},
                          Case{"D:20190508101112", "2019-05-08 10:11:12"},  // no zone: as written
                          Case{"D:2019", "2019-01-01 00:00:00"},
                          Case{"D:20191332000000", ""},
                          Case{"yesterday", ""}}) {
        EXPECT_EQ(pdfDateText(c.date), c.shown) << c.date;
    }
}

TEST(PdfByteRangeTest, TheGapMustBeExactlyTheContentsStringOfTheObject) {
    const std::string file = "1 0 obj\n<< /ByteRange [] /Other <0C0D> /Contents <0A0B> >>\nendobj\ntrailer";
    const std::size_t lt = file.find('<', file.find("/Contents")), gt = file.find('>', lt) + 1;
    const auto range = [&](std::int64_t a, std::int64_t b, std::int64_t c, std::int64_t d) {
        return std::optional<std::vector<std::int64_t>>(std::vector<std::int64_t>{a, b, c, d});
    };
    const std::int64_t rest = static_cast<std::int64_t>(file.size() - gt);
    const std::size_t otherLt = file.find("<0C0D>"), otherGt = otherLt + 6;
    ByteRangeCheck good = checkByteRange(file, range(0, lt, gt, rest), 0);
    ASSERT_TRUE(good.ok) << good.reason;
    EXPECT_EQ(good.contents, "\x0A\x0B");
    EXPECT_EQ(signedBytes(file, good), file.substr(0, lt) + file.substr(gt));

    struct Case {
        std::optional<std::vector<std::int64_t>> range;
        std::optional<std::size_t> object;
        SignatureStatus status;
    };
    const Case cases[] = {
        {std::nullopt, 0, SignatureStatus::Invalid},
        {range(0, lt - 1, gt, rest), 0, SignatureStatus::Invalid},      // the gap begins before the string
        {range(0, lt, gt + 1, rest - 1), 0, SignatureStatus::Invalid},  // ... and ends after it
        {range(0, lt, gt, rest + 1), 0, SignatureStatus::Modified},     // beyond the end: cut short
        {range(0, lt, gt, rest), std::nullopt, SignatureStatus::Invalid},
        {range(0, lt, gt, rest), gt, SignatureStatus::Invalid},         // another object's string
        {range(0, otherLt, otherGt, file.size() - otherGt), 0, SignatureStatus::Invalid},  // another key's string
        {range(-1, lt, gt, rest), 0, SignatureStatus::Invalid},
    };
    for (const Case& c : cases) {
        ByteRangeCheck check = checkByteRange(file, c.range, c.object);
        EXPECT_FALSE(check.ok);
        EXPECT_EQ(check.status, c.status) << check.reason;
        EXPECT_FALSE(check.reason.empty());
    }
}

}  // namespace
}  // namespace xh::sig
