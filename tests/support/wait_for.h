#pragma once

#include <QCoroTask>

#include <exception>
#include <utility>

namespace detail {

inline QCoro::Task<void> catching(QCoro::Task<void> task, std::exception_ptr& failure)
{
    try {
        co_await std::move(task);
    } catch (...) {
        failure = std::current_exception();
    }
}

} // namespace detail

// Runs the task to its end in a local event loop and rethrows what it threw.
// QCoro::waitFor (0.8) never returns when the task throws: its own wrapper skips
// quitting the loop.
inline void waitForTask(QCoro::Task<void> task)
{
    std::exception_ptr failure;
    QCoro::waitFor(detail::catching(std::move(task), failure));
    if (failure)
        std::rethrow_exception(failure);
}
