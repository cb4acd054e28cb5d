#pragma once
// What the update tests share: a recorder of the events sent to the page,
// package archives and an installed program to replace.
#include <gtest/gtest.h>
#include <zip.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "app/host_context.h"
#include "base/fileio.h"
#include "platform/platform.h"
#include "platform/update_support.h"
#include "support/fake_service.h"
#include "support/temp_dir.h"
#include "update/update_environment.h"
#include "update/update_task.h"

namespace xh {
namespace {

namespace fs = std::filesystem;
using test::FakeResponse;
using test::FakeService;
using test::RecordedRequest;

// Records the events the backend sends to the page.
class RecordingHost : public HostContext {
public:
    struct Event {
        std::string name;
        Json payload;
    };

    Result<std::vector<std::string>> openFilesDialog(const std::string&, const std::string&,
                                                     const std::vector<std::string>&) override {
        return std::vector<std::string>{};
    }
    void emitEvent(const std::string& name, const Json& payload) override {
        if (onEmit) onEmit(name);
        std::lock_guard lock(mutex_);
        events_.push_back({name, payload});
        changed_.notify_all();
    }
    void quit() override {}

    // Runs as each event arrives, before it is recorded.
    std::function<void(const std::string& name)> onEmit;

    std::vector<Event> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    // Waits until an event of that name has arrived.
    bool waitFor(const std::string& name, std::chrono::seconds limit = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] {
            for (const auto& e : events_) {
                if (e.name == name) return true;
            }
            return false;
        });
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Event> events_;
};

// The update task's events, recorded as the page would receive them.
UpdateEvents eventsTo(const std::shared_ptr<RecordingHost>& host) {
    return [host](const std::string& name, const Json& payload) { host->emitEvent(name, payload); };
}

// A ZIP entry for the archives built here: a name, bytes, and optionally a
// Unix mode (a directory when the name ends with "/").
struct Entry {
    std::string name;
    std::string bytes;
    unsigned unixMode = 0;
};

void writeArchive(const std::string& path, const std::vector<Entry>& entries) {
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(archive, nullptr);
    for (const auto& entry : entries) {
        zip_int64_t index;
        if (!entry.name.empty() && entry.name.back() == '/') {
            index = zip_dir_add(archive, entry.name.c_str(), ZIP_FL_ENC_UTF_8);
        } else {
            zip_source_t* source = zip_source_buffer(archive, entry.bytes.data(), entry.bytes.size(), 0);
            index = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8);
        }
        ASSERT_GE(index, 0) << entry.name;
        if (entry.unixMode != 0) {
            zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                             static_cast<zip_uint32_t>(entry.unixMode) << 16);
        }
    }
    ASSERT_EQ(zip_close(archive), 0);
}

std::vector<std::string> updateWorkDirs(const fs::path& dir) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(dir)) {
        std::string name = entry.path().filename().string();
        if (name.rfind("xh_update_", 0) == 0) found.push_back(name);
    }
    return found;
}

std::string read(const fs::path& path) {
    auto content = readWholeFile(path.string());
    return content ? *content : std::string("<missing>");
}

// A tiny program for the install tests: a shell script that writes its
// working directory and where its standard input points to "started.txt".
const std::string kNewProgram =
    "#!/bin/sh\n"
    "printf '%s\\n' \"$(pwd)\" \"$(readlink /proc/$$/fd/0)\" \"$(readlink /proc/$$/fd/1)\" "
    "\"$(readlink /proc/$$/fd/2)\" > started.txt\n";
const std::string kOldProgram = "#!/bin/sh\nexit 0\n";

// What the tests' loopback fake service may serve: plain http on 127.0.0.1.
DownloadPolicy loopbackPolicy() {
    DownloadPolicy policy;
    policy.allowLoopbackHttp = true;
    return policy;
}

// An offer as the backend keeps it after a check against the fake service.
UpdateOffer loopbackOffer(const std::string& url, const std::string& sha256) {
    return UpdateOffer{"26.11.1", url, sha256, loopbackPolicy()};
}

// An installed program in a folder of its own, replaced by the tests.
struct Installation {
    test::TempDir temp;
    fs::path dir = temp.path() / "install";
    fs::path exe = dir / "xh-invoice";
    fs::path work = temp.path() / "work";
    fs::path tmp = temp.path() / "tmp";
    bool exited = false;

    Installation() {
        fs::create_directories(dir);
        fs::create_directories(work);
        fs::create_directories(tmp);
        EXPECT_TRUE(writeWholeFile(exe.string(), kOldProgram));
        fs::permissions(exe, static_cast<fs::perms>(0755));
    }
    UpdateEnvironment env() {
        UpdateEnvironment e;
        e.executablePath = exe.string();
        e.tempDir = tmp.string();
        e.startProcess = platform::startDetachedProcess;
        e.exitProcess = [this] { exited = true; };
        e.restartDelay = std::chrono::milliseconds(10);
        return e;
    }
    std::string marker() const {
        // The started program runs on its own; give it a moment to write.
        for (int i = 0; i < 200 && !fs::exists(dir / "started.txt"); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return read(dir / "started.txt");
    }
    std::string expectedMarker() const { return dir.string() + "\n/dev/null\n/dev/null\n/dev/null\n"; }
};


}  // namespace
}  // namespace xh
