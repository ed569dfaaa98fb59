#pragma once

#include "connections/clock.h"
#include "connections/wakeup.h"

#include <QDateTime>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

// A clock that moves only when the test says so. advance() moves the wall clock and
// the uptime together and ends, in due order, every sleep that falls due on the way:
// each sleeper resumes (inside advance()) with the clock standing at its own due time,
// so a loop of short sleeps sees every beat. setNow() steps the wall clock alone, as
// the user or a time server would; the uptime does not notice.
//
// now() and uptime() may be read from any thread; sleep(), advance() and setNow() run
// on the test's thread.
class ManualClock final : public Clock
{
public:
    explicit ManualClock(QDateTime start = QDateTime(QDate(2026, 3, 2), QTime(9, 0), Qt::UTC));

    QDateTime now() const override;
    double uptime() const override;
    QCoro::Task<void> sleep(double seconds, CancellationToken token = {}) override;

    void advance(double seconds);
    void setNow(QDateTime now);

    // Sleeps that have not ended yet.
    int pendingSleeps() const { return int(m_sleepers.size()); }

private:
    struct Sleeper
    {
        qint64 due;    // uptime nanoseconds
        quint64 order; // registration order, for sleeps due at the same instant
        std::shared_ptr<Wakeup> wakeup;
    };

    void moveTo(qint64 nanoseconds);

    // Whole nanoseconds, so that a sum of beats lands exactly on its limit.
    std::atomic<qint64> m_uptime;
    mutable std::mutex m_wallLock;
    QDateTime m_wall;
    std::vector<Sleeper> m_sleepers;
    quint64 m_nextOrder = 0;
};
