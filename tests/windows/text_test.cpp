// UTF-8 <-> UTF-16 conversion and command-line quoting, checked against the
// system's own parser (CommandLineToArgvW), which is what a started program
// and the C runtime read their arguments with.
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/windows_text.h"

namespace xh::platform {
namespace {

std::vector<std::wstring> parseCommandLine(const std::wstring& commandLine) {
    int count = 0;
    LPWSTR* parsed = CommandLineToArgvW(commandLine.c_str(), &count);
    std::vector<std::wstring> result;
    if (parsed == nullptr) return result;
    for (int i = 0; i < count; ++i) result.emplace_back(parsed[i]);
    LocalFree(parsed);
    return result;
}

TEST(CommandLineQuoting, EveryArgumentComesBackAsItWasGiven) {
    // Program path first: CommandLineToArgvW reads the first word by other
    // rules (quotes only, no escapes), which a path without quotes satisfies.
    const std::wstring program = L"C:\\Program Files\\岫禾\\xh worker.exe";
    const std::vector<std::wstring> arguments = {
        L"plain",
        L"",
        L"two words",
        L"say \"hi\"",
        L"\"",
        L"\"\"",
        L"\\",
        L"\\\\",
        L"ends with backslash\\",
        L"C:\\folder with space\\",
        L"a\\\"b",
        L"a\\\\\"b",
        L"\\\"leading",
        L"\t tab and spaces \t",
        L"& | < > ^ % !PATH! %PATH%",
        L"中文 发票 😀 𠀀",
        L"--xh-worker",
    };
    std::wstring commandLine = quoteArgument(program);
    for (const auto& argument : arguments) commandLine += L" " + quoteArgument(argument);

    std::vector<std::wstring> parsed = parseCommandLine(commandLine);
    ASSERT_EQ(parsed.size(), arguments.size() + 1) << toUtf8(commandLine);
    EXPECT_EQ(parsed[0], program);
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        EXPECT_EQ(parsed[i + 1], arguments[i]) << "argument " << i << " in " << toUtf8(commandLine);
    }
}

TEST(CommandLineQuoting, QuotesEveryArgumentWholly) {
    // Quoting even harmless arguments keeps a leading or trailing blank and
    // an empty argument; the output is exactly the documented escaping.
    struct Case {
        std::wstring in;
        std::wstring out;
    };
    const Case cases[] = {
        {L"", L"\"\""},
        {L"a b", L"\"a b\""},
        {L"a\"b", L"\"a\\\"b\""},
        {L"a\\b", L"\"a\\b\""},
        {L"a\\", L"\"a\\\\\""},
        {L"a\\\"", L"\"a\\\\\\\"\""},
    };
    for (const auto& c : cases) EXPECT_EQ(quoteArgument(c.in), c.out) << toUtf8(c.in);
}

TEST(TextConversion, RoundTripsEveryPlane) {
    const std::string cases[] = {
        "",
        "ascii",
        "增值税电子普通发票",
        "\xF0\x9F\x98\x80",              // U+1F600, a surrogate pair in UTF-16
        "\xF0\xA0\x80\x80 ext-B",        // U+20000
        "\xF4\x8F\xBF\xBF",              // U+10FFFF, the last code point
        std::string("nul\0inside", 10),  // sizes are explicit, so NUL travels
    };
    for (const auto& utf8 : cases) {
        std::wstring wide = toWide(utf8);
        EXPECT_EQ(toUtf8(wide), utf8);
    }
    EXPECT_EQ(toWide("\xF0\x9F\x98\x80"), std::wstring(L"\xD83D\xDE00"));
    EXPECT_EQ(toWide("\xF0\xA0\x80\x80"), std::wstring(L"\xD840\xDC00"));
    EXPECT_EQ(toWide(std::string("a\0b", 3)).size(), 3u);
}

TEST(TextConversion, InvalidInputBecomesReplacementCharacters) {
    // A name the system hands over may hold bytes that are no UTF-8 or an
    // unpaired surrogate; each becomes U+FFFD instead of cutting the text.
    const std::wstring replacement = L"\xFFFD";
    struct Utf8Case {
        const char* name;
        std::string in;
    };
    const Utf8Case utf8Cases[] = {
        {"stray continuation byte", "a\x80z"},
        {"truncated sequence", "a\xE4\xB8z"},
        {"overlong slash", "a\xC0\xAFz"},
        {"encoded surrogate", "a\xED\xA0\x80z"},
        {"beyond U+10FFFF", "a\xF4\x90\x80\x80z"},
        {"0xFF byte", "a\xFFz"},
    };
    for (const auto& c : utf8Cases) {
        std::wstring wide = toWide(c.in);
        ASSERT_GE(wide.size(), 3u) << c.name;
        EXPECT_EQ(wide.front(), L'a') << c.name;
        EXPECT_EQ(wide.back(), L'z') << c.name;
        EXPECT_NE(wide.find(replacement), std::wstring::npos) << c.name;
    }
    struct WideCase {
        const char* name;
        std::wstring in;
        std::string out;
    };
    const WideCase wideCases[] = {
        {"lone high surrogate", std::wstring(L"a\xD83Dz"), "a\xEF\xBF\xBDz"},
        {"lone low surrogate", std::wstring(L"a\xDE00z"), "a\xEF\xBF\xBDz"},
        {"high surrogate at the end", std::wstring(L"a\xD83D"), "a\xEF\xBF\xBD"},
        {"reversed pair", std::wstring(L"\xDE00\xD83D"), "\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const auto& c : wideCases) EXPECT_EQ(toUtf8(c.in), c.out) << c.name;
}

}  // namespace
}  // namespace xh::platform
