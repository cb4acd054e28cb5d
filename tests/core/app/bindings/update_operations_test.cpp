// The update and wish operations against the fake vendor service.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <zip.h>

#include <chrono>
#include <filesystem>
#include <regex>

#include "app/app.h"
#include "app/version.h"
#include "client/api_client.h"
#include "core/update/update_support.h"
#include "platform/update_support.h"

extern char** environ;

namespace xh {
namespace {

// An App whose client talks to `serviceUrl` and whose folders are a temporary one.
struct ServiceApp {
    explicit ServiceApp(const std::string& serviceUrl) {
        app.setDirEnvironmentForTesting({temp.str(), temp.str(), temp.str()});
        HttpClient::Options options;
        options.totalLimit = kServiceTimeLimit;
        app.setApiClient(std::make_shared<APIClient>(ClientConfig{"kv", serviceUrl, "26.10.281404"}, HttpClient(options)));
        app.setContextForTesting(host);
    }
    App app{std::make_shared<FileCache>()};
    test::TempDir temp;
    std::shared_ptr<RecordingHost> host = std::make_shared<RecordingHost>();
};

TEST(UpdateOperations, StartupBuildsTheClientFromTheBuildSettings) {
    App app(std::make_shared<FileCache>());
    app.startup(std::make_shared<RecordingHost>());
    auto client = app.apiClient();
    ASSERT_TRUE(client != nullptr);
    EXPECT_EQ(client->config().productCode, "kv");
    EXPECT_EQ(client->config().serverURL.rfind("https://", 0), 0u);
    EXPECT_EQ(client->config().currentVersion, currentAppVersion());
    EXPECT_TRUE(app.ctx() != nullptr);
}

TEST(UpdateOperations, NeedTheClientOrTheContext) {
    App app(std::make_shared<FileCache>());
    test::TempDir temp;
    app.setDirEnvironmentForTesting({temp.str(), temp.str(), temp.str()});
    for (const char* name : {"CheckAppUpdate", "SubmitWish"}) {
        auto result = app.call(name, Json::array({"一二三四五六七八九十", ""}));
        EXPECT_FALSE(result.ok) << name;
        EXPECT_EQ(result.error, "服务客户端未初始化，请稍后重试") << name;
    }
    // Without the host context nothing starts and nothing is emitted.
    auto started = app.call("StartAppUpdate", Json::array());
    EXPECT_FALSE(started.ok);
    EXPECT_EQ(started.error, "应用尚未就绪，请稍后重试");
    EXPECT_TRUE(app.ctx() == nullptr);
}

TEST(UpdateOperations, CheckWishAndStartAgainstTheFakeService) {
    std::string offeredUrl;
    FakeService service([&](const RecordedRequest& request) {
        if (request.target == "/api/v1/client/update/check") {
            return FakeResponse{200, R"({"hasUpdate":true,"latestVersion":"26.11.1","forceUpdate":true,
                "downloadUrl":")" + offeredUrl + R"(","sha256":"ab"})"};
        }
        if (request.target == "/api/v1/wish/submit") return FakeResponse{400, R"({"msg":"今日提交次数已达上限"})"};
        return FakeResponse{404};
    });
    offeredUrl = service.baseUrl() + "/missing.exe";
    ServiceApp session(service.baseUrl());
    App& app = session.app;
    auto& host = session.host;
    const auto& temp = session.temp;

    auto check = app.call("CheckAppUpdate", Json::array());
    ASSERT_TRUE(check.ok) << check.error;
    EXPECT_EQ(check.value["forceUpdate"], true);
    EXPECT_EQ(check.value["changelog"], "");
    auto state = readWholeFile((temp.path() / "xh_kova" / "client_state.json").string());
    ASSERT_TRUE(state.ok());
    Json sent = Json::parse(service.requests().at(0).body);
    EXPECT_EQ(Json::parse(*state)["deviceId"], sent["deviceId"]);
    EXPECT_EQ(sent["platform"], platform::platformName());
    EXPECT_EQ(sent["platform"], "linux");
    EXPECT_EQ(sent["arch"], platform::architectureName());
    EXPECT_EQ(sent["channel"], "stable");

    auto shortWish = app.call("SubmitWish", Json::array({"😀😀😀😀😀", ""}));
    EXPECT_FALSE(shortWish.ok);
    EXPECT_EQ(shortWish.error, "期望功能至少需要10个字");
    auto refused = app.call("SubmitWish", Json::array({" 希望支持批量导出为图片格式 ", " 13800000000 "}));
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.error, "今日提交次数已达上限");
    ASSERT_EQ(service.requests().size(), 2u);
    EXPECT_EQ(service.requests()[1].body,
              R"({"deviceId":)" + sent["deviceId"].dump() +
                  R"(,"productCode":"kv","feature":"希望支持批量导出为图片格式","phone":"13800000000"})");

    // The update task runs in the background and reports through events.
    auto started = app.call("StartAppUpdate", Json::array());
    EXPECT_TRUE(started.ok);
    ASSERT_TRUE(host->waitFor("app:update:failed"));
    EXPECT_EQ(host->events().back().payload["message"], "下载失败: 服务返回状态码 404");

    // A state file that cannot be read fails the calls that need the identity.
    fs::remove(temp.path() / "xh_kova" / "client_state.json");
    fs::create_directories(temp.path() / "xh_kova" / "client_state.json");
    auto unreadable = app.call("CheckAppUpdate", Json::array());
    EXPECT_FALSE(unreadable.ok);
    EXPECT_EQ(unreadable.error.rfind("读取客户端状态失败: 读取状态文件失败: ", 0), 0u) << unreadable.error;
}

// The page can only say "go": what is installed is what this backend's own
// check was offered, never an address or digest the caller brings.
TEST(UpdateOperations, StartInstallsOnlyTheOfferOfTheLastCheck) {
    std::string checkAnswer;
    FakeService service([&](const RecordedRequest& request) {
        if (request.target == "/api/v1/client/update/check") return FakeResponse{200, checkAnswer};
        return FakeResponse{200, "not the offered program"};
    });
    auto answer = [&](bool hasUpdate, const std::string& path) {
        Json body = {{"hasUpdate", hasUpdate}, {"latestVersion", "26.11.1"}, {"sha256", std::string(64, 'a')},
                     {"downloadUrl", path.empty() ? "" : service.baseUrl() + path}};
        checkAnswer = body.dump();
    };
    ServiceApp session(service.baseUrl());
    App& app = session.app;
    auto& host = session.host;
    const auto& temp = session.temp;
    auto downloads = [&] {
        std::vector<std::string> targets;
        for (const auto& r : service.requests()) {
            if (r.target.rfind("/dl/", 0) == 0) targets.push_back(r.target);
        }
        return targets;
    };
    const std::string refusedArguments = "启动更新不接受参数，只会安装检查更新时服务提供的版本";
    const std::string noOffer = "没有可安装的更新，请先检查更新";
    const Json pageChosen = Json::array({service.baseUrl() + "/dl/chosen.exe", std::string(64, 'a')});

    struct Step {
        const char* label;
        bool check;             // ask the service first
        bool hasUpdate;
        std::string offeredPath;
        Json args;
        std::string refusal;    // empty: the update starts
    } steps[] = {
        {"no check yet", false, false, "", Json::array(), noOffer},
        {"no check yet, the page names a package", false, false, "", pageChosen, refusedArguments},
        {"offered, the page names another package", true, true, "/dl/offered.exe", pageChosen, refusedArguments},
        {"offered, the page says go", false, false, "", Json::array(), ""},
        {"the next check offers nothing", true, false, "", Json::array(), noOffer},
        {"an offer without an address", true, true, "", Json::array(), noOffer},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.label);
        if (step.check) {
            answer(step.hasUpdate, step.offeredPath);
            ASSERT_TRUE(app.call("CheckAppUpdate", Json::array()).ok);
        }
        auto started = app.call("StartAppUpdate", step.args);
        if (!step.refusal.empty()) {
            EXPECT_FALSE(started.ok);
            EXPECT_EQ(started.error, step.refusal);
            continue;
        }
        ASSERT_TRUE(started.ok) << started.error;
        ASSERT_TRUE(host->waitFor("app:update:failed"));
        // The offered address was fetched and checked against the offered digest.
        EXPECT_EQ(host->events().back().payload["message"], "文件校验失败: SHA256 不匹配");
    }
    EXPECT_EQ(downloads(), std::vector<std::string>{"/dl/offered.exe"});
}

}  // namespace
}  // namespace xh
