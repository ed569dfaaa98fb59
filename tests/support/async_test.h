#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <variant>

#include <qcoro/qcorotask.h>

// Runs the event loop until the condition holds or the limit passes; says which.
bool waitUntil(
    const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(10));

// A task left running on its own, watched from outside: with a manual clock its
// coroutines resume inside ManualClock::advance(), so a test looks at done() right after.
template <typename T> class TaskProbe
{
public:
    using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

    explicit TaskProbe(QCoro::Task<T> task)
        : m_outcome(std::make_shared<Outcome>())
    {
        observe(std::move(task), m_outcome);
    }

    bool done() const { return m_outcome->done; }
    // Whether it ended by throwing an E.
    template <typename E> bool failedWith() const
    {
        if (!m_outcome->error)
            return false;
        try {
            std::rethrow_exception(m_outcome->error);
        } catch (const E&) {
            return true;
        } catch (...) {
            return false;
        }
    }
    std::exception_ptr error() const { return m_outcome->error; }

    // The value (moved out: take it once), or the failure rethrown; the task must be done.
    Value result() const
    {
        if (!m_outcome->done)
            throw std::logic_error("the task has not finished");
        if (m_outcome->error)
            std::rethrow_exception(m_outcome->error);
        return std::move(*m_outcome->value);
    }

    // Runs the event loop until the task is done, then gives result().
    Value wait(std::chrono::milliseconds limit = std::chrono::seconds(10)) const
    {
        if (!waitUntil([this] { return done(); }, limit))
            throw std::runtime_error("the task did not finish in time");
        return result();
    }

private:
    struct Outcome
    {
        bool done = false;
        std::optional<Value> value;
        std::exception_ptr error;
    };

    static QCoro::Task<void> observe(QCoro::Task<T> task, std::shared_ptr<Outcome> outcome)
    {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await task;
                outcome->value.emplace();
            } else {
                T value = co_await task;
                outcome->value.emplace(std::move(value));
            }
        } catch (...) {
            outcome->error = std::current_exception();
        }
        outcome->done = true;
    }

    std::shared_ptr<Outcome> m_outcome;
};

// Runs the task to its end under the event loop: its value, or its failure rethrown.
// (QCoro::waitFor never returns when the task throws.)
template <typename T>
auto awaitTask(QCoro::Task<T> task, std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    return TaskProbe<T>(std::move(task)).wait(limit);
}
