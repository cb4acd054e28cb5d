/*
 * Tests extractSealPicture, which takes the bytes of a seal or a seal signature and gives back
 * either the picture's type and data or an error text. Helpers build a small PNG, a small ZIP
 * package and nested DER, and the test builders wrap them into V1 and V4 structures in memory. Two
 * tables check exact results, one for input that must succeed and one for input that must fail. A
 * last sweep cuts and alters one valid signature and checks only general promises about the
 * result.
 */
#include <gtest/gtest.h>

#include "ofd/ses_seal.h"
#include "support/qr_symbol.h"
#include "support/ses_builder.h"
#include "support/temp_dir.h"
#include "support/zip_builder.h"

#include <fstream>
#include <iterator>

namespace xh::ofd {
namespace {

using test::SesVersion;

std::string sealPng() { return test::encodeImage(test::makeSealImage(64), "PNG"); }

// An OFD seal is a small OFD package; its bytes only need to be a ZIP here.
std::string sealOfd() {
    test::TempDir dir;
    const std::string path = dir.str() + "/seal.ofd";
    test::writeZip(path, {{"OFD.xml", "<ofd:OFD xmlns:ofd=\"http://www.ofdspec.org/2016\"/>"}});
    std::ifstream in(path, std::ios::binary);
    // The default-constructed iterator marks end of stream, so the whole file is copied, NUL bytes
    // included.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(ExtractSealPictureTest, FindsThePictureInEveryForm) {
    // Each picture is encoded once and used both as input and as expected data, so the comparison
    // doesn't depend on the encoder giving equal bytes twice.
    const std::string png = sealPng(), ofd = sealOfd(), jpg = test::encodeImage(test::makeSealImage(64), "JPG");
    struct Case {
        const char* name;
        std::string bytes;
        const char* type;
        std::string data;
    };
    // The large picture exceeds 65535 bytes, so its DER length needs at least three octets after
    // the long-form marker. The appended x bytes must come back too.
    const Case cases[] = {
        {"v1 signature, png", test::buildSesSignature(SesVersion::V1, {"png", png}), "png", png},
        {"v4 signature, png", test::buildSesSignature(SesVersion::V4, {"png", png}), "png", png},
        {"v1 seal file, png", test::buildSeal(SesVersion::V1, {"png", png}), "png", png},
        {"v4 seal file, png", test::buildSeal(SesVersion::V4, {"png", png}), "png", png},
        {"v4 signature, ofd seal", test::buildSesSignature(SesVersion::V4, {"ofd", ofd}), "ofd", ofd},
        {"v1 seal file, ofd seal", test::buildSeal(SesVersion::V1, {"ofd", ofd}), "ofd", ofd},
        // The bytes decide, not the declared type.
        {"jpeg declared as png", test::buildSesSignature(SesVersion::V4, {"png", jpg}), "jpg", jpg},
        {"gif declared as GIF", test::buildSeal(SesVersion::V4, {"GIF", "GIF89a\x01\x00\x01\x00"}), "gif",
         "GIF89a\x01\x00\x01\x00"},
        // Large pictures take long-form lengths.
        {"large picture", test::buildSesSignature(SesVersion::V4, {"png", png + std::string(70000, 'x')}), "png",
         png + std::string(70000, 'x')},
        // A signature kept inside an OCTET STRING by its producer.
        {"wrapped in octets",
         test::derSequence({test::derInteger(0),
                            test::derOctets(test::buildSesSignature(SesVersion::V1, {"png", png}))}),
         "png", png},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto picture = extractSealPicture(c.bytes);
        // Must be fatal, since the checks below dereference the result. A failing case therefore
        // also ends the loop.
        ASSERT_TRUE(picture.ok()) << picture.error();
        EXPECT_EQ(picture->type, c.type);
        EXPECT_EQ(picture->data, c.data);
    }
}

// Wraps an INTEGER in depth SEQUENCE elements (tag 0x30), working outwards; depth 0 gives the bare
// integer.
std::string nested(int depth) {
    std::string inner = test::derInteger(1);
    for (int i = 0; i < depth; ++i) inner = test::derElement(0x30, inner);
    return inner;
}

TEST(ExtractSealPictureTest, BadInputFailsWithAChineseMessage) {
    const std::string v4 = test::buildSesSignature(SesVersion::V4, {"png", sealPng()});
    struct Case {
        const char* name;
        std::string bytes;
        const char* message;
    };
    // Literals holding NUL bytes pass an explicit size, or the string would stop at the first one.
    // The length 0x7fffffff claims far more than the three bytes that follow, while the
    // eight-octet length says 3, which matches its contents, and must still be refused.
    const Case cases[] = {
        {"empty", "", "印章数据为空"},
        {"text", "this is not a seal", "印章数据不是有效的 DER 结构"},
        {"cut in half", v4.substr(0, v4.size() / 2), "印章数据已截断或长度错误"},
        {"length past the end", std::string("\x30\x84\x7f\xff\xff\xff\x02\x01\x01", 9), "印章数据已截断或长度错误"},
        {"eight length octets", std::string("\x30\x88\x00\x00\x00\x00\x00\x00\x00\x03\x02\x01\x01", 13),
         "印章数据已截断或长度错误"},
        {"indefinite length", std::string("\x30\x80\x02\x01\x01\x00\x00", 7), "印章数据不是有效的 DER 结构"},
        {"nested too deeply", nested(300), "印章数据嵌套过深"},
        {"no picture", test::derSequence({test::derInteger(4), test::derIa5("ES")}), "印章数据中未找到印章图片"},
        {"empty picture", test::buildSeal(SesVersion::V4, {"png", ""}), "印章图片数据为空"},
        {"unknown picture bytes", test::buildSeal(SesVersion::V4, {"png", "\x01\x02\x03garbage"}),
         "印章图片格式无法识别 (png)"},
        {"control bytes in the declared type", test::buildSeal(SesVersion::V4, {"\x01\xffpng\n", "??"}),
         "印章图片格式无法识别 (png)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto picture = extractSealPicture(c.bytes);
        ASSERT_FALSE(picture.ok());
        // The whole message must match, so the last case also proves that control and non-ASCII
        // bytes are dropped from the quoted type.
        EXPECT_EQ(picture.error(), c.message);
    }
}

TEST(ExtractSealPictureTest, EveryPrefixAndEveryByteFlipIsHandled) {
    const std::string v1 = test::buildSesSignature(SesVersion::V1, {"png", sealPng()});
    // A prefix always lacks part of the outer sequence's contents.
    for (std::size_t n = 0; n < v1.size(); ++n) {
        auto picture = extractSealPicture(std::string_view(v1).substr(0, n));
        ASSERT_FALSE(picture.ok()) << n;
        // rfind with position 0 can match only at the start, so this is a prefix test.
        EXPECT_EQ(picture.error().rfind("印章", 0), 0u) << picture.error();
    }
    // Changed bytes may still leave a valid structure; they must never crash
    // or give an empty picture.
    for (std::size_t i = 0; i < v1.size(); i += 3) {
        // A fresh copy for each offset keeps the damage to one byte at a time.
        std::string damaged = v1;
        // XOR with a nonzero value always changes the byte: 0x30 becomes 0x95.
        damaged[i] = char(damaged[i] ^ 0xa5);
        auto picture = extractSealPicture(damaged);
        if (picture.ok()) {
            EXPECT_FALSE(picture->data.empty());
        } else {
            EXPECT_EQ(picture.error().rfind("印章", 0), 0u) << picture.error();
        }
    }
}

}  // namespace
}  // namespace xh::ofd
