#pragma once

#include "connections/cancellation_token.h"
#include "connections/clock.h"
#include "connections/deadline_state.h"
#include "model/errors.h"

#include <QObject>
#include <QString>

#include <memory>
#include <mutex>
#include <optional>

#include <qcoro/qcorotask.h>

// The progress of one answer attempt, shared by the attempt and its watchdog. All
// times are uptime seconds of the clock it was made with. Every member may be called
// from any thread.
class ResponseProgress
{
public:
    explicit ResponseProgress(const Clock& clock);

    // Answer text arrived; does nothing once the attempt has ended.
    void textReceived();
    // False once the attempt was abandoned or has ended: text that still arrives is dropped.
    bool isActive() const;
    void stop();

    // Whether the attempt ran `total` seconds in all, waited `first` seconds without
    // text, or has had no text for `stall` seconds since the last.
    bool expired(double first, double stall, double total) const;

private:
    const Clock& m_clock;
    mutable std::mutex m_lock;
    const double m_started;
    std::optional<double> m_lastText;
    bool m_active = true;
};

// The watchdog of one answer attempt against one connection.
namespace ResponseDeadline {

inline constexpr double firstTextSeconds = 3;
inline constexpr double stallSeconds = 3;
inline constexpr double totalSeconds = 30;
inline constexpr double beatSeconds = 0.05;

struct Limits
{
    double first = firstTextSeconds;
    double stall = stallSeconds;
    double total = totalSeconds;
};

QString tooSlowMessage();

namespace detail {

template <typename T>
QCoro::Task<void> watch(std::shared_ptr<DeadlineState<T>> state, std::shared_ptr<ResponseProgress> progress,
    Limits limits, Clock& clock, CancellationToken token)
{
    // The limits are looked at on a beat, so an attempt ends up to a beat after a
    // limit passes, never before.
    while (!token.isCancelled()) {
        bool cancelled = false;
        try {
            co_await clock.sleep(beatSeconds, token);
        } catch (const CancellationError&) {
            cancelled = true;
        }
        if (cancelled)
            co_return;
        if (progress->expired(limits.first, limits.stall, limits.total)) {
            progress->stop();
            state->fail(std::make_exception_ptr(KarvoError(tooSlowMessage())));
            co_return;
        }
    }
}

} // namespace detail

// Runs operation(progress, token), which calls progress->textReceived() for every
// piece of answer text, and fails it with tooSlowMessage() when no text came within
// limits.first, text stopped for limits.stall, or it ran limits.total in all. The
// outcome and the cancelling of the loser are as for Deadline::run. Whatever the
// outcome, the progress is stopped before this returns.
template <typename Operation>
QCoro::Task<OperationValue<Operation, std::shared_ptr<ResponseProgress>, CancellationToken>> run(
    Operation operation, CancellationToken caller = {}, Limits limits = {}, Clock& clock = Clock::system())
{
    using T = OperationValue<Operation, std::shared_ptr<ResponseProgress>, CancellationToken>;
    caller.throwIfCancelled();
    auto state = std::make_shared<DeadlineState<T>>();
    auto progress = std::make_shared<ResponseProgress>(clock);
    struct StopOnExit
    {
        std::shared_ptr<ResponseProgress> progress;
        ~StopOnExit() { progress->stop(); }
    } stopOnExit{progress};
    QObject home;
    caller.onCancel(&home, [state, progress] {
        progress->stop();
        state->fail(DeadlineRace::cancellation());
    });

    const CancellationToken work;
    state->add(work);
    DeadlineRace::runOperation<T>(state, std::move(operation), work, progress);
    if (!state->isDecided()) {
        const CancellationToken watchdog;
        state->add(watchdog);
        detail::watch<T>(state, progress, limits, clock, watchdog);
    }
    if constexpr (std::is_void_v<T>)
        co_await state->outcome();
    else
        co_return co_await state->outcome();
}

} // namespace ResponseDeadline
