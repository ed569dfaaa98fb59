#pragma once

#include "connections/cancellation_token.h"
#include "connections/clock.h"
#include "connections/deadline_state.h"
#include "model/errors.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

// A time limit for any asynchronous operation.
namespace Deadline {

QString defaultTimeoutMessage();

namespace detail {

template <typename T>
QCoro::Task<void> runTimer(std::shared_ptr<DeadlineState<T>> state, Clock& clock, double seconds,
    QString timeoutMessage, CancellationToken token)
{
    bool cancelled = false;
    try {
        co_await clock.sleep(seconds, token);
    } catch (const CancellationError&) {
        cancelled = true; // the operation or the caller decided first
    }
    if (!cancelled)
        state->fail(std::make_exception_ptr(KarvoError(timeoutMessage)));
}

} // namespace detail

// Runs operation(token) against a limit of `seconds`; a limit that is not positive
// passes at once, so only an operation that ends without waiting wins. The first
// outcome wins: the operation's value or its own error, KarvoError with
// timeoutMessage when the limit passes, or CancellationError when the caller's token
// is cancelled. The loser is cancelled through its token; an operation that ignores
// it runs on, and its late outcome is dropped. The operation object is kept until
// its task ends, so a capturing lambda is safe.
template <typename Operation>
QCoro::Task<OperationValue<Operation, CancellationToken>> run(double seconds, Operation operation,
    CancellationToken caller = {}, QString timeoutMessage = defaultTimeoutMessage(),
    Clock& clock = Clock::system())
{
    using T = OperationValue<Operation, CancellationToken>;
    caller.throwIfCancelled();
    auto state = std::make_shared<DeadlineState<T>>();
    QObject home; // the caller's link ends with this frame
    caller.onCancel(&home, [state] { state->fail(DeadlineRace::cancellation()); });

    const CancellationToken work;
    state->add(work);
    DeadlineRace::runOperation<T>(state, std::move(operation), work);
    if (!state->isDecided()) {
        const CancellationToken timer;
        state->add(timer);
        detail::runTimer<T>(state, clock, seconds, std::move(timeoutMessage), timer);
    }
    if constexpr (std::is_void_v<T>)
        co_await state->outcome();
    else
        co_return co_await state->outcome();
}

} // namespace Deadline
