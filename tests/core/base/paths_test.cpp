#include <gtest/gtest.h>

#include "base/paths.h"

namespace xh {
namespace {

TEST(Directories, ConfigAndDownloadPathsWithFallbacks) {
    DirEnvironment normal{"/home/u/.config", "/home/u", "/work"};
    EXPECT_EQ(configDir(normal), "/home/u/.config/xh_kova");
    EXPECT_EQ(downloadDir(normal), "/home/u/Downloads/岫禾发票打印助手-下载");

    DirEnvironment nothing{std::nullopt, std::nullopt, "/work"};
    EXPECT_EQ(configDir(nothing), "xh_kova");
    EXPECT_EQ(downloadDir(nothing), "/work/Downloads/岫禾发票打印助手-下载");

    DirEnvironment emptyHome{"", "", std::nullopt};
    EXPECT_EQ(configDir(emptyHome), "xh_kova");
    EXPECT_EQ(downloadDir(emptyHome), "./Downloads/岫禾发票打印助手-下载");
}

}  // namespace
}  // namespace xh
