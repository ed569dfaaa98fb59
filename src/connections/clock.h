#pragma once

#include "connections/cancellation_token.h"

#include <QDateTime>

#include <qcoro/qcorotask.h>

// "Now" for every rule that reads the time, so that tests can drive time by hand.
//
// now() is the wall clock, for dates that are stored or shown (cool-downs, "checked").
// uptime() is monotonic: it never steps when the wall clock is set, so every
// measured interval (batching, watchdogs, waits) uses it. Both may be read from any
// thread.
//
// sleep() suspends the calling coroutine for a number of uptime seconds. It is the
// one way timed waits are written, so that a manual clock can fire them: a test
// advances its clock and the pending sleeps end in time order, each seeing its own
// due time. It runs on a thread with an event loop (the main thread).
class Clock
{
public:
    virtual ~Clock() = default;

    virtual QDateTime now() const = 0; // UTC
    virtual double uptime() const = 0; // seconds

    // Ends after `seconds` of uptime; at once when seconds is not positive. Throws
    // CancellationError when the token is cancelled before or during the wait.
    virtual QCoro::Task<void> sleep(double seconds, CancellationToken token = {}) = 0;

    // The machine's clocks; sleeps are precise timers.
    static Clock& system();
};
