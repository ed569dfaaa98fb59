/*
 * Exercises callWithTimeLimit with work that finishes, work that ends once cancelled, and work
 * that ignores cancelling. The first duration is the time allowed before cancel is called, the
 * second how long the work may then take to wind down.
 */
#include "platform/time_limited_call.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

using namespace std::chrono_literals;

TEST(TimeLimitedCall, WorkInTimeGivesItsResultWithoutCancelling)
{
    bool cancelled = false;
    const std::optional<int> result
        = callWithTimeLimit<int>([] { return 7; }, [&] { cancelled = true; }, 60s, 1s);
    EXPECT_EQ(result, 7);
    EXPECT_FALSE(cancelled);
}

TEST(TimeLimitedCall, OverrunIsCancelledAndWindsDownWithItsOwnResult)
{
    // Shared and captured by value, so the promise lives as long as any callback that still holds
    // it.
    auto cancel = std::make_shared<std::promise<void>>();
    std::shared_future<void> cancelled = cancel->get_future().share();
    const std::optional<int> result = callWithTimeLimit<int>(
        [cancelled] {
            cancelled.wait(); // blocked, as on a prompt, until cancelled
            return -1;
        },
        [cancel] { cancel->set_value(); }, 10ms, 60s);
    // The late result is still delivered, not replaced by an empty optional.
    EXPECT_EQ(result, -1);
}

TEST(TimeLimitedCall, WorkDeafToCancellingDoesNotHoldTheCaller)
{
    // The work outlives the call here, so it must not refer to this test's locals.
    auto release = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = release->get_future().share();
    auto calledCancel = std::make_shared<std::atomic<bool>>(false);
    const std::optional<int> result = callWithTimeLimit<int>(
        [released] {
            released.wait();
            return 1;
        },
        [calledCancel] { *calledCancel = true; }, 10ms, 10ms);
    EXPECT_EQ(result, std::nullopt);
    EXPECT_TRUE(*calledCancel);
    release->set_value(); // lets the abandoned work end
}
