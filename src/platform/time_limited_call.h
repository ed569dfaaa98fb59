#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

// Runs blocking work on a thread of its own and waits for it at most `limit`. When the
// limit passes, `cancel` is called (from the waiting thread) and the work gets `grace`
// more to wind down and return its own result. Work that has still not returned is
// left to finish unobserved and the caller gets absent, so no call waits for ever.
// The work must own everything it touches.
template <typename Result>
std::optional<Result> callWithTimeLimit(std::function<Result()> work, const std::function<void()>& cancel,
    std::chrono::milliseconds limit, std::chrono::milliseconds grace)
{
    struct Shared
    {
        std::mutex mutex;
        std::condition_variable finished;
        std::optional<Result> result;
    };
    auto shared = std::make_shared<Shared>();
    std::thread([shared, work = std::move(work)] {
        Result result = work();
        {
            const std::lock_guard lock(shared->mutex);
            shared->result = std::move(result);
        }
        shared->finished.notify_all();
    }).detach();

    std::unique_lock lock(shared->mutex);
    const auto done = [&] { return shared->result.has_value(); };
    if (!shared->finished.wait_for(lock, limit, done)) {
        lock.unlock();
        cancel();
        lock.lock();
        shared->finished.wait_for(lock, grace, done);
    }
    return shared->result;
}
