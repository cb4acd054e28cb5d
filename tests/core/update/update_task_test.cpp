// The whole update task as the page sees it: its events and what it leaves behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <zip.h>

#include <chrono>
#include <filesystem>
#include <regex>

#include "core/update/update_support.h"
#include "update/update_task.h"

// Runs the complete update task against a fake service and a throwaway installation, then judges
// it by the events it sent and the files it left. Each test calls the task, which has finished
// when the call returns, and then reads the recorded events back as progress steps and failure
// messages. The recorder keeps adding to its list, so a test that runs the task more than once
// needs a new recorder for each run. The installation is shared within a test, which works because
// a failed run has to leave it unchanged.
extern char** environ;

namespace xh {
namespace {

class UpdateTaskTest : public ::testing::Test {
protected:
    Installation inst;
    std::shared_ptr<RecordingHost> host = std::make_shared<RecordingHost>();
    // Exactly 200 KiB: the program, then a comment line of padding.
    std::string package = kNewProgram + std::string(204800 - kNewProgram.size(), '#');

    std::vector<std::pair<int, std::string>> progress() const {
        std::vector<std::pair<int, std::string>> out;
        for (const auto& e : host->events()) {
            if (e.name == "app:update:progress") {
                out.emplace_back(e.payload["percentage"].get<int>(), e.payload["message"].get<std::string>());
            }
        }
        return out;
    }
    std::vector<std::string> failures() const {
        std::vector<std::string> out;
        for (const auto& e : host->events()) {
            // A run that fails should yield exactly one entry here, and a successful one none.
            if (e.name == "app:update:failed") out.push_back(e.payload["message"].get<std::string>());
        }
        return out;
    }
};

TEST_F(UpdateTaskTest, SuccessReportsEveryStageInstallsAndExits) {
    FakeService service([&](const RecordedRequest&) { return FakeResponse{200, package}; });
    performAppUpdate(eventsTo(host), loopbackOffer(service.baseUrl() + "/dl/xh-invoice", test::sha256Hex(package)), inst.env());

    EXPECT_TRUE(failures().empty());
    auto steps = progress();
    // The shortest good run has five steps: the start at 5, one download step, then 92, 95 and
    // 100.
    ASSERT_GE(steps.size(), 5u);
    EXPECT_EQ(steps.front(), std::make_pair(5, std::string("正在下载更新包")));
    std::size_t last = steps.size() - 1;
    EXPECT_EQ(steps[last - 3], std::make_pair(90, std::string("正在下载 200 KB / 200 KB")));
    EXPECT_EQ(steps[last - 2], std::make_pair(92, std::string("正在校验文件完整性")));
    EXPECT_EQ(steps[last - 1], std::make_pair(95, std::string("正在安装更新")));
    EXPECT_EQ(steps[last], std::make_pair(100, std::string("更新完成，应用即将重启")));
    // The bound i + 3 < size stops at the step with 90, the last of the download; the three fixed
    // stages after it have other texts.
    for (std::size_t i = 1; i + 3 < steps.size(); ++i) {
        EXPECT_GE(steps[i].first, steps[i - 1].first);
        EXPECT_TRUE(std::regex_match(steps[i].second, std::regex("正在下载 .+ / 200 KB"))) << steps[i].second;
    }
    EXPECT_TRUE(inst.exited);
    EXPECT_EQ(inst.marker(), inst.expectedMarker());
    EXPECT_EQ(read(inst.exe), package);
    EXPECT_TRUE(updateWorkDirs(inst.tmp).empty());
}

TEST_F(UpdateTaskTest, EveryFailureIsOneEventAndLeavesNothingBehind) {
    FakeService service([&](const RecordedRequest& request) {
        if (request.target == "/missing") return FakeResponse{404};
        FakeResponse answer{200, package};
        answer.contentLength = request.target != "/unsized/xh-invoice";
        return answer;
    });
    const std::string base = service.baseUrl();
    const std::string good = test::sha256Hex(package);
    std::string upper = good;
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    struct Case {
        const char* label;
        std::string url;
        std::string digest;
        std::string failure;
        std::vector<int> stages;  // progress percentages outside the download steps
    } cases[] = {
        {"digest differs", base + "/unsized/xh-invoice", std::string(64, 'a'), "文件校验失败: SHA256 不匹配",
         {5, 92}},
        {"empty digest", base + "/unsized/xh-invoice", "", "文件校验失败: SHA256 不匹配", {5, 92}},
        {"not found", base + "/missing", good, "下载失败: 服务返回状态码 404", {5}},
        {"path of slashes", base + "///", good, "安装失败: 更新包格式不正确，预期 xh-invoice 文件", {5, 92, 95}},
        {"upper-case digest, wrong program", base + "/dl/other", "  " + upper + " ",
         "安装失败: 更新包格式不正确，预期 xh-invoice 文件", {5, 92, 95}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        host = std::make_shared<RecordingHost>();
        bool cleanWhenFailed = false;
        // The hook runs while the failure is being sent, so it sees whether the work directory was
        // already gone when the page heard of it.
        host->onEmit = [&](const std::string& name) {
            if (name == "app:update:failed") cleanWhenFailed = updateWorkDirs(inst.tmp).empty();
        };
        performAppUpdate(eventsTo(host), loopbackOffer(c.url, c.digest), inst.env());
        EXPECT_EQ(failures(), std::vector<std::string>{c.failure});
        EXPECT_TRUE(cleanWhenFailed);
        std::vector<int> stages;
        for (const auto& [percentage, message] : progress()) {
            // The prefix ends in a space, so the size messages are left out while the opening
            // message, which has no space there, still counts as stage 5.
            if (message.rfind("正在下载 ", 0) != 0) stages.push_back(percentage);
        }
        EXPECT_EQ(stages, c.stages);
        EXPECT_FALSE(inst.exited);
        EXPECT_EQ(read(inst.exe), kOldProgram);
        EXPECT_TRUE(updateWorkDirs(inst.tmp).empty());
    }
    // Without a declared length the download reports no steps: 5 jumps to 92.
    host = std::make_shared<RecordingHost>();
    performAppUpdate(eventsTo(host), loopbackOffer(base + "/unsized/xh-invoice", ""), inst.env());
    ASSERT_GE(progress().size(), 2u);
    EXPECT_EQ(progress()[1].first, 92);

    // The work directory is created before the first progress event, so this failure is the sole
    // event of the run.
    UpdateEnvironment noTemp = inst.env();
    noTemp.tempDir = (inst.tmp / "missing").string();
    host = std::make_shared<RecordingHost>();
    performAppUpdate(eventsTo(host), loopbackOffer(base + "/dl/xh-invoice", good), noTemp);
    ASSERT_EQ(host->events().size(), 1u);
    EXPECT_EQ(failures().at(0).rfind("创建临时目录失败: ", 0), 0u) << failures().at(0);
}

}  // namespace
}  // namespace xh
