#pragma once
#include <chrono>
#include <functional>
#include <string>

#include "base/result.h"

namespace xh {

// What the update touches outside itself. The running program supplies the
// real values (current()); tests install into a program of their own.
struct UpdateEnvironment {
    // The running program's executable; empty when the system cannot say.
    std::string executablePath;
    // Where the update's working directory is made.
    std::string tempDir;
    // Starts the new version without waiting for it.
    std::function<Status(const std::string& program, const std::string& workingDirectory)> startProcess;
    // Ends this process once the new version runs.
    std::function<void()> exitProcess;
    // Time the new version gets before this process ends.
    std::chrono::milliseconds restartDelay{800};

    static UpdateEnvironment current();
};

}  // namespace xh
