// Downloading the update package: sizes, progress, names, digests, transfers.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <zip.h>

#include <chrono>
#include <filesystem>
#include <regex>

#include "core/update/update_support.h"
#include "update/download.h"

extern char** environ;

namespace xh {
namespace {

TEST(FormatFileSize, UnitsAndTiesToEven) {
    struct Case {
        std::int64_t bytes;
        const char* text;
    } cases[] = {
        {0, "0 B"},          {1023, "1023 B"},        {1024, "1 KB"},          {1536, "2 KB"},
        {2560, "2 KB"},      {3584, "4 KB"},          {1048575, "1024 KB"},    {1048576, "1.0 MB"},
        {1310720, "1.2 MB"}, {1835008, "1.8 MB"},     {2359296, "2.2 MB"},     {1415577, "1.3 MB"},
        {1415578, "1.4 MB"}, {3774874, "3.6 MB"},
        {10485760, "10.0 MB"}, {1073741824, "1024.0 MB"},
    };
    for (const auto& c : cases) EXPECT_EQ(formatFileSize(c.bytes), c.text) << c.bytes;
}

TEST(DownloadProgress, PercentageRuleAndText) {
    EXPECT_FALSE(downloadProgressPayload(100, -1).has_value());
    EXPECT_FALSE(downloadProgressPayload(100, 0).has_value());
    struct Case {
        std::int64_t got, total;
        int percentage;
        const char* message;
    } cases[] = {
        {0, 1000, 5, "正在下载 0 B / 1000 B"},
        {1, 1000, 5, "正在下载 1 B / 1000 B"},
        {500, 1000, 47, "正在下载 500 B / 1000 B"},
        {999, 1000, 89, "正在下载 999 B / 1000 B"},
        {1000, 1000, 90, "正在下载 1000 B / 1000 B"},
        {1500, 1000, 90, "正在下载 1 KB / 1000 B"},
        {65536, 3145728, 6, "正在下载 64 KB / 3.0 MB"},
    };
    for (const auto& c : cases) {
        auto payload = downloadProgressPayload(c.got, c.total);
        ASSERT_TRUE(payload.has_value());
        EXPECT_EQ(payload->dump(), Json({{"percentage", c.percentage}, {"message", c.message}}).dump());
    }
}

TEST(DownloadName, LastPathElementOrUpdate) {
    struct Case {
        const char* url;
        const char* name;
    } cases[] = {
        {"https://h/dl/pkg.zip", "pkg.zip"},
        {"https://h/dl/pkg.zip?sig=a/b#frag", "pkg.zip"},
        {"https://h", "update"},
        {"https://h/", "update"},
        {"https://h///", "update"},
        {"https://h/dl/", "dl"},
        {"https://h/a/%E6%9B%B4%E6%96%B0.exe", "更新.exe"},
        {"https://h/a/..%2F..%2Fevil.exe", "evil.exe"},
        {"https://h/a/%2E%2E", "update"},
        {"http://h/x%5Cy.exe", "y.exe"},
        {"http://h/stream.exe%3Aevil", "update"},
    };
    for (const auto& c : cases) {
        auto name = updateFileNameFromUrl(c.url);
        ASSERT_TRUE(name.ok()) << c.url << ": " << name.error();
        EXPECT_EQ(*name, c.name) << c.url;
    }
    for (const char* bad : {"ftp://h/x.exe", "file:///etc/passwd", "not a url", ""}) {
        auto name = updateFileNameFromUrl(bad);
        ASSERT_FALSE(name.ok()) << bad;
        EXPECT_EQ(name.error().rfind("下载地址不合法: ", 0), 0u) << name.error();
    }
}

TEST(VerifyDigest, MatchesCaseAndSpaceInsensitivelyAndNeverAnEmptyDigest) {
    test::TempDir temp;
    std::string file = temp.write("pkg", "abc");
    const std::string digest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    std::string upper = digest;
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_TRUE(verifyFileSHA256(file, digest));
    EXPECT_TRUE(verifyFileSHA256(file, "  " + upper + "\n"));
    for (const std::string wrong : {std::string(), std::string("   "), digest.substr(1), std::string(64, '0')}) {
        Status status = verifyFileSHA256(file, wrong);
        ASSERT_FALSE(status.ok());
        EXPECT_EQ(status.error(), "SHA256 不匹配");
    }
    Status missing = verifyFileSHA256((temp.path() / "none").string(), digest);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().rfind("打开文件失败: ", 0), 0u);
}

TEST(DownloadFile, StreamsInChunksWithProgressOnlyForAKnownTotal) {
    std::string package(300000, '\0');
    for (std::size_t i = 0; i < package.size(); ++i) package[i] = static_cast<char>(i * 7 % 251);
    for (bool declared : {true, false}) {
        SCOPED_TRACE(declared ? "with length" : "without length");
        FakeService service([&](const RecordedRequest&) {
            FakeResponse answer{200, package};
            answer.contentLength = declared;
            return answer;
        });
        test::TempDir temp;
        std::vector<std::pair<std::int64_t, std::int64_t>> calls;
        auto path = downloadUpdateFile(service.baseUrl() + "/dl/pkg.bin", temp.str(),
                                       [&](std::int64_t got, std::int64_t total) { calls.emplace_back(got, total); });
        ASSERT_TRUE(path.ok()) << path.error();
        EXPECT_EQ(*path, (temp.path() / "pkg.bin").string());
        EXPECT_EQ(read(*path), package);
        if (!declared) {
            EXPECT_TRUE(calls.empty());
            continue;
        }
        ASSERT_FALSE(calls.empty());
        std::int64_t previous = 0;
        for (const auto& [got, total] : calls) {
            EXPECT_EQ(total, static_cast<std::int64_t>(package.size()));
            EXPECT_GT(got, previous);
            EXPECT_LE(got - previous, 65536);
            previous = got;
        }
        EXPECT_EQ(previous, static_cast<std::int64_t>(package.size()));
    }
}

TEST(DownloadFile, FailuresNameTheirStage) {
    FakeService service([](const RecordedRequest& request) {
        if (request.target == "/missing") return FakeResponse{404, "not here"};
        FakeResponse cut{200, std::string(50000, 'x')};
        cut.declaredLength = 100000;
        return cut;
    });
    test::TempDir temp;
    auto missing = downloadUpdateFile(service.baseUrl() + "/missing", temp.str(), nullptr);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "服务返回状态码 404");
    EXPECT_FALSE(fs::exists(temp.path() / "missing"));

    auto cut = downloadUpdateFile(service.baseUrl() + "/cut", temp.str(), nullptr);
    ASSERT_FALSE(cut.ok());
    EXPECT_EQ(cut.error().rfind("下载中断: ", 0), 0u) << cut.error();

    auto noDir = downloadUpdateFile(service.baseUrl() + "/cut", (temp.path() / "no" / "dir").string(), nullptr);
    ASSERT_FALSE(noDir.ok());
    EXPECT_EQ(noDir.error().rfind("创建临时文件失败: ", 0), 0u) << noDir.error();
}

}  // namespace
}  // namespace xh
