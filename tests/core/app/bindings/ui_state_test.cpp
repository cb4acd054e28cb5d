#include <gtest/gtest.h>

#include <filesystem>

#include "app/app.h"
#include "base/fileio.h"
#include "app/bindings/ui_state.h"
#include "intake/file_cache.h"
#include "support/temp_dir.h"

namespace xh {
namespace {

class UiStateTest : public ::testing::Test {
protected:
    test::TempDir temp;
    std::string dir() const { return (temp.path() / "cfg" / "xh_kova").string(); }
    std::string file() const { return dir() + "/ui_state.json"; }
};

TEST_F(UiStateTest, MissingFileReadsFalseAndCreatesOnlyTheDirectory) {
    EXPECT_FALSE(loadUIState(dir()));
    EXPECT_TRUE(std::filesystem::is_directory(dir()));
    EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_F(UiStateTest, ReadsOnlyARealBooleanUnderTheKeyInAnyCase) {
    struct Case {
        const char* content;
        bool expected;
    } cases[] = {
        {R"({"queueDragGuideDone": true})", true},
        {R"({"QUEUEDRAGGUIDEDONE": true})", true},
        {R"({"queueDragGuideDone": "true"})", false},
        {R"({"queueDragGuideDone": false})", false},
        {R"({"other": 1, "queueDragGuideDone": true})", true},
        {"not json", false},
        {"", false},
        {"[true]", false},
    };
    for (const auto& c : cases) {
        temp.write("cfg/xh_kova/ui_state.json", c.content);
        EXPECT_EQ(loadUIState(dir()), c.expected) << c.content;
    }
}

TEST_F(UiStateTest, MarkingRewritesTheWholeRecordAsThreeLines) {
    temp.write("cfg/xh_kova/ui_state.json", R"(garbage {"extra": 1})");
    ASSERT_TRUE(saveUIState(dir(), true));
    EXPECT_EQ(*readWholeFile(file()), "{\n  \"queueDragGuideDone\": true\n}");
    EXPECT_TRUE(loadUIState(dir()));

    temp.write("cfg/xh_kova/ui_state.json", R"({"extra": 1, "queueDragGuideDone": false})");
    ASSERT_TRUE(saveUIState(dir(), true));
    EXPECT_EQ(*readWholeFile(file()), "{\n  \"queueDragGuideDone\": true\n}");
}

TEST_F(UiStateTest, TheSummaryChoiceIsOffUntilChosenAndKeepsTheGuide) {
    EXPECT_FALSE(loadSummarySheetChoice(dir()));
    ASSERT_TRUE(saveUIState(dir(), true));
    EXPECT_FALSE(loadSummarySheetChoice(dir()));

    ASSERT_TRUE(saveSummarySheetChoice(dir(), true));
    EXPECT_TRUE(loadSummarySheetChoice(dir()));
    EXPECT_TRUE(loadUIState(dir()));  // the guide stays done
    ASSERT_TRUE(saveUIState(dir(), true));
    EXPECT_TRUE(loadSummarySheetChoice(dir()));  // and marking the guide keeps the choice

    ASSERT_TRUE(saveSummarySheetChoice(dir(), false));
    EXPECT_FALSE(loadSummarySheetChoice(dir()));
    EXPECT_TRUE(loadUIState(dir()));

    for (const char* content : {R"({"summarySheet": "true"})", R"({"summarySheet": 1})", "not json"}) {
        temp.write("cfg/xh_kova/ui_state.json", content);
        EXPECT_FALSE(loadSummarySheetChoice(dir())) << content;
    }
}

// 按费用类别汇总 is a choice of its own, kept beside the summary's.
TEST_F(UiStateTest, TheGroupingChoiceIsRememberedBesideTheSummaryChoice) {
    App app(std::make_shared<FileCache>());
    app.setDirEnvironmentForTesting(DirEnvironment{(temp.path() / "cfg").string(), temp.str(), temp.str()});
    EXPECT_EQ(app.call("IsSummaryByCategoryOn", Json::array()).value, false);
    ASSERT_TRUE(app.call("SetSummarySheetOn", Json::array({true})).ok);
    ASSERT_TRUE(app.call("SetSummaryByCategoryOn", Json::array({true})).ok);
    EXPECT_EQ(app.call("IsSummaryByCategoryOn", Json::array()).value, true);
    EXPECT_EQ(app.call("IsSummarySheetOn", Json::array()).value, true);
    ASSERT_TRUE(app.call("SetSummarySheetOn", Json::array({false})).ok);
    EXPECT_EQ(app.call("IsSummaryByCategoryOn", Json::array()).value, true);  // each keeps the other
    EXPECT_FALSE(app.call("SetSummaryByCategoryOn", Json::array({1})).ok);
    EXPECT_EQ(app.call("IsSummaryByCategoryOn", Json::array()).value, true);
}

TEST_F(UiStateTest, TheSummaryChoiceThroughTheBoundOperations) {
    App app(std::make_shared<FileCache>());
    app.setDirEnvironmentForTesting(DirEnvironment{(temp.path() / "cfg").string(), temp.str(), temp.str()});
    auto off = app.call("IsSummarySheetOn", Json::array());
    ASSERT_TRUE(off.ok) << off.error;
    EXPECT_EQ(off.value, false);
    ASSERT_TRUE(app.call("SetSummarySheetOn", Json::array({true})).ok);
    EXPECT_EQ(app.call("IsSummarySheetOn", Json::array()).value, true);
    auto bad = app.call("SetSummarySheetOn", Json::array({"yes"}));
    EXPECT_FALSE(bad.ok);
    EXPECT_EQ(app.call("IsSummarySheetOn", Json::array()).value, true);
}

TEST_F(UiStateTest, TheKindLayoutsAreRememberedBesideTheOtherChoices) {
    App app(std::make_shared<FileCache>());
    app.setDirEnvironmentForTesting(DirEnvironment{(temp.path() / "cfg").string(), temp.str(), temp.str()});
    const Json defaults = {{"invoices", "dual"}, {"railway", "quad"}, {"air", "quad"}, {"photos", "single"}, {"other", "single"}};
    EXPECT_EQ(app.call("GetKindLayouts", Json::array()).value, defaults);

    ASSERT_TRUE(app.call("SetSummarySheetOn", Json::array({true})).ok);
    ASSERT_TRUE(app.call("SetKindLayouts", Json::parse(R"([{"railway": "eight", "photos": "six"}])")).ok);
    ASSERT_TRUE(app.call("SetKindLayouts", Json::parse(R"([{"air": "single"}])")).ok);  // the others stay
    ASSERT_TRUE(saveUIState(dir(), true));
    Json expected = defaults;
    expected["railway"] = "eight";
    expected["photos"] = "six";
    expected["air"] = "single";
    EXPECT_EQ(app.call("GetKindLayouts", Json::array()).value, expected);
    EXPECT_TRUE(loadSummarySheetChoice(dir()));
    ASSERT_TRUE(saveSummarySheetChoice(dir(), false));
    EXPECT_EQ(loadKindLayouts(dir()).of(KindGroup::Railway), LayoutMode::Eight);

    for (const char* bad : {R"([{"railway": "nine"}])", R"([{"trains": "dual"}])", R"([{"air": 4}])", R"(["dual"])"}) {
        EXPECT_FALSE(app.call("SetKindLayouts", Json::parse(bad)).ok) << bad;
    }
    EXPECT_EQ(app.call("GetKindLayouts", Json::array()).value, expected);
    // A record edited by hand: what is not a layout gives the default.
    temp.write("cfg/xh_kova/ui_state.json", R"({"kindLayouts": {"invoices": "by-kind", "railway": 2, "air": "eight"}})");
    auto read = loadKindLayouts(dir());
    EXPECT_EQ(read.of(KindGroup::Invoices), LayoutMode::Dual);
    EXPECT_EQ(read.of(KindGroup::Railway), LayoutMode::Quad);
    EXPECT_EQ(read.of(KindGroup::Air), LayoutMode::Eight);
}

// The file-name template of 导出文件: the default until one is chosen, kept
// when the other choices are saved, and the default again when cleared.
TEST_F(UiStateTest, TheExportTemplateIsRememberedBesideTheOtherChoices) {
    App app(std::make_shared<FileCache>());
    app.setDirEnvironmentForTesting(DirEnvironment{(temp.path() / "cfg").string(), temp.str(), temp.str()});
    EXPECT_EQ(app.call("GetExportNameTemplate", Json::array()).value, "{日期}_{销售方}_{价税合计}");

    auto set = app.call("SetExportNameTemplate", Json::array({"  {序号}-{号码} "}));
    ASSERT_TRUE(set.ok) << set.error;
    EXPECT_EQ(set.value, "{序号}-{号码}");
    ASSERT_TRUE(app.call("SetSummarySheetOn", Json::array({true})).ok);
    ASSERT_TRUE(app.call("MarkQueueDragGuideDone", Json::array()).ok);
    EXPECT_EQ(app.call("GetExportNameTemplate", Json::array()).value, "{序号}-{号码}");
    ASSERT_TRUE(app.call("SetExportNameTemplate", Json::array({"{号码}"})).ok);
    EXPECT_EQ(app.call("IsSummarySheetOn", Json::array()).value, true) << "the template keeps the other choices";
    EXPECT_EQ(app.call("IsQueueDragGuideDone", Json::array()).value, true);

    EXPECT_FALSE(app.call("SetExportNameTemplate", Json::array({42})).ok);
    EXPECT_FALSE(app.call("SetExportNameTemplate", Json::array({std::string(1001, 'x')})).ok);
    EXPECT_EQ(app.call("GetExportNameTemplate", Json::array()).value, "{号码}");
    ASSERT_TRUE(app.call("SetExportNameTemplate", Json::array({" "})).ok);
    EXPECT_EQ(app.call("GetExportNameTemplate", Json::array()).value, "{日期}_{销售方}_{价税合计}");
    temp.write("cfg/xh_kova/ui_state.json", R"({"exportTemplate": 7})");
    EXPECT_EQ(app.call("GetExportNameTemplate", Json::array()).value, "{日期}_{销售方}_{价税合计}");
}

TEST_F(UiStateTest, UncreatableDirectoryReadsFalseAndMarkingFails) {
    std::string blocker = temp.write("cfg", "a file where a folder should be");
    EXPECT_FALSE(loadUIState(dir()));
    auto saved = saveUIState(dir(), true);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().rfind("创建配置目录失败: ", 0), 0u) << saved.error();
}

TEST_F(UiStateTest, BoundOperationsUseTheConfigurationDirectory) {
    App app(std::make_shared<FileCache>());
    app.setDirEnvironmentForTesting({(temp.path() / "cfg").string(), std::nullopt, std::nullopt});
    EXPECT_EQ(app.call("IsQueueDragGuideDone", Json::array()).value, false);
    EXPECT_TRUE(app.call("MarkQueueDragGuideDone", Json::array()).ok);
    EXPECT_EQ(app.call("IsQueueDragGuideDone", Json::array()).value, true);
}

}  // namespace
}  // namespace xh
