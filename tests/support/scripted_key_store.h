#pragma once

#include "connections/saved_keys_store.h"

#include <QList>
#include <QMap>

#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>

// A key store whose keyring is a map in memory, with scripted failures, a log of the
// calls and of the thread each ran on, and a gate that holds calls until the test lets
// them go (only for calls off the test's thread: holding the main thread would hang).
class ScriptedKeyStore
{
public:
    enum class Call { read, write, readLegacy, deleteLegacy };
    struct Entry
    {
        Call call;
        bool onMainThread;
    };

    // Build it before the store's first use; read it after the calls have ended.
    std::optional<SavedKeyMap> bundle;
    QMap<QUuid, QString> legacy;
    std::exception_ptr readFailure;
    std::exception_ptr writeFailure;
    std::exception_ptr readLegacyFailure;
    std::exception_ptr deleteLegacyFailure;

    // Lets a held call go, so that a test that ends early does not hang.
    ~ScriptedKeyStore() { release(); }

    // The store's callbacks; this object must outlive them.
    SavedKeysStore store();

    QList<Entry> calls() const;
    int count(Call call) const;

    // Calls wait at their start while the gate is held.
    void hold();
    void release();
    // Whether a call is waiting at the gate.
    bool waiting() const;

private:
    void enter(Call call);

    mutable std::mutex m_lock;
    std::condition_variable m_opened;
    QList<Entry> m_calls;
    bool m_held = false;
    int m_waiting = 0;
};
