#include <gtest/gtest.h>

#include "app/app.h"
#include "app/version.h"

namespace xh {
namespace {

TEST(Version, ClockFormIsTwoDigitYearMonthDayThenHourMinute) {
    std::tm t{};
    t.tm_year = 2026 - 1900;
    t.tm_mon = 11;
    t.tm_mday = 14;
    t.tm_hour = 9;
    t.tm_min = 30;
    EXPECT_EQ(formatClockVersion(t), "26.12.14.0930");
    t.tm_year = 2100 - 1900;
    t.tm_mon = 0;
    t.tm_mday = 1;
    t.tm_hour = 0;
    t.tm_min = 5;
    EXPECT_EQ(formatClockVersion(t), "00.01.01.0005");
}

TEST(Version, GetAppVersionIsStableForTheProcess) {
    App app(std::make_shared<FileCache>());
    auto first = app.call("GetAppVersion", Json::array());
    ASSERT_TRUE(first.ok);
    EXPECT_FALSE(first.value.get<std::string>().empty());
    EXPECT_EQ(app.call("GetAppVersion", Json::array()).value, first.value);
    EXPECT_EQ(first.value.get<std::string>(), currentAppVersion());
}

TEST(Operations, UnknownNamesAndBadArgumentsFailCleanly) {
    App app(std::make_shared<FileCache>());
    auto unknown = app.call("NoSuchOperation", Json::array());
    EXPECT_FALSE(unknown.ok);
    EXPECT_NE(unknown.error.find("NoSuchOperation"), std::string::npos);

    auto badArgs = app.call("LoadInvoiceFiles", Json::array({42}));
    EXPECT_FALSE(badArgs.ok);
    EXPECT_EQ(badArgs.error.rfind("参数无效", 0), 0u);

    auto missing = app.call("LoadInvoiceFiles", Json::array());
    EXPECT_FALSE(missing.ok);
}

TEST(Operations, OpenInvoiceFilesNeedsTheHostContext) {
    App app(std::make_shared<FileCache>());
    auto result = app.call("OpenInvoiceFiles", Json::array());
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, "应用上下文未初始化");
}

}  // namespace
}  // namespace xh
