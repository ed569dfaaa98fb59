/*
 * Keeps the times by which the watchdog judges an answer attempt. The lock guards the last text
 * time and the active flag; the start time never changes, so it is read freely.
 */
#include "connections/response_deadline.h"

using namespace Qt::StringLiterals;

ResponseProgress::ResponseProgress(const Clock& clock)
    : m_clock(clock)
    , m_started(clock.uptime())
{
}

void ResponseProgress::textReceived()
{
    const double now = m_clock.uptime();
    const std::lock_guard lock(m_lock);
    // Text arriving after stop() leaves the last time as it was.
    if (m_active)
        m_lastText = now;
}

bool ResponseProgress::isActive() const
{
    const std::lock_guard lock(m_lock);
    return m_active;
}

void ResponseProgress::stop()
{
    const std::lock_guard lock(m_lock);
    m_active = false;
}

bool ResponseProgress::expired(double first, double stall, double total) const
{
    const double now = m_clock.uptime();
    const std::lock_guard lock(m_lock);
    if (now - m_started >= total)
        return true;
    // With limits 3, 3 and 30, text every 2 seconds passes both waits, yet the attempt expires at
    // 30.
    if (!m_lastText)
        return now - m_started >= first;
    return now - *m_lastText >= stall;
}

QString ResponseDeadline::tooSlowMessage()
{
    return u"The connection was too slow. Trying the next API connection."_s;
}
