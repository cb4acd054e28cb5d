#include "app/bindings/side_by_side.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace xh {

Json answerSideBySide(const Json& items, std::size_t parallel, const std::function<Json(const Json&)>& answer) {
    std::vector<Json> answers(items.size());
    std::atomic<std::size_t> next{0};
    std::mutex failureMutex;
    std::exception_ptr failure;
    const auto work = [&] {
        try {
            for (std::size_t i; (i = next.fetch_add(1)) < items.size();) answers[i] = answer(items[i]);
        } catch (...) {
            std::lock_guard lock(failureMutex);
            if (!failure) failure = std::current_exception();
            next = items.size();
        }
    };
    {
        std::vector<std::jthread> helpers;
        for (std::size_t i = 1; i < std::min(parallel, items.size()); ++i) helpers.emplace_back(work);
        work();
    }
    if (failure) std::rethrow_exception(failure);
    Json all = Json::array();
    for (auto& one : answers) all.push_back(std::move(one));
    return all;
}

}  // namespace xh
