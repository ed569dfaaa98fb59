/*
 * Provides a key store whose calls are recorded, can be made to fail, and can be held up. Each
 * call passes through enter(), which logs it and may block it, then takes the lock again to throw
 * the scripted exception or use the data. hold(), release() and waiting() steer calls made off the
 * main thread.
 */
#include "support/scripted_key_store.h"

#include <QCoreApplication>
#include <QThread>

SavedKeysStore ScriptedKeyStore::store()
{
    return SavedKeysStore{
        .read =
            [this] {
                // The failure and the bundle are looked at after any hold, so their state
                // following release() is what counts.
                enter(Call::read);
                const std::lock_guard lock(m_lock);
                if (readFailure)
                    std::rethrow_exception(readFailure);
                return bundle;
            },
        .write =
            [this](const SavedKeyMap& keys) {
                enter(Call::write);
                const std::lock_guard lock(m_lock);
                if (writeFailure)
                    std::rethrow_exception(writeFailure);
                bundle = keys;
            },
        .readLegacy = [this](const QUuid& id) -> std::optional<QString> {
            enter(Call::readLegacy);
            const std::lock_guard lock(m_lock);
            if (readLegacyFailure)
                std::rethrow_exception(readLegacyFailure);
            const auto found = legacy.constFind(id);
            return found == legacy.cend() ? std::nullopt : std::optional(*found);
        },
        .deleteLegacy =
            [this](const QUuid& id) {
                enter(Call::deleteLegacy);
                const std::lock_guard lock(m_lock);
                if (deleteLegacyFailure)
                    std::rethrow_exception(deleteLegacyFailure);
                legacy.remove(id);
            },
    };
}

void ScriptedKeyStore::enter(Call call)
{
    const bool onMainThread = QThread::currentThread() == QCoreApplication::instance()->thread();
    std::unique_lock lock(m_lock);
    m_calls.append({call, onMainThread});
    // Logged but not held: a test running on the main thread could not call release() while
    // blocked here.
    if (onMainThread)
        return;
    ++m_waiting;
    // The wait gives up the lock while blocked, so waiting() can see the raised count and
    // release() can clear the flag. The predicate sends a thread back to sleep if it wakes while
    // the store is still held.
    m_opened.wait(lock, [this] { return !m_held; });
    --m_waiting;
}

QList<ScriptedKeyStore::Entry> ScriptedKeyStore::calls() const
{
    const std::lock_guard lock(m_lock);
    return m_calls;
}

int ScriptedKeyStore::count(Call call) const
{
    const std::lock_guard lock(m_lock);
    int n = 0;
    for (const Entry& entry : m_calls)
        n += entry.call == call ? 1 : 0;
    return n;
}

void ScriptedKeyStore::hold()
{
    const std::lock_guard lock(m_lock);
    m_held = true;
}

void ScriptedKeyStore::release()
{
    {
        const std::lock_guard lock(m_lock);
        m_held = false;
    }
    // Several calls may be parked, so all are woken, after the lock is free for them to take.
    m_opened.notify_all();
}

bool ScriptedKeyStore::waiting() const
{
    const std::lock_guard lock(m_lock);
    return m_waiting > 0;
}
