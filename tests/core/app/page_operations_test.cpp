// The page's client (frontend/src/page/apis.js) and the backend's operation table name the same
// operations. The table is the one list: the page's wrappers are read from its source here, so an
// operation added, renamed or removed on one side only fails this test with its name.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/app.h"

#ifndef XH_SOURCE_DIR
#error "XH_SOURCE_DIR must name the source tree (tests/CMakeLists.txt)"
#endif

namespace xh {
namespace {

// Backend operations the page deliberately has no wrapper for, each with its reason. None today:
// every bound operation is there for the page.
const std::set<std::string> kNotCalledByPage = {};

// The text between `<name> = <open>` and its matching close, or nothing when the declaration is
// not there. Strings and line comments are skipped while matching, so a bracket in a message or a
// comment cannot end the block early.
std::optional<std::string> declarationBody(const std::string& source, const std::string& name, char open, char close) {
    std::size_t at = 0;
    while ((at = source.find(name, at)) != std::string::npos) {
        const bool startsWord = at == 0 || !(std::isalnum(static_cast<unsigned char>(source[at - 1])) || source[at - 1] == '_');
        std::size_t i = at + name.size();
        at = i;
        if (!startsWord) continue;
        while (i < source.size() && std::isspace(static_cast<unsigned char>(source[i]))) ++i;
        if (i >= source.size() || source[i] != '=') continue;
        ++i;
        while (i < source.size() && std::isspace(static_cast<unsigned char>(source[i]))) ++i;
        if (i >= source.size() || source[i] != open) continue;
        const std::size_t begin = ++i;
        int depth = 1;
        while (i < source.size()) {
            const char c = source[i];
            if (c == '\'' || c == '"' || c == '`') {
                for (++i; i < source.size() && source[i] != c; ++i)
                    if (source[i] == '\\') ++i;
            } else if (c == '/' && i + 1 < source.size() && source[i + 1] == '/') {
                i = source.find('\n', i);
                if (i == std::string::npos) return std::nullopt;
            } else if (c == open) {
                ++depth;
            } else if (c == close && --depth == 0) {
                return source.substr(begin, i - begin);
            }
            ++i;
        }
        return std::nullopt;
    }
    return std::nullopt;
}

// The tokens of a block that matter here: string literals (unquoted) and bare identifiers, each
// with whether a ':' follows it (an object key).
struct Token {
    std::string text;
    bool quoted = false;
    bool key = false;
};

std::vector<Token> tokens(const std::string& body) {
    std::vector<Token> out;
    std::size_t i = 0;
    auto skipSpaceAndComments = [&] {
        for (;;) {
            while (i < body.size() && std::isspace(static_cast<unsigned char>(body[i]))) ++i;
            if (i + 1 < body.size() && body[i] == '/' && body[i + 1] == '/') {
                i = body.find('\n', i);
                if (i == std::string::npos) i = body.size();
                continue;
            }
            return;
        }
    };
    for (;;) {
        skipSpaceAndComments();
        if (i >= body.size()) return out;
        const char c = body[i];
        Token token;
        if (c == '\'' || c == '"' || c == '`') {
            token.quoted = true;
            for (++i; i < body.size() && body[i] != c; ++i) {
                if (body[i] == '\\' && i + 1 < body.size()) ++i;
                token.text += body[i];
            }
            ++i;
        } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == '$') {
            while (i < body.size() && (std::isalnum(static_cast<unsigned char>(body[i])) || body[i] == '_' || body[i] == '$')) token.text += body[i++];
        } else {
            ++i;  // punctuation: commas, colons on their own
            continue;
        }
        skipSpaceAndComments();
        token.key = i < body.size() && body[i] == ':';
        out.push_back(token);
    }
}

struct PageOperations {
    std::vector<std::string> names;  // in the order the client declares them
    std::string error;               // why the names could not be read; empty when they could
};

// The operations the page's client wraps: the strings of `PLAIN_OPERATIONS = [...]` and the keys
// of `GUARDED_MESSAGES = {...}`. Either declaration missing or empty is an error, never an empty
// list, so a change of the client's form cannot make the comparison pass with nothing compared.
PageOperations pageOperations(const std::string& source) {
    PageOperations result;
    const auto plain = declarationBody(source, "PLAIN_OPERATIONS", '[', ']');
    const auto guarded = declarationBody(source, "GUARDED_MESSAGES", '{', '}');
    if (!plain) return {{}, "PLAIN_OPERATIONS = [...] not found"};
    if (!guarded) return {{}, "GUARDED_MESSAGES = {...} not found"};
    std::size_t plainCount = 0;
    for (const auto& token : tokens(*plain)) {
        if (!token.quoted || token.key) return {{}, "PLAIN_OPERATIONS holds something other than names: " + token.text};
        result.names.push_back(token.text);
        ++plainCount;
    }
    std::size_t guardedCount = 0;
    for (const auto& token : tokens(*guarded)) {
        if (!token.key) continue;  // a message
        result.names.push_back(token.text);
        ++guardedCount;
    }
    if (plainCount == 0) return {{}, "PLAIN_OPERATIONS names no operation"};
    if (guardedCount == 0) return {{}, "GUARDED_MESSAGES names no operation"};
    return result;
}

struct Mismatch {
    std::vector<std::string> unknownToBackend;  // the page calls them, the table lacks them
    std::vector<std::string> withoutWrapper;    // the table has them, the page does not wrap them
    std::vector<std::string> wrappedTwice;      // a later wrapper would silently replace the first
    bool empty() const { return unknownToBackend.empty() && withoutWrapper.empty() && wrappedTwice.empty(); }
};

Mismatch compareOperations(const std::vector<std::string>& page, const std::vector<std::string>& backend,
                           const std::set<std::string>& notCalled) {
    Mismatch m;
    const std::set<std::string> backendSet(backend.begin(), backend.end());
    std::set<std::string> pageSet;
    for (const auto& name : page) {
        if (!pageSet.insert(name).second) m.wrappedTwice.push_back(name);
        if (!backendSet.count(name)) m.unknownToBackend.push_back(name);
    }
    for (const auto& name : backend)
        if (!pageSet.count(name) && !notCalled.count(name)) m.withoutWrapper.push_back(name);
    return m;
}

std::string describe(const Mismatch& m) {
    std::ostringstream out;
    auto list = [&](const char* what, const std::vector<std::string>& names) {
        if (names.empty()) return;
        out << what << ":";
        for (const auto& name : names) out << " " << name;
        out << "\n";
    };
    list("the page calls, the backend lacks", m.unknownToBackend);
    list("the backend offers, the page has no wrapper (or list it in kNotCalledByPage with the reason)", m.withoutWrapper);
    list("wrapped twice", m.wrappedTwice);
    return out.str();
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(PageOperations, ThePagesClientWrapsExactlyTheBackendsOperations) {
    const std::string path = std::string(XH_SOURCE_DIR) + "/frontend/src/page/apis.js";
    const std::string source = readFile(path);
    ASSERT_FALSE(source.empty()) << "cannot read " << path;
    const auto page = pageOperations(source);
    ASSERT_EQ(page.error, "") << path;

    App app(std::make_shared<FileCache>());
    const auto backend = app.operationNames();
    ASSERT_FALSE(backend.empty());
    for (const auto& name : kNotCalledByPage)
        EXPECT_TRUE(std::count(backend.begin(), backend.end(), name)) << name << " is listed as not called but is no operation";

    const auto mismatch = compareOperations(page.names, backend, kNotCalledByPage);
    EXPECT_TRUE(mismatch.empty()) << describe(mismatch);
}

// The checker itself, on a made-up client: a name the backend lacks and a backend name without a
// wrapper are both reported, message texts and comments are not taken for names.
TEST(PageOperations, CheckerNamesTheMissingAndTheExtraOperation) {
    const std::string source = R"js(
const PLAIN_OPERATIONS = [
  'GetAppVersion',
  // 'CommentedOut', not a wrapper
  "LoadInvoiceFiles", 'NoSuchOperation',
];
export const GUARDED_MESSAGES = {
  CheckAppUpdate: '检查更新接口未就绪: [重启] {应用}',
  'StartAppUpdate': "启动更新接口未就绪，请重启应用",
};
const OTHER = ['ClearFileCache'];
)js";
    const auto page = pageOperations(source);
    ASSERT_EQ(page.error, "");
    EXPECT_EQ(page.names, (std::vector<std::string>{"GetAppVersion", "LoadInvoiceFiles", "NoSuchOperation", "CheckAppUpdate", "StartAppUpdate"}));

    const std::vector<std::string> backend = {"CheckAppUpdate", "ClearFileCache", "GetAppVersion", "LoadInvoiceFiles", "StartAppUpdate", "SubmitWish"};
    const auto mismatch = compareOperations(page.names, backend, {"SubmitWish"});
    EXPECT_EQ(mismatch.unknownToBackend, std::vector<std::string>{"NoSuchOperation"});
    EXPECT_EQ(mismatch.withoutWrapper, std::vector<std::string>{"ClearFileCache"});
    EXPECT_TRUE(mismatch.wrappedTwice.empty());
    const auto text = describe(mismatch);
    EXPECT_NE(text.find("NoSuchOperation"), std::string::npos);
    EXPECT_NE(text.find("ClearFileCache"), std::string::npos);

    // Without the list of deliberate omissions, SubmitWish is reported too.
    EXPECT_EQ(compareOperations(page.names, backend, {}).withoutWrapper, (std::vector<std::string>{"ClearFileCache", "SubmitWish"}));
}

TEST(PageOperations, CheckerRefusesAClientItCannotRead) {
    EXPECT_NE(pageOperations("export const GUARDED_MESSAGES = { A: 'x' };").error, "");
    EXPECT_NE(pageOperations("const PLAIN_OPERATIONS = ['A'];").error, "");
    EXPECT_NE(pageOperations("const PLAIN_OPERATIONS = [];\nconst GUARDED_MESSAGES = { A: 'x' };").error, "");
    EXPECT_NE(pageOperations("const PLAIN_OPERATIONS = [names.join()];\nconst GUARDED_MESSAGES = { A: 'x' };").error, "");
    EXPECT_NE(pageOperations("const PLAIN_OPERATIONS = ['A'];\nconst GUARDED_MESSAGES = { A: 'x'").error, "");
    // A name wrapped both plainly and guarded is reported.
    const auto twice = pageOperations("const PLAIN_OPERATIONS = ['A'];\nconst GUARDED_MESSAGES = { A: 'x' };");
    ASSERT_EQ(twice.error, "");
    EXPECT_EQ(compareOperations(twice.names, {"A"}, {}).wrappedTwice, std::vector<std::string>{"A"});
}

}  // namespace
}  // namespace xh
