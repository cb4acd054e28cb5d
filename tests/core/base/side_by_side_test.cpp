// Work done side by side comes back in the list's order, never on more
// threads than allowed, and an exception on any thread, a helper's included,
// reaches the caller instead of ending the process.
#include "base/side_by_side.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"

namespace xh {
namespace {

// Counts how many calls run at once and remembers the most.
struct Overlap {
    std::atomic<int> running{0};
    std::atomic<int> most{0};
    void enter() {
        int now = ++running;
        for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
        }
    }
    void leave() { --running; }
};

// Early items take longest, so later ones finish first and the order must be restored.
void laterFinishFirst(std::size_t i, std::size_t count) {
    std::this_thread::sleep_for(std::chrono::microseconds(200 * (count - i)));
}

TEST(SideBySide, AnswersInTheListsOrderOnAtMostTheThreadsAllowed) {
    std::vector<int> items;
    for (int i = 0; i < 40; ++i) items.push_back(i);
    Overlap overlap;
    auto answers = sideBySide(items, 4, [&](int item) {
        overlap.enter();
        laterFinishFirst(static_cast<std::size_t>(item), items.size());
        overlap.leave();
        return std::to_string(item * item);
    });
    ASSERT_EQ(answers.size(), items.size());
    for (int i = 0; i < 40; ++i) EXPECT_EQ(answers[i], std::to_string(i * i)) << i;
    EXPECT_LE(overlap.most.load(), 4);
    EXPECT_GE(overlap.most.load(), 1);

    EXPECT_TRUE(sideBySide(std::vector<int>{}, 4, [](int) { return 1; }).empty());
    // A JSON array is a list too (the bound operations answer one).
    Json json = Json::array({1, 2, 3});
    EXPECT_EQ(Json(sideBySide(json, 2, [](const Json& item) { return Json(item.get<int>() * 10); })),
              Json::array({10, 20, 30}));
}

TEST(SideBySide, WorkWithoutAnswerRunsOnceForEveryIndex) {
    std::vector<std::atomic<int>> calls(25);
    sideBySideIndexed(calls.size(), 3, [&](std::size_t i) { ++calls[i]; });
    for (std::size_t i = 0; i < calls.size(); ++i) EXPECT_EQ(calls[i].load(), 1) << i;
}

// The exception of whichever thread meets the bad item, the caller's or a
// helper's, is thrown to the caller, with its own type and message.
TEST(SideBySide, AnExceptionOnAnyThreadReachesTheCaller) {
    constexpr std::size_t kCount = 16;
    for (std::size_t failing : {std::size_t{0}, std::size_t{7}, kCount - 1}) {
        try {
            sideBySideIndexed(kCount, 4, [&](std::size_t i) {
                if (i == failing) throw std::runtime_error("坏了 " + std::to_string(i));
                laterFinishFirst(i, kCount);
                return i;
            });
            ADD_FAILURE() << "no exception for item " << failing;
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(std::string(error.what()), "坏了 " + std::to_string(failing));
        }
    }

    // Every helper fails at once while the caller's thread waits for that:
    // the exception certainly crossed from a helper thread to the caller.
    const auto caller = std::this_thread::get_id();
    std::atomic<bool> helperThrew{false};
    EXPECT_THROW(sideBySideIndexed(kCount, 4,
                                   [&](std::size_t i) {
                                       if (std::this_thread::get_id() != caller) {
                                           helperThrew = true;
                                           helperThrew.notify_all();
                                           throw std::out_of_range("助手线程坏了");
                                       }
                                       helperThrew.wait(false);
                                       return i;
                                   }),
                 std::out_of_range);

    // Only helper threads work in the streaming form, so there the exception
    // certainly crossed from a helper thread to the caller.
    std::vector<std::size_t> delivered;
    EXPECT_THROW(sideBySideStreaming(
                     kCount, 4,
                     [&](std::size_t i) -> std::size_t {
                         if (i == 9) throw std::length_error("第九个坏了");
                         return i;
                     },
                     [&](std::size_t i, std::size_t answer) {
                         EXPECT_EQ(i, answer);
                         delivered.push_back(i);
                     }),
                 std::length_error);
    // The answers before the failed one arrive in order; none after it.
    ASSERT_LE(delivered.size(), 9u);
    for (std::size_t i = 0; i < delivered.size(); ++i) EXPECT_EQ(delivered[i], i);
}

TEST(SideBySide, StreamingDeliversEachAnswerInOrderOnTheCallersThread) {
    constexpr std::size_t kCount = 30;
    const auto caller = std::this_thread::get_id();
    std::atomic<int> workOnCaller{0};
    std::vector<std::size_t> delivered;
    sideBySideStreaming(
        kCount, 3,
        [&](std::size_t i) {
            if (std::this_thread::get_id() == caller) ++workOnCaller;
            laterFinishFirst(i, kCount);
            return i * 2;
        },
        [&](std::size_t i, std::size_t answer) {
            EXPECT_EQ(std::this_thread::get_id(), caller);
            EXPECT_EQ(answer, i * 2);
            delivered.push_back(i);
        });
    ASSERT_EQ(delivered.size(), kCount);
    for (std::size_t i = 0; i < kCount; ++i) EXPECT_EQ(delivered[i], i);
    EXPECT_EQ(workOnCaller.load(), 0);

    // A failure while delivering stops the run and reaches the caller too.
    std::size_t deliveredBeforeStop = 0;
    EXPECT_THROW(sideBySideStreaming(
                     kCount, 3, [](std::size_t i) { return i; },
                     [&](std::size_t i, std::size_t) {
                         if (i == 4) throw std::runtime_error("写不下了");
                         ++deliveredBeforeStop;
                     }),
                 std::runtime_error);
    EXPECT_EQ(deliveredBeforeStop, 4u);
}

}  // namespace
}  // namespace xh
