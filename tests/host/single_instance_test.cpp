// The channel a later start uses to hand its paths to the running window:
// the request line, the listening side with real local sockets, and what it
// refuses.
#include "single_instance.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QLocalSocket>
#include <QSignalSpy>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <thread>

#include "support/temp_dir.h"

namespace xh::host {
namespace {

using namespace std::chrono_literals;

// Exercises the hand-off from the bottom up: encoding and decoding the request line, turning
// arguments into absolute paths, then whole exchanges over a real local socket. In the exchanges
// the listening channel lives on the test's thread and answers from its event loop, while the
// blocking client runs on a worker thread. A channel must be listening before a client can deliver
// to it, and a signal spy must be attached before the client starts, or the arrival goes
// uncounted.
class SingleInstance : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // A process may hold one application object, so an existing one is kept. QCoreApplication
        // holds on to argc and argv by reference, hence the statics that outlive this function.
        if (QCoreApplication::instance() == nullptr) {
            static int argc = 1;
            static char name[] = "host_tests";
            static char* argv[] = {name, nullptr};
            app_ = new QCoreApplication(argc, argv);
        }
    }

    QString socketName() const { return QString::fromStdString(dir_.str() + "/instance.socket"); }

    // Runs `client` on another thread while this one serves the channel's
    // events, as the running window's GUI thread does.
    template <typename Work>
    auto whileServing(Work client) {
        // The client blocks until it is answered, and the answer comes from events on this thread;
        // running both here would leave each waiting for the other. The loop alternates short
        // waits with event processing until the client returns.
        auto result = std::async(std::launch::async, client);
        while (result.wait_for(5ms) != std::future_status::ready) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        // Let what the last answer set off arrive (signals, deletions).
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        return result.get();
    }

    // What a raw peer gets back for these bytes: the answer, or "" when the
    // connection is closed without one.
    std::string rawExchange(const QByteArray& bytes) {
        // Capturing by reference is sound because whileServing returns only after the worker has
        // finished. The socket is created inside the lambda so that it belongs to the thread that
        // uses it.
        return whileServing([&] {
            QLocalSocket socket;
            socket.connectToServer(socketName());
            // A distinct text keeps a failed connection from passing for an unanswered request,
            // which yields "".
            if (!socket.waitForConnected(1000)) return std::string("no connection");
            socket.write(bytes);
            socket.waitForBytesWritten(2000);
            QByteArray answer;
            while (socket.waitForReadyRead(2000)) answer += socket.readAll();
            // The wait above ends on a disconnect or after two quiet seconds; this takes whatever
            // is still buffered.
            answer += socket.readAll();
            return answer.toStdString();
        });
    }

    static inline QCoreApplication* app_ = nullptr;
    test::TempDir dir_;
};

TEST(OpenRequest, DecodesOnlyAJsonListOfAbsolutePaths) {
    struct Case {
        const char* what;
        QByteArray line;
        // nullopt means the line is refused, while an empty list is a valid request with nothing
        // to open.
        std::optional<QStringList> paths;
    };
    // The byte 0xFF never occurs in UTF-8. It is added as a char because a \xFF escape would
    // swallow the following b as another hex digit.
    const QByteArray invalidUtf8 = QByteArray("[\"/home/u/a") + char(0xFF) + "b.pdf\"]\n";
    // The filler alone reaches the limit; the brackets, quotes, slash and newline put the line six
    // bytes over it.
    const QByteArray tooLong = "[\"/" + QByteArray(kMaxOpenRequestBytes, 'a') + "\"]\n";
    const Case cases[] = {
        {"two paths", "[\"/home/u/发票 1.pdf\",\"/home/u/六月\"]\n", QStringList{"/home/u/发票 1.pdf", "/home/u/六月"}},
        {"no newline", "[\"/a.pdf\"]", QStringList{"/a.pdf"}},
        {"nothing to open", "[]\n", QStringList{}},
        {"not JSON", "/home/u/a.pdf\n", std::nullopt},
        {"an object", "{\"paths\":[\"/a.pdf\"]}\n", std::nullopt},
        {"a relative path", "[\"/a.pdf\",\"a.pdf\"]\n", std::nullopt},
        {"a Qt resource name", "[\":/a.pdf\"]\n", std::nullopt},
        {"an empty path", "[\"\"]\n", std::nullopt},
        {"a number", "[\"/a.pdf\",3]\n", std::nullopt},
        {"a NUL inside", "[\"/a\\u0000.pdf\"]\n", std::nullopt},
        {"broken UTF-8", invalidUtf8, std::nullopt},
        {"two lines", "[\"/a.pdf\"]\n[\"/b.pdf\"]\n", std::nullopt},
        {"over the limit", tooLong, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decodeOpenRequest(c.line), c.paths) << c.what;
    }
}

TEST(OpenRequest, PathsSurviveTheLine) {
    // These paths hold what could break the line format: quotes, a backslash, a raw newline, and a
    // character that takes two UTF-16 units.
    const QStringList paths = {"/home/u/\"引号\" \\ 反斜杠.pdf", "/home/u/换\n行.ofd", QString::fromUtf8("/home/u/𠀀.png")};
    const QByteArray line = encodeOpenRequest(paths);
    EXPECT_TRUE(line.endsWith('\n'));
    // The newline inside the second path must be escaped, leaving only the terminator.
    EXPECT_EQ(line.count('\n'), 1);
    EXPECT_EQ(decodeOpenRequest(line), paths);
}

TEST(OpenRequest, ArgumentsBecomeAbsolutePathsAgainstTheWorkingDirectory) {
    const QString cwd = QDir::currentPath();
    // Six arguments give five paths: the empty one is dropped. The file URL is percent-decoded,
    // and ":x.pdf" gains the directory in front, so it no longer reads as a Qt resource name.
    EXPECT_EQ(absolutePathsOf({"发票.pdf", "", "sub/六月", "/srv/a.ofd", "file:///home/u/%E5%8F%91%E7%A5%A8%201.pdf", ":x.pdf"}),
              (QStringList{cwd + "/发票.pdf", cwd + "/sub/六月", "/srv/a.ofd", "/home/u/发票 1.pdf", cwd + "/:x.pdf"}));
}

TEST_F(SingleInstance, ALaterStartHandsItsPathsToTheRunningOne) {
    // Nothing listens yet, so this call needs no event loop to serve it.
    EXPECT_EQ(handOffToRunningInstance(socketName(), {"/a.pdf"}), HandOff::NoneRunning);
    InstanceChannel channel(socketName());
    ASSERT_TRUE(channel.listen());
    QSignalSpy arrived(&channel, &InstanceChannel::pathsArrived);

    const QStringList first = {"/home/u/发票 1.pdf", "/home/u/六月"};
    EXPECT_EQ(whileServing([&] { return handOffToRunningInstance(socketName(), first); }), HandOff::Delivered);
    // A start without files still counts as a delivery and emits an empty list.
    EXPECT_EQ(whileServing([&] { return handOffToRunningInstance(socketName(), {}); }), HandOff::Delivered);
    ASSERT_EQ(arrived.count(), 2);
    EXPECT_EQ(arrived.at(0).at(0).toStringList(), first);
    EXPECT_EQ(arrived.at(1).at(0).toStringList(), QStringList{});
}

TEST_F(SingleInstance, ASocketLeftByACrashDoesNotBlockTheStart) {
    // A bound socket file whose program is gone: nobody accepts on it.
    const std::string path = socketName().toStdString();
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copying one byte less than the zeroed buffer keeps the terminator. A path cut short here
    // would fail the existence check below.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
    // Closing the descriptor does not remove the socket file, so the name stays taken.
    ASSERT_TRUE(std::filesystem::exists(path));

    EXPECT_EQ(handOffToRunningInstance(socketName(), {"/a.pdf"}), HandOff::NoneRunning);
    InstanceChannel channel(socketName());
    ASSERT_TRUE(channel.listen());
    QSignalSpy arrived(&channel, &InstanceChannel::pathsArrived);
    EXPECT_EQ(whileServing([&] { return handOffToRunningInstance(socketName(), {"/a.pdf"}); }), HandOff::Delivered);
    EXPECT_EQ(arrived.count(), 1);
}

TEST_F(SingleInstance, AnInvalidOrEndlessRequestIsClosedUnansweredAndNothingArrives) {
    InstanceChannel channel(socketName());
    ASSERT_TRUE(channel.listen());
    QSignalSpy arrived(&channel, &InstanceChannel::pathsArrived);

    EXPECT_EQ(rawExchange("[\"relative.pdf\"]\n"), "");
    EXPECT_EQ(rawExchange("[\"/a.pdf\",{}]\n"), "");
    // No newline within the limit: cut off there, whatever follows.
    EXPECT_EQ(rawExchange(QByteArray(kMaxOpenRequestBytes + 4096, '[')), "");
    // All three requests are refused before any signal is emitted.
    EXPECT_EQ(arrived.count(), 0);

    // The channel still serves the next start.
    EXPECT_EQ(rawExchange("[\"/a.pdf\"]\n"), "ok\n");
    // The same spy keeps counting, so one arrival means the valid request alone got through.
    EXPECT_EQ(arrived.count(), 1);
}

TEST_F(SingleInstance, AProgramThatStoppedAnsweringRefusesSoTheStartTriesAgain) {
    InstanceChannel channel(socketName());
    ASSERT_TRUE(channel.listen());
    QSignalSpy arrived(&channel, &InstanceChannel::pathsArrived);
    auto stop = channel.stopAnswering();
    // Joining ensures the stop has taken effect before the client connects.
    std::thread(stop).join();  // from another thread, as the update calls it

    // Refused must stay distinct from NoneRunning, since the channel still exists here.
    EXPECT_EQ(whileServing([&] { return handOffToRunningInstance(socketName(), {"/a.pdf"}); }), HandOff::Refused);
    EXPECT_EQ(arrived.count(), 0);
}

}  // namespace
}  // namespace xh::host
