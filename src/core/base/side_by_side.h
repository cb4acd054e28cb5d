#pragma once
// Work on a list side by side on a few threads, answers in the list's order.
// An exception that left a helper thread would end the whole process
// (std::terminate), and with it the window and every invoice in the queue;
// here the first exception stops the work that has not started and is thrown
// again on the caller's thread, after every helper has been joined, where it
// can become one failed call or one failed file.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <iterator>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace xh {

namespace side_by_side_detail {

// The shared state of one run: which index is next, the first exception.
struct Run {
    explicit Run(std::size_t count) : count(count) {}
    const std::size_t count;
    std::atomic<std::size_t> next{0};
    std::mutex mutex;
    std::exception_ptr failure;

    // The next index to work on, or `count` once all are taken or a failure stopped the run.
    std::size_t take() {
        std::size_t i = next.fetch_add(1);
        return i < count ? i : count;
    }
    void fail(std::exception_ptr error) {
        std::lock_guard lock(mutex);
        if (!failure) failure = std::move(error);
        next = count;
    }
};

}  // namespace side_by_side_detail

// `work(i)` for every i in [0, count) on up to `parallel` threads, the
// caller's among them; the answers in index order. `work` may return void.
template <class Work>
auto sideBySideIndexed(std::size_t count, std::size_t parallel, Work&& work) {
    using Answer = std::invoke_result_t<Work&, std::size_t>;
    side_by_side_detail::Run run(count);
    constexpr bool kVoid = std::is_void_v<Answer>;
    using Slot = std::conditional_t<kVoid, bool, std::optional<Answer>>;
    std::vector<Slot> answers(kVoid ? 0 : count);
    const auto loop = [&] {
        try {
            for (std::size_t i; (i = run.take()) < count;) {
                if constexpr (kVoid) {
                    work(i);
                } else {
                    answers[i].emplace(work(i));
                }
            }
        } catch (...) {
            run.fail(std::current_exception());
        }
    };
    {
        std::vector<std::jthread> helpers;
        const std::size_t threads = std::min(std::max<std::size_t>(parallel, 1), count);
        for (std::size_t t = 1; t < threads; ++t) helpers.emplace_back(loop);
        loop();
    }  // joined here, also when the caller's own share failed
    if (run.failure) std::rethrow_exception(run.failure);
    if constexpr (!kVoid) {
        std::vector<Answer> out;
        out.reserve(count);
        for (auto& answer : answers) out.push_back(std::move(*answer));
        return out;
    }
}

// `work(item)` for every item, in the items' order.
template <class Items, class Work>
auto sideBySide(const Items& items, std::size_t parallel, Work&& work) {
    return sideBySideIndexed(std::size(items), parallel, [&](std::size_t i) { return work(items[i]); });
}

// `work(i)` on up to `parallel` helper threads while the caller's thread
// hands each answer to `deliver(i, answer)` in index order, as soon as it
// and every one before it are done (a long list streams out in order). An
// exception from `work` or from `deliver` stops the work not yet started and
// reaches the caller once the helpers are joined; the answers before the
// failed one are still delivered, none after it.
template <class Work, class Deliver>
void sideBySideStreaming(std::size_t count, std::size_t parallel, Work&& work, Deliver&& deliver) {
    using Answer = std::invoke_result_t<Work&, std::size_t>;
    side_by_side_detail::Run run(count);
    std::vector<std::optional<Answer>> answers(count);
    std::vector<bool> finished(count, false);  // answered or failed; guarded by run.mutex
    const std::size_t threads = std::min(std::max<std::size_t>(parallel, 1), count);
    std::size_t running = threads;             // guarded by run.mutex
    std::condition_variable changed;
    const auto loop = [&] {
        for (std::size_t i; (i = run.take()) < count;) {
            std::optional<Answer> answer;
            try {
                answer.emplace(work(i));
            } catch (...) {
                run.fail(std::current_exception());
            }
            {
                std::lock_guard lock(run.mutex);
                if (answer) answers[i] = std::move(answer);
                finished[i] = true;
            }
            changed.notify_all();
        }
        {
            std::lock_guard lock(run.mutex);
            --running;
        }
        changed.notify_all();
    };
    {
        std::vector<std::jthread> helpers;
        for (std::size_t t = 0; t < threads; ++t) helpers.emplace_back(loop);
        try {
            for (std::size_t i = 0; i < count; ++i) {
                std::optional<Answer> answer;
                {
                    std::unique_lock lock(run.mutex);
                    // Once every helper has ended, an index not finished was never taken.
                    changed.wait(lock, [&] { return finished[i] || running == 0; });
                    if (!answers[i]) break;  // it failed, or a failure stopped the run before it
                    answer = std::move(answers[i]);
                }
                deliver(i, std::move(*answer));
            }
        } catch (...) {
            run.fail(std::current_exception());
        }
    }  // joined here
    if (run.failure) std::rethrow_exception(run.failure);
}

}  // namespace xh
