// The vendor service client: the answer envelope over real HTTP, the
// channel rule and the request bodies.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <filesystem>
#include <regex>

#include "app/app.h"
#include "base/fileio.h"
#include "client/api_client.h"
#include "support/fake_service.h"
#include "support/temp_dir.h"

extern char** environ;

namespace xh {
namespace {

using test::FakeResponse;
using test::FakeService;
using test::RecordedRequest;

APIClient clientFor(const std::string& serverURL, std::chrono::milliseconds limit = std::chrono::seconds(8)) {
    HttpClient::Options options;
    options.totalLimit = limit;
    return APIClient(ClientConfig{"kv", serverURL, "26.10.281404"}, HttpClient(options));
}

// A small answer record: one text and one flag.
struct Answer {
    std::string name;
    bool flag = false;
};


TEST(ServiceEnvelope, AnswersAndErrorMessages) {
    struct Case {
        const char* label;
        int status;
        std::string body;
        bool withRecord;
        std::string expectedError;  // empty: success
        Answer expectedAnswer;
    } cases[] = {
        {"204 keeps zero values", 204, "", true, "", {}},
        {"blank 200 keeps zero values", 200, " \n\t ", true, "", {}},
        {"keys match without regard to case", 200, R"({"NAME":"x","Flag":true,"other":1})", true, "", {"x", true}},
        {"exact key wins over folded one before it", 200, R"({"Name":"folded","name":"exact"})", true, "",
         {"exact", false}},
        {"non-JSON 200 with a record", 200, "<html>", true, "解析响应失败: ", {}},
        {"non-JSON 200 without a record", 200, "<html>", false, "", {}},
        {"wrong type in a 200 answer", 200, R"({"flag":"yes"})", true, "解析响应失败: ", {}},
        {"msg first", 400, R"({"msg":" a ","error":"b","message":"c"})", false, "a", {}},
        {"blank msg falls to error", 400, R"({"msg":"  ","error":" bad device "})", false, "bad device", {}},
        {"only message", 400, R"({"message":"\n limit \n"})", false, "limit", {}},
        {"JSON without the keys", 500, R"( {"code":7} )", false, R"({"code":7})", {}},
        {"mistyped key gives the body", 400, R"({"msg":5})", false, R"({"msg":5})", {}},
        {"plain text", 503, "  服务维护中 \n", false, "服务维护中", {}},
        {"empty 502", 502, "", false, "服务返回状态码 502", {}},
        {"blank keys and blank body parts", 404, R"({"msg":" ","error":"","message":"  "})", false,
         R"({"msg":" ","error":"","message":"  "})", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        FakeService service([&](const RecordedRequest&) { return FakeResponse{c.status, c.body}; });
        Answer answer;
        Status status = c.withRecord
                            ? clientFor(service.baseUrl())
                                  .requestJSONWithContext("POST", "/api/x", Json::object(),
                                                          {{"name", &answer.name}, {"flag", &answer.flag}})
                            : clientFor(service.baseUrl()).requestJSONWithContext("POST", "/api/x", Json::object(), {});
        if (c.expectedError.empty()) {
            EXPECT_TRUE(status.ok()) << status.error();
            EXPECT_EQ(answer.name, c.expectedAnswer.name);
            EXPECT_EQ(answer.flag, c.expectedAnswer.flag);
        } else if (c.expectedError.back() == ' ') {
            ASSERT_FALSE(status.ok());
            EXPECT_EQ(status.error().rfind(c.expectedError, 0), 0u) << status.error();
            EXPECT_GT(status.error().size(), c.expectedError.size());
        } else {
            ASSERT_FALSE(status.ok());
            EXPECT_EQ(status.error(), c.expectedError);
        }
    }
}

TEST(ServiceEnvelope, JoinsTheBaseAndPathWithOneSlash) {
    FakeService service([](const RecordedRequest&) { return FakeResponse{204}; });
    for (const std::string suffix : {"", "/", "///"}) {
        ASSERT_TRUE(clientFor(service.baseUrl() + suffix).requestJSONWithContext("GET", "/a/b?c=1", std::nullopt, {}));
    }
    for (const auto& request : service.requests()) EXPECT_EQ(request.target, "/a/b?c=1");
    EXPECT_EQ(service.requests().size(), 3u);
}

TEST(ServiceEnvelope, SendsCompactJsonInFieldOrderAndContentTypeOnlyWithABody) {
    FakeService service([](const RecordedRequest&) { return FakeResponse{204}; });
    Json body = Json::object();
    body["zeta"] = "末";
    body["alpha"] = 1;
    body["mid"] = Json::array({true, nullptr});
    auto client = clientFor(service.baseUrl());
    ASSERT_TRUE(client.requestJSONWithContext("POST", "/with", body, {}));
    ASSERT_TRUE(client.requestJSONWithContext("GET", "/without", std::nullopt, {}));

    auto requests = service.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].body, R"({"zeta":"末","alpha":1,"mid":[true,null]})");
    EXPECT_EQ(requests[0].headers["content-type"], "application/json");
    EXPECT_EQ(requests[1].method, "GET");
    EXPECT_TRUE(requests[1].body.empty());
    EXPECT_FALSE(requests[1].hasHeader("content-type"));
    for (const auto& request : requests) {
        // The client adds no headers of its own beyond what HTTP needs.
        EXPECT_FALSE(request.hasHeader("accept"));
        EXPECT_FALSE(request.hasHeader("expect"));
        EXPECT_FALSE(request.hasHeader("user-agent"));
    }
}

TEST(ServiceEnvelope, ReadsAnswersOnlyUpToTwoMebibytes) {
    const std::string big(kMaxAnswerBytes + 100000, 'x');
    FakeService text([&](const RecordedRequest&) { return FakeResponse{500, big}; });
    Status status = clientFor(text.baseUrl()).requestJSONWithContext("POST", "/big", Json::object(), {});
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error(), std::string(kMaxAnswerBytes, 'x'));

    // A record that only ends past the cap cannot be decoded.
    const std::string json = R"({"name":")" + std::string(kMaxAnswerBytes, 'n') + R"("})";
    FakeService answer([&](const RecordedRequest&) { return FakeResponse{200, json}; });
    Answer record;
    Status decoded = clientFor(answer.baseUrl()).requestJSONWithContext("POST", "/big", Json::object(),
                                                                        {{"name", &record.name}});
    ASSERT_FALSE(decoded.ok());
    EXPECT_EQ(decoded.error().rfind("解析响应失败: ", 0), 0u);
}

TEST(ServiceEnvelope, ASlowAnswerHitsTheTimeLimit) {
    FakeService service([](const RecordedRequest&) {
        FakeResponse slow{200, "{}"};
        slow.delay = std::chrono::seconds(5);
        return slow;
    });
    auto started = std::chrono::steady_clock::now();
    Status status = clientFor(service.baseUrl(), std::chrono::milliseconds(150))
                        .requestJSONWithContext("POST", "/slow", Json::object(), {});
    auto elapsed = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().rfind("网络请求失败: ", 0), 0u) << status.error();
    EXPECT_LT(elapsed, std::chrono::seconds(2));
}

TEST(ServiceEnvelope, TransportAndAddressFailures) {
    int port;
    {
        FakeService closed([](const RecordedRequest&) { return FakeResponse{}; });
        port = std::stoi(closed.baseUrl().substr(closed.baseUrl().rfind(':') + 1));
    }
    Status refused = clientFor("http://127.0.0.1:" + std::to_string(port)).requestJSONWithContext("POST", "/x", Json::object(), {});
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().rfind("网络请求失败: ", 0), 0u) << refused.error();

    Status badUrl = clientFor("no scheme here").requestJSONWithContext("POST", "/x", Json::object(), {});
    ASSERT_FALSE(badUrl.ok());
    EXPECT_EQ(badUrl.error().rfind("创建请求失败: ", 0), 0u) << badUrl.error();

    // Only http and https are spoken, whatever the address says.
    Status file = clientFor("file:///etc").requestJSONWithContext("GET", "/passwd", std::nullopt, {});
    EXPECT_FALSE(file.ok());
}

// A TLS server with a certificate nobody trusts (openssl's own test server).
class UntrustedTlsServer {
public:
    explicit UntrustedTlsServer(const test::TempDir& temp) {
        const std::string key = (temp.path() / "key.pem").string(), cert = (temp.path() / "cert.pem").string();
        run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key, "-out", cert, "-subj",
             "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-days", "1"},
            true);
        for (int attempt = 0; attempt < 5 && !ready(); ++attempt) {
            port_ = freePort();
            pid_ = run({"openssl", "s_server", "-quiet", "-www", "-accept", "127.0.0.1:" + std::to_string(port_),
                        "-cert", cert, "-key", key},
                       false);
            for (int i = 0; i < 100 && !ready(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ~UntrustedTlsServer() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    int port() const { return port_; }
    bool ready() const {
        if (port_ == 0) return false;
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port_));
        bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        close(fd);
        return connected;
    }

private:
    static int freePort() {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
        close(fd);
        return ntohs(address.sin_port);
    }
    static pid_t run(std::vector<std::string> args, bool wait) {
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t quiet;
        posix_spawn_file_actions_init(&quiet);
        posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        int rc = posix_spawnp(&pid, argv[0], &quiet, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&quiet);
        if (rc != 0) return -1;
        if (wait) waitpid(pid, nullptr, 0);
        return pid;
    }
    int port_ = 0;
    pid_t pid_ = -1;
};

TEST(ServiceEnvelope, RefusesAServerWhoseCertificateIsNotTrusted) {
    test::TempDir temp;
    UntrustedTlsServer server(temp);
    ASSERT_TRUE(server.ready()) << "openssl s_server did not start";
    Status status = clientFor("https://127.0.0.1:" + std::to_string(server.port()))
                        .requestJSONWithContext("GET", "/", std::nullopt, {});
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().rfind("网络请求失败: ", 0), 0u) << status.error();
    EXPECT_NE(status.error().find("certificate"), std::string::npos) << status.error();
}

TEST(ServiceEnvelope, WithHTTPClientLeavesTheOriginalUnchanged) {
    FakeService service([](const RecordedRequest&) {
        FakeResponse slow{204};
        slow.delay = std::chrono::milliseconds(400);
        return slow;
    });
    APIClient patient = clientFor(service.baseUrl());
    HttpClient::Options hurried;
    hurried.totalLimit = std::chrono::milliseconds(100);
    APIClient impatient = patient.withHTTPClient(HttpClient(hurried));
    EXPECT_FALSE(impatient.requestJSONWithContext("GET", "/x", std::nullopt, {}).ok());
    EXPECT_TRUE(patient.requestJSONWithContext("GET", "/x", std::nullopt, {}).ok());
    EXPECT_EQ(impatient.config().serverURL, patient.config().serverURL);
}

TEST(ServiceEnvelope, OneClientServesSeveralThreadsAtOnce) {
    FakeService service([](const RecordedRequest& request) { return FakeResponse{200, request.body}; });
    const APIClient client = clientFor(service.baseUrl());
    std::vector<std::thread> threads;
    std::atomic<int> matched{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 5; ++i) {
                std::string name;
                Json body = {{"name", std::to_string(t * 10 + i)}};
                if (client.requestJSONWithContext("POST", "/echo", body, {{"name", &name}}) &&
                    name == std::to_string(t * 10 + i)) {
                    ++matched;
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(matched, 20);
    EXPECT_EQ(service.requests().size(), 20u);
}

TEST(ResolveChannel, OnlyATrailingLowerCaseRcIsBeta) {
    struct Case {
        const char* version;
        const char* channel;
    } cases[] = {
        {"26.10.281404", "stable"}, {"26.10.1-rc", "beta"},   {"  26.10.1-rc \n", "beta"},
        {"26.10.1-RC", "stable"},   {"26.10.1-rc1", "stable"}, {"rc", "stable"},
        {"-rc", "beta"},            {"", "stable"},            {"26.10.1 -rc", "beta"},
    };
    for (const auto& c : cases) EXPECT_EQ(resolveChannel(c.version), c.channel) << '"' << c.version << '"';
}

TEST(ServiceRequests, WishLengthAndTrimmingRules) {
    struct Case {
        const char* label;
        std::string feature;
        std::string phone;
        std::string expectedBody;  // empty: refused before sending
    } cases[] = {
        {"nine characters", "  一二三四五六七八九 ", "", ""},
        {"ten Chinese characters with spaces", " \u3000一二三四五六七八九十\n", "",
         R"({"deviceId":"device-a","productCode":"kv","feature":"一二三四五六七八九十"})"},
        {"five emoji are five code points", "😀😀😀😀😀", "", ""},
        {"phone is trimmed and sent", "增加OFD转PDF功能", " 13800000000 ",
         R"({"deviceId":"device-a","productCode":"kv","feature":"增加OFD转PDF功能","phone":"13800000000"})"},
        {"blank phone is left out", "增加OFD转PDF功能", "   ",
         R"({"deviceId":"device-a","productCode":"kv","feature":"增加OFD转PDF功能"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        FakeService service([](const RecordedRequest&) { return FakeResponse{200, R"({"ok":true})"}; });
        Status sent = clientFor(service.baseUrl()).submitWish("device-a", c.feature, c.phone);
        if (c.expectedBody.empty()) {
            ASSERT_FALSE(sent.ok());
            EXPECT_EQ(sent.error(), "期望功能至少需要10个字");
            EXPECT_TRUE(service.requests().empty());
        } else {
            ASSERT_TRUE(sent.ok()) << sent.error();
            ASSERT_EQ(service.requests().size(), 1u);
            EXPECT_EQ(service.requests()[0].target, "/api/v1/wish/submit");
            EXPECT_EQ(service.requests()[0].body, c.expectedBody);
        }
    }
}

TEST(ServiceRequests, DownloadRecordSendsValuesAsPassed) {
    FakeService service([](const RecordedRequest&) { return FakeResponse{204}; });
    ASSERT_TRUE(clientFor(service.baseUrl()).recordDownload(" d ", "other", "1.0", "windows", "https://x/y.exe"));
    ASSERT_EQ(service.requests().size(), 1u);
    EXPECT_EQ(service.requests()[0].target, "/api/v1/kv/download/record");
    EXPECT_EQ(service.requests()[0].body,
              R"({"deviceId":" d ","productCode":"other","appVersion":"1.0","platform":"windows","downloadUrl":"https://x/y.exe"})");
}

TEST(ServiceRequests, UpdateCheckBodyAndTrimmedAnswer) {
    FakeService service([](const RecordedRequest&) {
        return FakeResponse{200, R"({"hasUpdate":true,"LatestVersion":" 26.11.010900 ","forceUpdate":false,
            "changelog":"\n修复若干问题\n","downloadUrl":" https://dl/x.zip ","sha256":" AB ","publishedAt":"t",
            "message":"  "})"};
    });
    HttpClient::Options options;
    APIClient client(ClientConfig{"kv", service.baseUrl(), "26.10.1-rc"}, HttpClient(options));
    auto result = client.checkAppUpdate("device-z", "linux", "amd64");
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(service.requests()[0].target, "/api/v1/client/update/check");
    EXPECT_EQ(service.requests()[0].body,
              R"({"deviceId":"device-z","productCode":"kv","currentVersion":"26.10.1-rc","lastSeenPublishedAt":"",)"
              R"("platform":"linux","arch":"amd64","channel":"beta"})");
    EXPECT_EQ(result->toJson().dump(),
              R"({"hasUpdate":true,"latestVersion":"26.11.010900","forceUpdate":false,"changelog":"修复若干问题",)"
              R"("downloadUrl":"https://dl/x.zip","sha256":"AB","publishedAt":"t","message":""})");
}

}  // namespace
}  // namespace xh
