// Worker processes started through the real startWorkerProcess: a named pipe
// as the worker's standard input and output, a job object for its limits,
// and overlapped I/O with deadlines.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/windows_text.h"
#include "platform/worker_process.h"
#include "test_support.h"

namespace xh::platform {
namespace {

using namespace std::chrono_literals;
using wintest::helperPath;

Deadline in(std::chrono::milliseconds time) { return std::chrono::steady_clock::now() + time; }

std::unique_ptr<WorkerProcess> startStandIn(std::uint64_t memoryLimit = 0,
                                            const std::vector<std::string>& arguments = {}) {
    auto started = startWorkerProcess(helperPath("worker_standin.exe"), arguments, memoryLimit);
    EXPECT_TRUE(started.ok()) << (started.ok() ? "" : started.error());
    if (!started.ok()) return nullptr;
    return std::move(*started);
}

Transfer sendCommand(WorkerProcess& worker, const std::string& command) {
    std::uint32_t size = static_cast<std::uint32_t>(command.size());
    std::string message(reinterpret_cast<const char*>(&size), sizeof size);
    message += command;
    return worker.send(message, in(30s));
}

// The answer, or nothing when the transfer did not finish.
std::optional<std::string> receiveAnswer(WorkerProcess& worker, std::chrono::milliseconds limit = 30s) {
    std::uint32_t size = 0;
    if (worker.receive(reinterpret_cast<char*>(&size), sizeof size, in(limit)) != Transfer::Done) return std::nullopt;
    std::string answer(size, '\0');
    if (size > 0 && worker.receive(answer.data(), size, in(limit)) != Transfer::Done) return std::nullopt;
    return answer;
}

std::optional<std::string> ask(WorkerProcess& worker, const std::string& command) {
    if (sendCommand(worker, command) != Transfer::Done) return std::nullopt;
    return receiveAnswer(worker);
}

TEST(WorkerProcess, AnswersOverThePipeAndItsOutputNeverReachesTheChannel) {
    auto worker = startStandIn();
    ASSERT_TRUE(worker);
    EXPECT_GT(worker->id(), 0);
    // Several round trips on one worker, one of them larger than the pipe's
    // buffer so both sides go through partial transfers.
    const std::string large(3 << 20, 'x');
    for (const std::string& text : {std::string("第一张发票"), large, std::string("last")}) {
        auto answer = ask(*worker, "echo " + text);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->size(), text.size());
        EXPECT_TRUE(*answer == text) << "the answer differs from what was sent";
    }
    EXPECT_EQ(worker->stop(), "退出码 0x00000001");  // ended by stop() while waiting for work
    EXPECT_EQ(worker->stop(), "退出码 0x00000001");  // the answer is repeated
}

TEST(WorkerProcess, ArgumentsArriveAsGiven) {
    const std::vector<std::string> arguments = {"--xh-worker", "two words", "say \"hi\"", "trailing\\",
                                                "发票 & ^ %PATH% 😀", ""};
    auto worker = startStandIn(0, arguments);
    ASSERT_TRUE(worker);
    auto answer = ask(*worker, "args");
    ASSERT_TRUE(answer);
    std::string expected;
    for (const auto& argument : arguments) expected += argument + "\n";
    EXPECT_EQ(*answer, expected);
}

TEST(WorkerProcess, WorkerThatExitsMidCallIsSeenAsClosed) {
    auto worker = startStandIn();
    ASSERT_TRUE(worker);
    ASSERT_EQ(sendCommand(*worker, "exit"), Transfer::Done);
    std::uint32_t size = 0;
    EXPECT_EQ(worker->receive(reinterpret_cast<char*>(&size), sizeof size, in(30s)), Transfer::Closed);
    // Writing to a worker that is gone fails too instead of blocking.
    EXPECT_EQ(worker->send(std::string(4 << 20, 'y'), in(30s)), Transfer::Closed);
    EXPECT_EQ(worker->stop(), "退出码 0x00000003");
}

TEST(WorkerProcess, WorkerPastItsDeadlineTimesOutAndIsEnded) {
    auto worker = startStandIn();
    ASSERT_TRUE(worker);
    ASSERT_EQ(sendCommand(*worker, "hang"), Transfer::Done);
    char byte = 0;
    EXPECT_EQ(worker->receive(&byte, 1, in(300ms)), Transfer::TimedOut);
    // A deadline already past does not wait at all.
    EXPECT_EQ(worker->receive(&byte, 1, in(-1s)), Transfer::TimedOut);

    // A worker that reads nothing: the pipe's buffer fills and the write
    // times out with part of it pending, then it is cancelled cleanly.
    EXPECT_EQ(worker->send(std::string(8 << 20, 'z'), in(300ms)), Transfer::TimedOut);

    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(worker->id()));
    ASSERT_NE(process, nullptr);
    EXPECT_EQ(worker->stop(), "退出码 0x00000001");
    EXPECT_EQ(WaitForSingleObject(process, 0), WAIT_OBJECT_0) << "the worker still runs after stop()";
    CloseHandle(process);
}

TEST(WorkerProcess, DestroyingTheObjectEndsTheWorker) {
    auto worker = startStandIn();
    ASSERT_TRUE(worker);
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(worker->id()));
    ASSERT_NE(process, nullptr);
    ASSERT_EQ(sendCommand(*worker, "hang"), Transfer::Done);
    worker.reset();
    EXPECT_EQ(WaitForSingleObject(process, 0), WAIT_OBJECT_0);
    CloseHandle(process);
}

TEST(WorkerProcess, WorkerEndsWithTheProgramThatStartedIt) {
    // The stand-in plays the program: it starts a worker and then exits
    // without stopping it, as a crashing program would.
    auto program = startStandIn();
    ASSERT_TRUE(program);
    auto answer = ask(*program, "spawn");
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->find_first_not_of("0123456789"), std::string::npos) << *answer;
    HANDLE worker = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, static_cast<DWORD>(std::stoul(*answer)));
    ASSERT_NE(worker, nullptr);
    EXPECT_EQ(WaitForSingleObject(worker, 0), WAIT_TIMEOUT) << "the worker did not start";
    ASSERT_EQ(sendCommand(*program, "exit"), Transfer::Done);
    char byte = 0;
    EXPECT_EQ(program->receive(&byte, 1, in(30s)), Transfer::Closed);
    EXPECT_EQ(program->stop(), "退出码 0x00000003");
    EXPECT_EQ(WaitForSingleObject(worker, 30000), WAIT_OBJECT_0) << "the worker outlived its program";
    TerminateProcess(worker, 1);  // so a failure here leaves nothing running
    CloseHandle(worker);
}

constexpr DWORD kAlwaysSet = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;

TEST(WorkerProcess, JobObjectCarriesTheMemoryLimit) {
    struct Case {
        std::uint64_t limit;
        std::string expected;
    };
    const std::string limited = "job flags " + std::to_string(kAlwaysSet | JOB_OBJECT_LIMIT_PROCESS_MEMORY) + " memory ";
    const Case cases[] = {
        {64ull << 20, limited + std::to_string(64ull << 20)},
        {4ull << 30, limited + std::to_string(4ull << 30)},
        {0, "job flags " + std::to_string(kAlwaysSet) + " memory 0"},
    };
    for (const auto& c : cases) {
        auto worker = startStandIn(c.limit);
        ASSERT_TRUE(worker);
        auto answer = ask(*worker, "limits");
        ASSERT_TRUE(answer);
        // The worker runs inside the job from its first instruction.
        EXPECT_EQ(answer->rfind("job ", 0), 0u) << *answer;
        if (wintest::runsUnderWine()) {
            // Wine 8 accepts the limits but QueryInformationJobObject gives
            // them back as zeros, so only the job itself can be checked.
            EXPECT_EQ(*answer, "job flags 0 memory 0") << "Wine now reports job limits: check them exactly";
        } else {
            EXPECT_EQ(*answer, c.expected) << "limit " << c.limit;
        }
    }
}

TEST(WorkerProcess, WorkerRunsBelowNormalPriority) {
    auto worker = startStandIn(0);
    ASSERT_TRUE(worker);
    auto answer = ask(*worker, "priority");
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, std::to_string(BELOW_NORMAL_PRIORITY_CLASS));
}

TEST(WorkerProcess, AllocationBeyondTheMemoryLimitFailsInsideTheWorker) {
    auto worker = startStandIn(64ull << 20);
    ASSERT_TRUE(worker);
    auto small = ask(*worker, "allocate 8");
    ASSERT_TRUE(small);
    EXPECT_EQ(*small, "ok");
    auto large = ask(*worker, "allocate 256");
    ASSERT_TRUE(large);
    if (wintest::runsUnderWine()) {
        // Wine 8 accepts JOB_OBJECT_LIMIT_PROCESS_MEMORY but does not enforce
        // it; the limit being set is checked above.
        RecordProperty("wine_enforces_memory_limit", *large == "failed" ? "yes" : "no");
        std::printf("[   NOTE   ] Wine does not enforce the job's memory limit (256 MB commit: %s)\n", large->c_str());
    } else {
        EXPECT_EQ(*large, "failed");
    }
    // The worker survives a refused allocation and still answers.
    auto after = ask(*worker, "echo still here");
    ASSERT_TRUE(after);
    EXPECT_EQ(*after, "still here");
}

TEST(WorkerProcess, PipeIsPrivateToTheWorker) {
    auto first = startStandIn();
    auto second = startStandIn();
    ASSERT_TRUE(first && second);
    auto firstName = ask(*first, "pipe");
    auto secondName = ask(*second, "pipe");
    ASSERT_TRUE(firstName && secondName);
    ASSERT_EQ(firstName->rfind("\\xh-worker-", 0), 0u) << *firstName;
    EXPECT_NE(*firstName, *secondName);
    // The name ends in 16 hex digits of secure random, so it cannot be
    // predicted from the process id and counter before it.
    auto suffix = [](const std::string& name) { return name.substr(name.find_last_of('-') + 1); };
    EXPECT_EQ(suffix(*firstName).size(), 16u);
    EXPECT_EQ(suffix(*firstName).find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(suffix(*firstName), suffix(*secondName));

    const std::wstring path = L"\\\\.\\pipe" + toWide(*firstName);
    // Another server cannot add an instance under the same name ...
    HANDLE impostor = CreateNamedPipeW(path.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, PIPE_UNLIMITED_INSTANCES,
                                       4096, 4096, 0, nullptr);
    EXPECT_EQ(impostor, INVALID_HANDLE_VALUE);
    if (impostor != INVALID_HANDLE_VALUE) CloseHandle(impostor);
    // ... and another client cannot connect to the worker's pipe.
    HANDLE intruder = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(intruder, INVALID_HANDLE_VALUE);
    if (intruder != INVALID_HANDLE_VALUE) CloseHandle(intruder);
    // The worker still talks to the program only.
    auto answer = ask(*first, "echo mine");
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, "mine");
}

TEST(WorkerProcess, MissingProgramIsAnError) {
    auto started = startWorkerProcess(helperPath("no such worker.exe"), {}, 0);
    ASSERT_FALSE(started.ok());
    EXPECT_NE(started.error().find("CreateProcess"), std::string::npos) << started.error();
}

}  // namespace
}  // namespace xh::platform
