#pragma once

#include <QFuture>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

namespace DetachedWork {

template <typename T> struct Outcome
{
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
    std::exception_ptr failure;
};

template <typename T> QCoro::Task<T> await(QFuture<Outcome<T>> future)
{
    Outcome<T> outcome = co_await future;
    if (outcome.failure)
        std::rethrow_exception(outcome.failure);
    if constexpr (!std::is_void_v<T>)
        co_return std::move(*outcome.value);
}

} // namespace DetachedWork

// Runs work on a thread of `threads` and resumes the awaiting coroutine on its own
// thread with the work's result, or with the work's own exception rethrown there
// (QtConcurrent alone would hand it over as QUnhandledException). The work must not
// touch main-thread state; give it copies.
//
// Make the task before awaiting it, never inside the co_await expression: GCC 12
// destroys the temporaries of a co_await expression twice, the work among them.
//
//     QCoro::Task<QList<InterviewProfile>> reading = detached(threads, [store] { return store.load(); });
//     const QList<InterviewProfile> profiles = co_await reading;
template <typename Work, typename T = std::invoke_result_t<Work&>>
QCoro::Task<T> detached(QThreadPool& threads, Work work)
{
    QFuture<DetachedWork::Outcome<T>> future
        = QtConcurrent::run(&threads, [work = std::move(work)]() mutable {
              DetachedWork::Outcome<T> outcome;
              try {
                  if constexpr (std::is_void_v<T>) {
                      work();
                      outcome.value.emplace(true);
                  } else {
                      outcome.value.emplace(work());
                  }
              } catch (...) {
                  outcome.failure = std::current_exception();
              }
              return outcome;
          });
    return DetachedWork::await<T>(std::move(future));
}
