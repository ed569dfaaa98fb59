#pragma once

#include "connections/cancellation_token.h"
#include "connections/wakeup.h"

#include <exception>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <qcoro/qcorotask.h>

// The value type of the task an operation returns.
template <typename Operation, typename... Args>
using OperationValue = typename std::invoke_result_t<Operation&, Args...>::value_type;

// The outcome of a race between an operation and its time limits: the first finish()
// decides, cancels every racing task and wakes the waiting caller; later outcomes are
// dropped. Shared by the racing tasks of one Deadline::run or ResponseDeadline::run.
//
// finish() may come from any party, but the wake-up resumes the caller on the thread
// that calls it: the racing tasks are coroutines of the caller's thread, and
// cancellation reaches them through that thread's token links.
template <typename T> class DeadlineState
{
public:
    using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
    using Outcome = std::variant<Value, std::exception_ptr>;

    // A racing task, represented by the token that stops it: cancelled at once when
    // the outcome is decided already.
    void add(CancellationToken task)
    {
        {
            const std::lock_guard lock(m_lock);
            if (!m_result) {
                m_tasks.push_back(std::move(task));
                return;
            }
        }
        task.cancel();
    }

    void finish(Outcome outcome)
    {
        std::vector<CancellationToken> tasks;
        {
            const std::lock_guard lock(m_lock);
            if (m_result)
                return;
            m_result = std::move(outcome);
            tasks.swap(m_tasks);
        }
        // Outside the lock: a cancelled task may call finish() again while it unwinds.
        for (const CancellationToken& task : tasks)
            task.cancel();
        m_decided.wake();
    }

    void fail(std::exception_ptr failure) { finish(Outcome(std::in_place_index<1>, std::move(failure))); }

    bool isDecided() const
    {
        const std::lock_guard lock(m_lock);
        return m_result.has_value();
    }

    // The caller's wait for the outcome (once); returns the value or throws the error.
    QCoro::Task<T> outcome()
    {
        co_await m_decided.wait();
        // Decided: nothing writes the result any more.
        Outcome result = std::move(*m_result);
        if (result.index() == 1)
            std::rethrow_exception(std::get<1>(result));
        if constexpr (!std::is_void_v<T>)
            co_return std::move(std::get<0>(result));
    }

private:
    mutable std::mutex m_lock;
    std::optional<Outcome> m_result;
    std::vector<CancellationToken> m_tasks;
    Wakeup m_decided;
};

namespace DeadlineRace {

// Runs the operation with its own token and reports its outcome; the operation object
// lives in this frame until its task ends, so a capturing lambda is safe.
template <typename T, typename Operation, typename... Args>
QCoro::Task<void> runOperation(
    std::shared_ptr<DeadlineState<T>> state, Operation operation, CancellationToken token, Args... args)
{
    using State = DeadlineState<T>;
    std::optional<typename State::Outcome> outcome;
    try {
        if constexpr (std::is_void_v<T>) {
            co_await operation(args..., token);
            outcome.emplace(std::in_place_index<0>);
        } else {
            T value = co_await operation(args..., token);
            outcome.emplace(std::in_place_index<0>, std::move(value));
        }
    } catch (...) {
        outcome.emplace(std::in_place_index<1>, std::current_exception());
    }
    state->finish(std::move(*outcome));
}

std::exception_ptr cancellation();

} // namespace DeadlineRace
