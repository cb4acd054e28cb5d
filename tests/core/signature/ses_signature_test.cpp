#include <gtest/gtest.h>

#include "signature/ses_signature.h"
#include "support/ses_builder.h"

namespace xh::sig {
namespace {

using test::SesVersion;

TEST(SesSignatureTest, ReadsBothLayouts) {
    for (SesVersion version : {SesVersion::V1, SesVersion::V4}) {
        SCOPED_TRACE(version == SesVersion::V1 ? "v1" : "v4");
        const std::string der = test::buildSesSignature(version, {"png", "\x89PNG\r\n\x1a\n"});
        auto ses = parseSesSignature(der);
        ASSERT_TRUE(ses.ok()) << ses.error();
        EXPECT_EQ(ses->version, version == SesVersion::V1 ? 1 : 4);
        EXPECT_EQ(ses->sealName, "测试发票专用章");
        EXPECT_EQ(ses->sealId, "11010800000001");
        EXPECT_EQ(ses->signedAt, "2020-01-01 08:00:00");
        EXPECT_EQ(ses->dataHash, std::string(32, '\x22'));
        EXPECT_EQ(ses->propertyInfo, "/Doc_0/Signs/Sign_0/Signature.xml");
        EXPECT_EQ(ses->algorithmOid, "1.2.156.10197.1.501");
        EXPECT_EQ(ses->signature, std::string(64, '\x33'));
        // TBS_Sign is the first element inside the outer sequence, whole.
        EXPECT_EQ(der.find(ses->toSign), 4u);
        EXPECT_EQ(static_cast<unsigned char>(ses->toSign[0]), 0x30);
    }
}

TEST(SesSignatureTest, RefusesWhatIsNotASealSignature) {
    const std::string good = test::buildSesSignature(SesVersion::V4, {"png", "\x89PNG\r\n\x1a\n"});
    const std::string cases[] = {
        "",
        good.substr(0, good.size() - 1),
        good + "trailing",
        std::string("\x30\x84\xff\xff\xff\xff", 6),
        test::derSequence({test::derInteger(4)}),
        // The right shape with a signature of another type.
        test::derSequence({test::derSequence({test::derInteger(1), test::derSequence({}), test::derIa5("t"),
                                              test::derBitString("h"), test::derIa5("p"), test::derOctets("c"),
                                              test::derElement(0x06, "\x2a")}),
                           test::derOctets("not a bit string")}),
    };
    for (const std::string& bytes : cases) EXPECT_FALSE(parseSesSignature(bytes).ok()) << bytes.size();
    EXPECT_TRUE(parseSesSignature(good + std::string(8, '\0')).ok());
}

TEST(SesSignatureTest, FormatsTimesInChinaTime) {
    const std::pair<const char*, const char*> cases[] = {
        {"20201004072855Z", "2020-10-04 15:28:55"},
        {"20201004072855.302Z", "2020-10-04 15:28:55"},
        {"20201010151120", "2020-10-10 15:11:20"},
        {"20201231200000Z", "2021-01-01 04:00:00"},
        {"20200101000000+0800", "2020-01-01 00:00:00"},
        {"20201301000000Z", ""},
        {"2020", ""},
        {"20200101000000Q", ""},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(formatSignatureTime(text), expected) << text;
    EXPECT_EQ(formatSignatureTime("200101000000Z", true), "2020-01-01 08:00:00");
}

}  // namespace
}  // namespace xh::sig
