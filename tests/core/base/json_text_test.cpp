// The fast result writer must produce exactly the JSON library's own text,
// including how it replaces invalid UTF-8, or the page would see different
// results depending on their size.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json_text.h"

namespace xh {
namespace {

using namespace std::string_literals;

std::string libraryText(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

TEST(JsonText, StringsMatchTheLibraryIncludingInvalidUtf8) {
    const std::vector<std::string> strings = {
        "",
        "plain ASCII text",
        "quote \" and backslash \\ and slash /",
        "controls \x01\x1f\b\f\n\r\t and NUL \0 inside"s,
        "\x7f delete stays as is",
        "中文发票 and ümlauts",
        "four bytes \xF0\x9F\x98\x80 emoji",
        "lone continuation \x80 byte",
        "invalid lead \xFF and \xC0\xAF overlong",
        "truncated at the end \xE4\xB8",
        "truncated in the middle \xE4\xB8x then more",
        "surrogate \xED\xA0\x80 encoded",
        "above the last code point \xF4\x90\x80\x80",
        "overlong three \xE0\x80\x80 and four \xF0\x80\x80\x80",
        "four-byte cut short \xF0\x9F\x98",
        std::string(100000, 'A') + "==",
    };
    for (const auto& s : strings) {
        SCOPED_TRACE(libraryText(s));
        EXPECT_EQ(jsonText(s), libraryText(s));
    }
}

TEST(JsonText, NestedValuesMatchTheLibrary) {
    Json records = Json::array();
    records.push_back({{"id", "7b0c1a52-0000-4000-8000-000000000000"},
                       {"name", "发票\xFF.pdf"},
                       {"mimeType", "application/pdf"},
                       {"content", std::string(5000, 'Q')}});
    records.push_back(Json::object());
    const std::vector<Json> values = {
        nullptr,
        true,
        false,
        0,
        -42,
        18446744073709551615ull,
        3.25,
        1e300,
        -0.0,
        Json::array(),
        Json::object(),
        records,
        Json{{"z", 1}, {"a", Json::array({1, "two", nullptr, Json{{"k\"ey\n", false}}})}, {"bad\xC3", 2.5}},
    };
    for (const auto& value : values) {
        SCOPED_TRACE(libraryText(value));
        EXPECT_EQ(jsonText(value), libraryText(value));
    }
}

}  // namespace
}  // namespace xh
