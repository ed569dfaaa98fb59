/*
 * Creates thread pools and records each one, so that drain() can wait for them all. The pools are
 * never deleted here, so the references handed out stay valid.
 */
#include "model/background_threads.h"

#include <QDeadlineTimer>
#include <QList>

#include <mutex>

namespace BackgroundThreads {

namespace {

std::mutex& registryLock()
{
    static std::mutex lock;
    return lock;
}

QList<QThreadPool*>& registry()
{
    static QList<QThreadPool*> pools;
    return pools;
}

} // namespace

QThreadPool& make(int maximumThreads, QThread::Priority priority)
{
    auto* pool = new QThreadPool;
    pool->setMaxThreadCount(maximumThreads);
    pool->setThreadPriority(priority);
    const std::lock_guard lock(registryLock());
    registry().append(pool);
    return *pool;
}

bool drain(int milliseconds)
{
    // Waiting happens on a copy, so make() is not blocked by the lock meanwhile.
    QList<QThreadPool*> pools;
    {
        const std::lock_guard lock(registryLock());
        pools = registry();
    }
    const QDeadlineTimer deadline(milliseconds);
    bool ended = true;
    // All pools share one deadline: of 1000 ms, a first pool taking 700 leaves about 300. The wait
    // stands before "&& ended" so that later pools are still waited for after one fails.
    for (QThreadPool* pool : pools)
        ended = pool->waitForDone(int(std::max<qint64>(deadline.remainingTime(), 0))) && ended;
    return ended;
}

} // namespace BackgroundThreads
