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

// Checks the download side of an update: how sizes, progress and file names are derived, which
// addresses are accepted, how a digest is compared and how a transfer ends. The pure rules run
// through tables of cases. The transfers run against a local fake service and write into a
// temporary directory, so both the returned result and the files left on disk can be checked. That
// service speaks plain http, so a transfer has to carry the loopback policy to reach it; under the
// default policy it is refused before a request is sent.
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

// The cases fit 5 + 85 * got / total, cut to a whole number and capped at 90. 500 of 1000 gives
// 47.5 and so 47; 65536 of 3145728 gives 6.77 and so 6; 1500 of 1000 would give 132 and stays at
// 90. Without a positive total there is no payload, as no share can be computed.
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
        // Comparing the dumped text also catches an extra key or a number written as 5.0.
        EXPECT_EQ(payload->dump(), Json({{"percentage", c.percentage}, {"message", c.message}}).dump());
    }
}

// The path is percent-decoded before its last element is taken, so ..%2F..%2Fevil.exe ends as
// evil.exe, and a decoded backslash separates like a slash. The slash in the query sig=a/b plays
// no part, and trailing slashes are ignored, hence dl for /dl/. An empty last element, a lone ..
// or a name with a colon falls back to update.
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
    // A blank digest has to count as a mismatch and not as nothing to check, or an offer without a
    // digest would pass unverified. substr(1) leaves 63 digits, so a partial match must fail too.
    for (const std::string wrong : {std::string(), std::string("   "), digest.substr(1), std::string(64, '0')}) {
        Status status = verifyFileSHA256(file, wrong);
        ASSERT_FALSE(status.ok());
        EXPECT_EQ(status.error(), "SHA256 不匹配");
    }
    // A file that cannot be opened gets an error of its own, apart from a mismatch.
    Status missing = verifyFileSHA256((temp.path() / "none").string(), digest);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().rfind("打开文件失败: ", 0), 0u);
}

TEST(DownloadFile, StreamsInChunksWithProgressOnlyForAKnownTotal) {
    std::string package(300000, '\0');
    // The pattern repeats every 251 bytes, which does not divide 65536, so a lost, doubled or
    // swapped chunk of that size changes the content.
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
                                       [&](std::int64_t got, std::int64_t total) { calls.emplace_back(got, total); },
                                       loopbackPolicy());
        ASSERT_TRUE(path.ok()) << path.error();
        EXPECT_EQ(*path, (temp.path() / "pkg.bin").string());
        EXPECT_EQ(read(*path), package);
        // Without a declared length there is no total to report against: the callback stays silent
        // although the file arrives whole.
        if (!declared) {
            EXPECT_TRUE(calls.empty());
            continue;
        }
        ASSERT_FALSE(calls.empty());
        // Progress has to grow with each call, by at most 65536 bytes, and end at the full size.
        // For 300000 bytes that takes at least five calls, since four cover 262144.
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
        // The header promises 100000 bytes but 50000 are sent, so the transfer breaks off inside
        // the body.
        cut.declaredLength = 100000;
        return cut;
    });
    test::TempDir temp;
    auto missing = downloadUpdateFile(service.baseUrl() + "/missing", temp.str(), nullptr, loopbackPolicy());
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "服务返回状态码 404");
    EXPECT_FALSE(fs::exists(temp.path() / "missing"));

    auto cut = downloadUpdateFile(service.baseUrl() + "/cut", temp.str(), nullptr, loopbackPolicy());
    ASSERT_FALSE(cut.ok());
    EXPECT_EQ(cut.error().rfind("下载中断: ", 0), 0u) << cut.error();

    // The missing parent directories are not created on the caller's behalf.
    auto noDir = downloadUpdateFile(service.baseUrl() + "/cut", (temp.path() / "no" / "dir").string(), nullptr,
                                     loopbackPolicy());
    ASSERT_FALSE(noDir.ok());
    EXPECT_EQ(noDir.error().rfind("创建临时文件失败: ", 0), 0u) << noDir.error();
}

// The host is compared as a whole and without regard to case: LOCALHOST passes, while
// 127.0.0.1.dl.example merely begins like the loopback address and is refused. The allowance
// covers http and not ftp.
TEST(DownloadAddress, HttpsOnlyAndPlainHttpOnlyToLoopbackWhenAllowed) {
    struct Case {
        const char* url;
        bool allowLoopbackHttp;
        bool accepted;
    } cases[] = {
        {"https://dl.example/xh.zip", false, true},
        {"HTTPS://dl.example/xh.zip", false, true},
        {"http://dl.example/xh.zip", false, false},
        {"http://dl.example/xh.zip", true, false},
        {"http://127.0.0.1:8080/xh.zip", false, false},
        {"http://127.0.0.1:8080/xh.zip", true, true},
        {"http://LOCALHOST/xh.zip", true, true},
        {"http://127.0.0.1.dl.example/xh.zip", true, false},
        {"http://10.0.0.1/xh.zip", true, false},
        {"ftp://127.0.0.1/xh.zip", true, false},
        {"file:///etc/passwd", true, false},
    };
    for (const auto& c : cases) {
        DownloadPolicy policy;
        policy.allowLoopbackHttp = c.allowLoopbackHttp;
        Status checked = checkDownloadUrl(c.url, policy);
        EXPECT_EQ(checked.ok(), c.accepted) << c.url << " loopback=" << c.allowLoopbackHttp;
        if (!checked.ok()) EXPECT_EQ(checked.error(), "下载地址不安全，更新包只能通过 https 下载") << c.url;
    }
    Status garbage = checkDownloadUrl("not a url", DownloadPolicy{});
    ASSERT_FALSE(garbage.ok());
    EXPECT_EQ(garbage.error().rfind("下载地址不合法: ", 0), 0u) << garbage.error();
}

TEST(DownloadFile, RefusesPlainHttpAndRedirectsAwayFromHttpsBeforeWritingAnything) {
    std::string redirectTarget;
    FakeService service([&](const RecordedRequest& request) {
        if (request.target == "/moved/pkg.zip") {
            FakeResponse moved{302, ""};
            moved.headers.emplace_back("Location", redirectTarget);
            return moved;
        }
        return FakeResponse{200, "package bytes"};
    });
    // The address is known once the service runs, so it is filled in here; the handler holds a
    // reference and reads it when a request arrives.
    redirectTarget = service.baseUrl() + "/plain/pkg.zip";
    test::TempDir temp;

    // Without the loopback allowance (every build but the tests') http is refused unasked.
    auto plain = downloadUpdateFile(service.baseUrl() + "/plain/pkg.zip", temp.str(), nullptr, DownloadPolicy{});
    ASSERT_FALSE(plain.ok());
    EXPECT_EQ(plain.error(), "下载地址不安全，更新包只能通过 https 下载");
    EXPECT_TRUE(service.requests().empty());

    // A redirect is followed to https only, even from an address allowed to be http.
    auto redirected = downloadUpdateFile(service.baseUrl() + "/moved/pkg.zip", temp.str(), nullptr, loopbackPolicy());
    ASSERT_FALSE(redirected.ok());
    EXPECT_EQ(redirected.error(), "下载地址不安全，更新包的下载被转向了非 https 地址");
    // The redirect target would have answered 200, so a single recorded request proves that it was
    // not asked.
    ASSERT_EQ(service.requests().size(), 1u);
    EXPECT_EQ(service.requests()[0].target, "/moved/pkg.zip");
    EXPECT_TRUE(fs::is_empty(temp.path()));
}

TEST(DownloadFile, PackageSizeLimitCountsDeclaredAndDeliveredBytes) {
    FakeService service([](const RecordedRequest& request) {
        // The limit is inclusive: 1000 bytes fit and 1001 do not. Paths with "unsized" omit the
        // length, so there the excess shows only in the bytes that arrive.
        FakeResponse answer{200, std::string(request.target.find("/big") == 0 ? 1001 : 1000, 'p')};
        answer.contentLength = request.target.find("unsized") == std::string::npos;
        return answer;
    });
    struct Case {
        const char* path;
        bool accepted;
    } cases[] = {
        {"/fits/pkg", true},
        {"/fits/unsized/pkg", true},
        {"/big/pkg", false},
        {"/big/unsized/pkg", false},
    };
    DownloadPolicy policy = loopbackPolicy();
    policy.maxBytes = 1000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        test::TempDir temp;
        auto path = downloadUpdateFile(service.baseUrl() + c.path, temp.str(), nullptr, policy);
        EXPECT_EQ(path.ok(), c.accepted);
        if (c.accepted) {
            EXPECT_EQ(read(*path), std::string(1000, 'p'));
        } else {
            EXPECT_EQ(path.error(), "更新包超过 1000 B 的大小上限");
        }
    }
    EXPECT_EQ(DownloadPolicy{}.maxBytes, std::int64_t{1} << 30);
    EXPECT_FALSE(DownloadPolicy{}.allowLoopbackHttp);
}

}  // namespace
}  // namespace xh
