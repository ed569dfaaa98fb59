#pragma once

#include "connections/clock.h"
#include "connections/mivo_pool.h"

#include <QDateTime>

#include <memory>

class Preferences;

namespace Fuzz {

// A clock that stands still: record() and the pool's other rules read the same now.
class StillClock final : public Clock
{
public:
    explicit StillClock(QDateTime now)
        : m_now(std::move(now))
    {
    }

    QDateTime now() const override { return m_now; }
    double uptime() const override { return 0; }
    // Nothing a target runs waits; a wait would be a fault of the target.
    QCoro::Task<void> sleep(double seconds, CancellationToken token) override;

private:
    QDateTime m_now;
};

// A pool on the given preferences and clock, with one shared session that sends
// nothing, and a key store that stops the run with a crash report when the pool
// touches the keyring at all.
std::unique_ptr<MivoPool> pool(bool persist, Preferences& defaults, const Clock& clock = Clock::system());

} // namespace Fuzz
