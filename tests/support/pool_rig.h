#pragma once

#include "connections/local_only_session.h"
#include "connections/mivo_pool.h"
#include "support/fake_provider.h"
#include "support/in_memory_preferences.h"
#include "support/manual_clock.h"
#include "support/scripted_key_store.h"

#include <QByteArray>
#include <QList>

#include <memory>

// What a pool needs, all fakes: the preferences and key store it is given, a manual
// clock, and a fake provider that every provider's base points at
// ("http://127.0.0.1:<port>/<provider>/").
struct PoolRig
{
    InMemoryPreferences preferences;
    ScriptedKeyStore keys;
    ManualClock clock;
    FakeProvider provider;
    std::unique_ptr<LocalOnlySession> session = LocalOnlySession::make();

    std::unique_ptr<MivoPool> make(bool persist = true);

    // A remembered list as the pool stores it.
    static QByteArray storedList(const QList<APIAccount>& accounts);
    // The stored "mivo.connections", or absent.
    std::optional<QByteArray> stored() const;
};

// A pool without persistence on its own rig, for connections added with the key "k".
struct SessionPool
{
    PoolRig rig;
    std::unique_ptr<MivoPool> pool = rig.make(false);

    APIAccount connect(APIProvider provider = APIProvider::groq, const QString& model = QStringLiteral("m"));
    APIHealth health(const QUuid& id) const { return pool->health()->value(id); }
};
