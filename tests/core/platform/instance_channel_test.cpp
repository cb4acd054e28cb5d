// Where the running program listens for later starts: only in a folder no
// other user can reach, and nowhere when there is none.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/platform.h"
#include "support/temp_dir.h"

namespace xh::test {
namespace {

namespace fs = std::filesystem;

// Sets an environment variable for one scope (unset for nothing).
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) {
            setenv(name, value->c_str(), 1);
        } else {
            unsetenv(name);
        }
    }
    ~ScopedEnv() {
        if (old_) {
            setenv(name_, old_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(InstanceChannel, LivesInAFolderOnlyTheUserReaches) {
    TempDir dir;
    const std::string user = std::to_string(geteuid());
    const std::string socket = "/xh-invoice-printer-" + user + ".socket";
    const std::string session = dir.str() + "/session";
    const std::string open = dir.str() + "/open";
    const std::string tmp = dir.str() + "/tmp";
    fs::create_directories(session);
    fs::create_directories(open);
    fs::create_directories(tmp);
    chmod(session.c_str(), 0700);
    chmod(open.c_str(), 0755);
    const std::string fallback = tmp + "/xh-runtime-" + user;

    struct Case {
        const char* what;
        std::optional<std::string> runtimeDir;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"the session's runtime folder", session, session + socket},
        {"no runtime folder: a private one in the temporary folder", std::nullopt, fallback + socket},
        {"a runtime folder others can read", open, fallback + socket},
        {"a relative runtime folder", "session", fallback + socket},
        {"a runtime folder that is missing", dir.str() + "/missing", fallback + socket},
    };
    ScopedEnv tmpdir("TMPDIR", tmp);
    for (const auto& c : cases) {
        ScopedEnv runtime("XDG_RUNTIME_DIR", c.runtimeDir);
        EXPECT_EQ(platform::instanceChannelName(), c.expected) << c.what;
    }
    struct stat info {};
    ASSERT_EQ(lstat(fallback.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST(InstanceChannel, NowhereWhenTheFallbackFolderIsNotPrivate) {
    TempDir dir;
    const std::string fallback = dir.str() + "/xh-runtime-" + std::to_string(geteuid());
    ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
    ScopedEnv tmpdir("TMPDIR", dir.str());

    fs::create_directories(fallback);
    chmod(fallback.c_str(), 0777);  // someone made it open to all
    EXPECT_EQ(platform::instanceChannelName(), std::nullopt);

    fs::remove(fallback);
    fs::create_directories(dir.path() / "elsewhere");
    chmod((dir.str() + "/elsewhere").c_str(), 0700);
    fs::create_directory_symlink(dir.path() / "elsewhere", fallback);  // a link planted in its place
    EXPECT_EQ(platform::instanceChannelName(), std::nullopt);
}

TEST(InstanceChannel, NowhereWhenTheNameIsTooLongForASocket) {
    TempDir dir;
    const std::string deep = dir.str() + "/" + std::string(120, 'd');
    fs::create_directories(deep);
    chmod(deep.c_str(), 0700);
    ScopedEnv runtime("XDG_RUNTIME_DIR", deep);
    ScopedEnv tmpdir("TMPDIR", deep);
    EXPECT_EQ(platform::instanceChannelName(), std::nullopt);
}

}  // namespace
}  // namespace xh::test
