#pragma once

#include "connections/api_provider.h"
#include "connections/clock.h"
#include "connections/connection_records.h"
#include "connections/http_messages.h"
#include "connections/saved_keys_store.h"
#include "model/published.h"

#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>

#include <exception>
#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

class LocalOnlySession;
class Preferences;

// The program's one connection pool: up to five provider connections in backup order,
// their keys in memory for this run, their health, and which of them are remembered
// across runs. Remembered connections are stored without keys in the preference
// "mivo.connections"; their keys live in the keyring bundle, which is read only when
// the user asks for it. Creating the pool never touches the keyring.
//
// Edits throw KarvoError with the refusal's sentence (or the key store's error
// unchanged) and change nothing then. The connection test and the saved-key flows
// never throw: they report through the connection's health and savedKeysStatus.
//
// Lives on the main thread; every observable field announces itself through
// willChange() before it changes.
class MivoPool : public QObject
{
    Q_OBJECT

public:
    static constexpr int maximumConnections = 5;
    // Whole bodies of the connection test and the credit query stop here.
    static constexpr qint64 maximumBodyBytes = 2'000'000;

    // Where each provider's API lives: the catalogue's base by default. Request paths
    // are appended to it as text.
    using ProviderBase = std::function<QString(APIProvider)>;

    // With persist, restores the remembered connections from defaults, without keys.
    // session, defaults and clock must outlive the pool.
    MivoPool(bool persist, LocalOnlySession& session, Preferences& defaults,
        SavedKeysStore keyStore = SavedKeysStore::live(), const Clock& clock = Clock::system(),
        ProviderBase providerBase = {}, QObject* parent = nullptr);
    ~MivoPool() override;

    // Observable state.
    const Published<QList<APIAccount>>& accounts() const { return m_accounts; }
    const Published<QHash<QUuid, APIHealth>>& health() const { return m_health; }
    const Published<QSet<QUuid>>& testing() const { return m_testing; }
    const Published<bool>& loadingSavedKeys() const { return m_loadingSavedKeys; }
    const Published<QString>& savedKeysStatus() const { return m_savedKeysStatus; }
    const Published<bool>& needsLegacyImport() const { return m_needsLegacyImport; }

    bool persist() const { return m_persist; }

    // Queries.
    bool hasKey(const QUuid& id) const;
    // Some connection is enabled and has a key in memory.
    bool hasConnections() const;
    // The number of remembered connections.
    int savedKeyCount() const;
    bool canLoadSavedKeys() const;
    bool canSaveLoadedKeys() const;
    int olderKeysRemaining() const;
    // The connections a request may use, in the order to try them: usable ones (enabled,
    // with a key) that are not blocked and not cooling down at `now`. Without fallback
    // only the first usable connection is considered, even when it is not eligible.
    QList<APIAccount> chain(bool fallback, const QDateTime& now) const;
    QList<APIAccount> chain(bool fallback) const;

    // Edits.
    void add(APIProvider provider, const QString& key, const QString& model, bool remember);
    void remove(const QUuid& id);
    // -1 is earlier in the backup order, +1 later.
    void move(const QUuid& id, int offset);
    void toggle(const QUuid& id);
    void useSessionKey(const QString& key, const QUuid& id);

    // One provider attempt: build the request, record the response head when it
    // arrives (throws the ProviderFailure of a failing status after writing the
    // health), then complete() or failed().
    HttpRequest request(const APIAccount& account, const QString& path = QStringLiteral("chat/completions"),
        const std::optional<QJsonObject>& payload = std::nullopt) const;
    void record(const HttpHead& response, const QUuid& id, const QDateTime& started);
    void complete(const QUuid& id);
    // A cancellation writes nothing, a ProviderFailure counts only after a successful
    // head; any other error interrupts the connection for 30 s. A null error is ignored.
    void failed(const QUuid& id, const std::exception_ptr& error);

    // Tests one connection with a small chat request; for OpenRouter a success also
    // reads the key's credit into the quota line.
    QCoro::Task<void> test(QUuid id);

    // The saved-key flows; each does its keyring call off the main thread, and blocks
    // the other flows and the key edits while it runs.
    QCoro::Task<void> loadSavedKeys();
    QCoro::Task<void> importOlderSavedKeys();
    QCoro::Task<void> saveLoadedKeysTogether();

signals:
    // Before any observable field changes.
    void willChange();

private:
    QString baseOf(APIProvider provider) const;
    const APIAccount* account(const QUuid& id) const;
    bool isRemembered(const QUuid& id) const { return m_saved.contains(id); }
    // Some other connection of the provider holds exactly this key in memory.
    bool keyInUse(APIProvider provider, const QString& key, const QUuid& except = {}) const;
    void saveConfiguration();
    void restore();
    void storeHealth(const QUuid& id, const APIHealth& health);
    APIHealth healthOf(const QUuid& id) const;
    bool someRememberedMissingFrom(const SavedKeyMap& bundle) const;
    int rememberedWithKeys() const;
    SavedKeyMap bundleWithRememberedKeys() const;
    int installSavedKeys(const SavedKeyMap& bundle);
    QCoro::Task<void> refreshOpenRouterQuota(APIAccount account);

    Published<QList<APIAccount>> m_accounts{this};
    Published<QHash<QUuid, APIHealth>> m_health{this};
    Published<QSet<QUuid>> m_testing{this};
    QHash<QUuid, QString> m_secrets;
    QSet<QUuid> m_saved;
    const bool m_persist;
    LocalOnlySession& m_session;
    Preferences& m_defaults;
    const SavedKeysStore m_keyStore;
    std::optional<SavedKeyMap> m_cachedSavedKeys;
    Published<bool> m_loadingSavedKeys{this, false};
    Published<QString> m_savedKeysStatus;
    Published<bool> m_needsLegacyImport{this, false};

    const Clock& m_clock;
    const ProviderBase m_providerBase;
};
