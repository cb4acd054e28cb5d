// Answers worked out side by side come back in the items' order, and a
// failure on any thread reaches the caller instead of ending the program.
#include "app/bindings/side_by_side.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace xh {
namespace {

TEST(AnswerSideBySide, AnswersInTheItemsOrderWhateverFinishesFirst) {
    Json items = Json::array();
    for (int i = 0; i < 40; ++i) items.push_back(i);
    std::atomic<int> running{0};
    std::atomic<int> most{0};
    Json answers = answerSideBySide(items, 4, [&](const Json& item) {
        int now = ++running;
        for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
        }
        // Early items take longest, so later ones finish first.
        std::this_thread::sleep_for(std::chrono::milliseconds(40 - item.get<int>()) / 10);
        --running;
        return Json{{"square", item.get<int>() * item.get<int>()}};
    });
    ASSERT_EQ(answers.size(), 40u);
    for (int i = 0; i < 40; ++i) EXPECT_EQ(answers[i]["square"], i * i) << i;
    EXPECT_LE(most.load(), 4);
    EXPECT_EQ(answerSideBySide(Json::array(), 4, [](const Json&) { return Json(1); }), Json::array());
}

TEST(AnswerSideBySide, AFailureOnAnyThreadIsThrownToTheCaller) {
    Json items = Json::array();
    for (int i = 0; i < 16; ++i) items.push_back(i);
    for (int failing : {0, 7, 15}) {
        EXPECT_THROW(answerSideBySide(items, 4,
                                      [&](const Json& item) -> Json {
                                          if (item.get<int>() == failing) throw std::runtime_error("坏了");
                                          return item;
                                      }),
                     std::runtime_error)
            << failing;
    }
}

}  // namespace
}  // namespace xh
