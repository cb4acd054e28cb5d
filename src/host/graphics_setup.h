#pragma once
#include <QString>

namespace xh::host {

// Whether Chromium's flags (QTWEBENGINE_CHROMIUM_FLAGS) keep the web engine
// off the graphics card, so that it hands the window software frames.
bool engineDrawsInSoftware(const QString& chromiumFlags);

// When the web engine draws without the graphics card, the window is drawn
// in software as well (QT_QUICK_BACKEND=software): putting the page's
// software frames on screen through an emulated OpenGL (Mesa's llvmpipe on a
// machine without a graphics card) costs more processor time than the page
// itself. A backend the user chose is left as it is. Call before the
// application object exists.
void drawWindowLikeTheEngine();

}  // namespace xh::host
