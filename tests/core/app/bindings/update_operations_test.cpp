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
    auto started = app.call("StartAppUpdate", Json::array({"http://127.0.0.1:1/x.exe", "00"}));
    EXPECT_TRUE(started.ok);
    EXPECT_TRUE(app.ctx() == nullptr);
}

TEST(UpdateOperations, CheckWishAndStartAgainstTheFakeService) {
    FakeService service([](const RecordedRequest& request) {
        if (request.target == "/api/v1/client/update/check") {
            return FakeResponse{200, R"({"hasUpdate":true,"latestVersion":"26.11.1","forceUpdate":true,
                "downloadUrl":"https://dl.example/xh.zip","sha256":"ab"})"};
        }
        if (request.target == "/api/v1/wish/submit") return FakeResponse{400, R"({"msg":"今日提交次数已达上限"})"};
        return FakeResponse{404};
    });
    App app(std::make_shared<FileCache>());
    test::TempDir temp;
    app.setDirEnvironmentForTesting({temp.str(), temp.str(), temp.str()});
    HttpClient::Options options;
    options.totalLimit = kServiceTimeLimit;
    app.setApiClient(std::make_shared<APIClient>(ClientConfig{"kv", service.baseUrl(), "26.10.281404"}, HttpClient(options)));
    auto host = std::make_shared<RecordingHost>();
    app.setContextForTesting(host);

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
    auto started = app.call("StartAppUpdate", Json::array({service.baseUrl() + "/missing.exe", "ab"}));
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

}  // namespace
}  // namespace xh
