/*
 * Simulates time for code that sleeps: sleep() lists a due time and suspends, and advance() walks
 * from one due time to the next, waking sleepers on the way. Uptime is the reference for due
 * times; the wall clock follows its steps but can also be set apart.
 */
#include "support/manual_clock.h"

#include <QObject>

#include <algorithm>
#include <cmath>
#include <tuple>

namespace {

constexpr qint64 nanosecondsPerSecond = 1'000'000'000;

// Zero, negative and NaN all fail the comparison and give 0; 0.25 gives 250'000'000.
qint64 toNanoseconds(double seconds)
{
    return seconds > 0 ? qint64(std::llround(seconds * double(nanosecondsPerSecond))) : 0;
}

} // namespace

ManualClock::ManualClock(QDateTime start)
    // A whole number of seconds, as the machine's uptime would be after a while.
    : m_uptime(1000 * nanosecondsPerSecond)
    , m_wall(std::move(start))
{
}

QDateTime ManualClock::now() const
{
    const std::lock_guard lock(m_wallLock);
    return m_wall;
}

double ManualClock::uptime() const
{
    return double(m_uptime.load()) / double(nanosecondsPerSecond);
}

void ManualClock::setNow(QDateTime now)
{
    const std::lock_guard lock(m_wallLock);
    m_wall = std::move(now);
}

void ManualClock::moveTo(qint64 nanoseconds)
{
    // A target already passed, for example by a nested advance(), must not turn the clock back.
    const qint64 step = nanoseconds - m_uptime.load();
    if (step <= 0)
        return;
    {
        const std::lock_guard lock(m_wallLock);
        m_wall = m_wall.addMSecs(step / 1'000'000);
    }
    m_uptime.store(nanoseconds);
}

void ManualClock::advance(double seconds)
{
    const qint64 target = m_uptime.load() + toNanoseconds(seconds);
    for (;;) {
        // Sleepers resumed here may start new sleeps: look again each time.
        const auto next
            = std::min_element(m_sleepers.begin(), m_sleepers.end(), [](const Sleeper& a, const Sleeper& b) {
                  return std::tie(a.due, a.order) < std::tie(b.due, b.order);
              });
        if (next == m_sleepers.end() || next->due > target)
            break;
        // Kept and delisted before waking, since the resumed coroutine may add or erase sleepers
        // and invalidate the iterator.
        const std::shared_ptr<Wakeup> wakeup = next->wakeup;
        moveTo(next->due);
        m_sleepers.erase(next);
        wakeup->wake();
    }
    moveTo(target);
}

QCoro::Task<void> ManualClock::sleep(double seconds, CancellationToken token)
{
    token.throwIfCancelled();
    const qint64 duration = toNanoseconds(seconds);
    if (duration == 0)
        co_return;
    auto wakeup = std::make_shared<Wakeup>();
    m_sleepers.push_back({.due = m_uptime.load() + duration, .order = m_nextOrder++, .wakeup = wakeup});
    QObject link;
    token.onCancel(&link, [wakeup] { wakeup->wake(); });
    co_await wakeup->wait();
    // A cancelled sleeper is still listed.
    std::erase_if(m_sleepers, [&](const Sleeper& s) { return s.wakeup == wakeup; });
    // The wait ends alike for a due sleep and a cancelled one; this check tells them apart.
    token.throwIfCancelled();
}
