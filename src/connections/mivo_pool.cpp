/*
 * Keeps an ordered list of provider connections and picks those a request may use. The list, the
 * keys in memory, the health map and the set of remembered ids are separate and joined by
 * connection id, so a change to one often needs a change to the others. Preferences receive the
 * remembered connections without keys, while the keys go to the key store as one bundle. Changing
 * a remembered entry needs that bundle in memory first, since each write carries the whole of it.
 * Edits check first, write the bundle next and change the pool's own state last.
 */
#include "connections/mivo_pool.h"

#include "connections/local_only_session.h"
#include "model/errors.h"
#include "model/json_support.h"
#include "model/text.h"
#include "platform/preferences.h"

#include <QJsonArray>

using namespace Qt::StringLiterals;

namespace {

const QString connectionsKey = u"mivo.connections"_s;

const QString waitForSavedKeys = u"Wait for saved-key loading to finish."_s;
const QString alreadyConnected = u"This provider key is already connected."_s;

// The health of a connection restored without its key.
APIHealth keyNotLoaded()
{
    // Only the texts differ from a fresh record. What keeps such a connection out of chain() is
    // its missing key, not its health.
    return APIHealth{
        .state = u"Key not loaded"_s,
        .detail
        = u"Paste a key for this session, or choose Load saved keys. Opening Mivo does not access the keyring."_s,
    };
}

// A key as the pool keeps it: no white space or line break anywhere, after trimming.
bool isUsableKey(const QString& trimmedKey)
{
    return !trimmedKey.isEmpty() && !Text::containsWhiteSpaceOrLineBreak(trimmedKey);
}

} // namespace

MivoPool::MivoPool(bool persist, LocalOnlySession& session, Preferences& defaults, SavedKeysStore keyStore,
    const Clock& clock, ProviderBase providerBase, QObject* parent)
    : QObject(parent)
    , m_persist(persist)
    , m_session(session)
    , m_defaults(defaults)
    , m_keyStore(std::move(keyStore))
    , m_savedKeysStatus(this, u"Saved keys load only when you click Load saved keys."_s)
    , m_clock(clock)
    , m_providerBase(std::move(providerBase))
{
    // Without persist the pool starts empty, and saveConfiguration() writes nothing either.
    if (m_persist)
        restore();
}

MivoPool::~MivoPool() = default;

// Remembered connections come back without keys; a stored value that is not a list of
// connections leaves the pool empty, and stays until the next save replaces it.
void MivoPool::restore()
{
    const std::optional<QByteArray> stored = m_defaults.data(connectionsKey);
    if (!stored)
        return;
    // Gathered locally first, so that one bad entry, even the last, cannot leave a half-restored
    // pool.
    QList<APIAccount> restored;
    try {
        const QJsonArray list = Json::parseArray(*stored);
        for (const QJsonValue& entry : list)
            restored.append(APIAccount::fromJson(Json::asObject(entry, "connection"_L1)));
    } catch (const DecodingError&) {
        return;
    }
    // Keeps the front of the list, which holds the connections chain() would try first.
    if (restored.size() > maximumConnections)
        restored.resize(maximumConnections);
    m_accounts = restored;
    QHash<QUuid, APIHealth> health;
    for (const APIAccount& account : restored) {
        m_saved.insert(account.id);
        health.insert(account.id, keyNotLoaded());
    }
    m_health = health;
}

void MivoPool::saveConfiguration()
{
    if (!m_persist)
        return;
    QJsonArray remembered;
    for (const APIAccount& account : m_accounts.value()) {
        // Connections added for this session only are skipped. The array keeps list order, so the
        // order set by move() survives a restart.
        if (isRemembered(account.id))
            remembered.append(account.toJson());
    }
    m_defaults.setData(connectionsKey, Json::compact(remembered));
}

QString MivoPool::baseOf(APIProvider provider) const
{
    return m_providerBase ? m_providerBase(provider) : base(provider);
}

const APIAccount* MivoPool::account(const QUuid& id) const
{
    // The result points into the pool's list, so it must not be kept across a change to that list.
    for (const APIAccount& account : m_accounts.value()) {
        if (account.id == id)
            return &account;
    }
    return nullptr;
}

bool MivoPool::keyInUse(APIProvider provider, const QString& key, const QUuid& except) const
{
    for (const APIAccount& account : m_accounts.value()) {
        // A connection without a key yields an empty string here, which matches no usable key. The
        // except id lets useSessionKey() accept the same key again for its own connection.
        if (account.provider == provider && account.id != except && m_secrets.value(account.id) == key)
            return true;
    }
    return false;
}

APIHealth MivoPool::healthOf(const QUuid& id) const
{
    // An id without a record reads as "Not checked", neither blocked nor cooling down.
    return m_health->value(id, APIHealth());
}

void MivoPool::storeHealth(const QUuid& id, const APIHealth& health)
{
    m_health.modify([&](QHash<QUuid, APIHealth>& map) { map.insert(id, health); });
}

bool MivoPool::someRememberedMissingFrom(const SavedKeyMap& bundle) const
{
    for (const QUuid& id : m_saved) {
        if (!bundle.contains(id))
            return true;
    }
    return false;
}

int MivoPool::rememberedWithKeys() const
{
    int count = 0;
    for (const QUuid& id : m_saved)
        count += hasKey(id) ? 1 : 0;
    return count;
}

bool MivoPool::hasKey(const QUuid& id) const
{
    return m_secrets.contains(id);
}

bool MivoPool::hasConnections() const
{
    for (const APIAccount& account : m_accounts.value()) {
        if (account.enabled && hasKey(account.id))
            return true;
    }
    return false;
}

int MivoPool::savedKeyCount() const
{
    return int(m_saved.size());
}

bool MivoPool::canLoadSavedKeys() const
{
    // Stays true after a load while a remembered connection still lacks its key: with 3 remembered
    // and 2 keys in memory, 2 < 3 allows another load.
    return m_persist && !m_saved.isEmpty() && (!m_cachedSavedKeys || rememberedWithKeys() < m_saved.size())
        && !m_loadingSavedKeys;
}

bool MivoPool::canSaveLoadedKeys() const
{
    return m_persist && m_cachedSavedKeys && rememberedWithKeys() > 0 && !m_loadingSavedKeys;
}

int MivoPool::olderKeysRemaining() const
{
    int count = 0;
    for (const APIAccount& account : m_accounts.value()) {
        // Before the bundle is loaded this is false for all, so each remembered connection without
        // a key in memory counts.
        const bool inBundle = m_cachedSavedKeys && m_cachedSavedKeys->contains(account.id);
        if (isRemembered(account.id) && !inBundle && !hasKey(account.id))
            ++count;
    }
    return count;
}

QList<APIAccount> MivoPool::chain(bool fallback, const QDateTime& now) const
{
    QList<APIAccount> candidates;
    for (const APIAccount& account : m_accounts.value()) {
        if (account.enabled && hasKey(account.id))
            candidates.append(account);
    }
    // The cut comes before the health filter. With A blocked and B and C healthy, no fallback
    // gives an empty chain, not B, while fallback gives B, C.
    if (!fallback && candidates.size() > 1)
        candidates.resize(1);
    candidates.removeIf([&](const APIAccount& account) {
        const APIHealth health = healthOf(account.id);
        // A cool-down that ends exactly at now no longer excludes the connection.
        return health.blocked || (health.retryAt && *health.retryAt > now);
    });
    return candidates;
}

QList<APIAccount> MivoPool::chain(bool fallback) const
{
    return chain(fallback, m_clock.now());
}

void MivoPool::add(APIProvider provider, const QString& key, const QString& model, bool remember)
{
    if (m_loadingSavedKeys)
        throw KarvoError(waitForSavedKeys);
    const QString trimmedKey = Text::trimmed(key);
    const QString trimmedModel = Text::trimmed(model);
    // Disabled connections and those without a key count towards the limit too.
    if (m_accounts->size() >= maximumConnections)
        throw KarvoError(u"You can connect up to five API keys."_s);
    if (!isUsableKey(trimmedKey) || !permits(provider, trimmedModel))
        throw KarvoError(u"Enter a valid key and model. OpenRouter must use a free model."_s);
    if (keyInUse(provider, trimmedKey))
        throw KarvoError(alreadyConnected);
    const APIAccount added{.id = QUuid::createUuid(), .provider = provider, .model = trimmedModel};

    if (remember && m_persist) {
        // With ids remembered but no bundle in memory, the new bundle would hold only the new key
        // and lack the earlier ones.
        if (!m_saved.isEmpty() && !m_cachedSavedKeys)
            throw KarvoError(u"Click Load saved keys before changing remembered connections. This protects "
                             u"existing saved data."_s);
        SavedKeyMap bundle = m_cachedSavedKeys.value_or(SavedKeyMap());
        // The bundle may hold this key for a connection whose key is not in memory: two
        // equal keys of one provider in the bundle would make every later load fail.
        for (auto entry = bundle.cbegin(); entry != bundle.cend(); ++entry) {
            // An entry whose connection is no longer in the list has no provider to compare, so it
            // does not count as a duplicate.
            const APIAccount* other = account(entry.key());
            if (entry.value() == trimmedKey && other && other->provider == provider)
                throw KarvoError(alreadyConnected);
        }
        bundle.insert(added.id, trimmedKey);
        SavedKeyBundle::validate(bundle);
        // Members change only after this call, so a throw from validate() or write() leaves the
        // pool as it was.
        m_keyStore.write(bundle);
        m_cachedSavedKeys = bundle;
        m_saved.insert(added.id);
    }

    // The key goes in before the list entry, so the connection is never listed without it.
    m_secrets.insert(added.id, trimmedKey);
    m_accounts.modify([&](QList<APIAccount>& list) { list.append(added); });
    storeHealth(added.id, APIHealth());
    saveConfiguration();
}

void MivoPool::remove(const QUuid& id)
{
    if (m_testing->contains(id))
        throw KarvoError(u"Wait for the connection test to finish."_s);
    if (m_loadingSavedKeys)
        throw KarvoError(waitForSavedKeys);
    if (isRemembered(id)) {
        // The smaller bundle is built from the loaded one, so it must be in memory first.
        if (!m_cachedSavedKeys)
            throw KarvoError(u"Click Load saved keys before removing a remembered connection."_s);
        // Key storage is changed before the pool: if either call throws, the connection stays
        // listed and remembered.
        m_keyStore.deleteLegacy(id);
        if (m_cachedSavedKeys->contains(id)) {
            SavedKeyMap smaller = *m_cachedSavedKeys;
            smaller.remove(id);
            m_keyStore.write(smaller);
            m_cachedSavedKeys = smaller;
        }
    }

    if (account(id))
        m_accounts.modify([&](QList<APIAccount>& list) {
            list.removeIf([&](const APIAccount& account) { return account.id == id; });
        });
    m_secrets.remove(id);
    m_saved.remove(id);
    if (m_health->contains(id))
        m_health.modify([&](QHash<QUuid, APIHealth>& map) { map.remove(id); });
    // Worked out after m_saved has shrunk, so removing the last remembered connection absent from
    // the bundle clears the flag.
    m_needsLegacyImport = someRememberedMissingFrom(m_cachedSavedKeys.value_or(SavedKeyMap()));
    saveConfiguration();
}

void MivoPool::move(const QUuid& id, int offset)
{
    const QList<APIAccount>& list = m_accounts.value();
    qsizetype from = -1;
    for (qsizetype i = 0; i < list.size() && from < 0; ++i) {
        if (list[i].id == id)
            from = i;
    }
    if (from < 0)
        return;
    // A target outside the list is ignored: from 0 with offset -1 gives -1, and nothing is saved.
    const qsizetype to = from + offset;
    if (to < 0 || to >= list.size())
        return;
    // Swaps the two entries and does not shift those between: offset 2 on the first of A, B, C
    // gives C, B, A.
    m_accounts.modify([&](QList<APIAccount>& changed) { changed.swapItemsAt(from, to); });
    saveConfiguration();
}

void MivoPool::toggle(const QUuid& id)
{
    const QList<APIAccount>& list = m_accounts.value();
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (list[i].id == id) {
            // Key and health stay in place, so enabling the connection again needs no new key.
            m_accounts.modify([&](QList<APIAccount>& changed) { changed[i].enabled = !changed[i].enabled; });
            saveConfiguration();
            return;
        }
    }
}

void MivoPool::useSessionKey(const QString& key, const QUuid& id)
{
    if (m_loadingSavedKeys)
        throw KarvoError(waitForSavedKeys);
    const APIAccount* target = account(id);
    if (!target)
        throw KarvoError(u"Connection no longer exists."_s);
    const QString trimmedKey = Text::trimmed(key);
    if (!isUsableKey(trimmedKey))
        throw KarvoError(u"Paste a valid API key."_s);
    if (keyInUse(target->provider, trimmedKey, id))
        throw KarvoError(alreadyConnected);
    // Only the key in memory changes. The bundle and the stored list are untouched, so nothing is
    // saved here.
    m_secrets.insert(id, trimmedKey);
    // Replacing the whole record also clears blocked and retryAt, so chain() can offer the
    // connection again if it is enabled.
    storeHealth(id,
        APIHealth{
            .state = u"Ready to test"_s,
            .detail = u"Key loaded for this session. No request has been sent."_s,
        });
}
