/*
 * Matches Qt Quick's drawing backend to the flags given to Chromium through the environment.
 */
#include "graphics_setup.h"

#include <QStringList>
#include <QtGlobal>

namespace xh::host {

bool engineDrawsInSoftware(const QString& chromiumFlags) {
    // Compares whole words: "--disable-gpu-compositing" alone does not count.
    return chromiumFlags.split(QLatin1Char(' '), Qt::SkipEmptyParts).contains(QLatin1String("--disable-gpu"));
}

void drawWindowLikeTheEngine() {
    if (!qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND")) return;
    if (engineDrawsInSoftware(qEnvironmentVariable("QTWEBENGINE_CHROMIUM_FLAGS"))) qputenv("QT_QUICK_BACKEND", "software");
}

}  // namespace xh::host
