// Test entry: image decoding needs a Qt application object for its plugins.
// The isolation tests start this binary in worker mode, as the program starts
// its own executable.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <cstdlib>

#include "isolation/worker_service.h"

int main(int argc, char** argv) {
    if (xh::isolation::isWorkerMode(argc, argv)) return xh::isolation::runWorker(argc, argv);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
