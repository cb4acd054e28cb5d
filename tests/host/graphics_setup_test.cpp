// The window is drawn in software exactly when the web engine is kept off the
// graphics card, and never against a backend the user chose.
#include "graphics_setup.h"

#include <gtest/gtest.h>

#include <QtGlobal>

namespace xh::host {
namespace {

// Covers the decision and then its effect: the first test checks how a flag string is judged, the
// second checks how that judgement, read from one environment variable, reaches another. The
// environment belongs to the whole process, so the second test saves both variables, sets them
// before each call and puts them back at the end.
TEST(GraphicsSetup, EngineInSoftwareOnlyForTheWholeFlag) {
    struct Case {
        const char* flags;
        bool software;
    };
    // Rows four to six contain the flag's text inside a longer word, so a plain substring search
    // would wrongly accept them.
    const Case cases[] = {
        {"--disable-gpu", true},
        {"  --no-sandbox --disable-gpu  --lang=zh-CN", true},
        {"", false},
        {"--disable-gpu-compositing", false},
        {"--disable-gpu-rasterization --enable-logging", false},
        {"--disable-gpu=false", false},
    };
    for (const auto& c : cases) EXPECT_EQ(engineDrawsInSoftware(QString::fromLatin1(c.flags)), c.software) << c.flags;
}

TEST(GraphicsSetup, WindowFollowsTheEngineUnlessTheUserChose) {
    const QByteArray savedFlags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    const QByteArray savedBackend = qgetenv("QT_QUICK_BACKEND");

    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu");
    qunsetenv("QT_QUICK_BACKEND");
    drawWindowLikeTheEngine();
    EXPECT_EQ(qgetenv("QT_QUICK_BACKEND"), "software");

    qputenv("QT_QUICK_BACKEND", "rhi");
    drawWindowLikeTheEngine();
    EXPECT_EQ(qgetenv("QT_QUICK_BACKEND"), "rhi") << "the user's choice stays";

    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--enable-logging");
    qunsetenv("QT_QUICK_BACKEND");
    drawWindowLikeTheEngine();
    EXPECT_TRUE(qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND")) << "with the graphics card, the default stays";

    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", savedFlags);
    // qgetenv gives an empty array for an unset variable too, so an empty saved value is restored
    // as unset.
    if (savedBackend.isEmpty()) qunsetenv("QT_QUICK_BACKEND");
    else qputenv("QT_QUICK_BACKEND", savedBackend);
}

}  // namespace
}  // namespace xh::host
