// The saved-key flows: loading the bundle on request, importing older per-connection
// keys one at a time, and saving the loaded keys together. Each does its one keyring
// call on a worker thread, so that the main thread stays free while the keyring asks
// the user; everything else happens here on the main thread.

#include "connections/mivo_pool.h"

#include "model/background_threads.h"
#include "model/errors.h"

#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <type_traits>
#include <variant>

using namespace Qt::StringLiterals;

namespace {

// How a keyring call on a worker thread ended: its value, or its failure.
template <typename T> struct KeyringOutcome
{
    T value{};
    std::exception_ptr failure;
};

// Keyring calls may wait up to a minute on a prompt: they get a thread of their own,
// drained for a bounded time at exit, rather than one of Qt's global pool, which the
// application object waits for without a limit.
QThreadPool& keyringThreads()
{
    static QThreadPool& pool = BackgroundThreads::make(1);
    return pool;
}

// Runs one keyring call on a worker thread. Its failure comes back as it was thrown
// rather than wrapped in the QUnhandledException that QtConcurrent would make of it.
// The worker touches only what the call holds (a copy of the store, the bundle).
template <typename Call> auto onWorkerThread(Call call)
{
    using Result = std::invoke_result_t<Call>;
    using Value = std::conditional_t<std::is_void_v<Result>, std::monostate, Result>;
    return QtConcurrent::run(&keyringThreads(), [call = std::move(call)]() -> KeyringOutcome<Value> {
        try {
            if constexpr (std::is_void_v<Result>) {
                call();
                return {};
            } else {
                return {.value = call()};
            }
        } catch (...) {
            return {.failure = std::current_exception()};
        }
    });
}

// The sentence of a key store failure for the status line.
QString description(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const KarvoError& error) {
        return error.message();
    } catch (const DecodingError& error) {
        return error.message();
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    } catch (...) {
        return u"The keyring call failed. Nothing was changed."_s;
    }
}

const QString duplicateKeys
    = u"Saved keys contain a duplicate connection. Paste the correct session keys instead."_s;

// Whether two connections of one provider hold equal keys in the map.
template <typename KeyMap> bool holdsDuplicate(const QList<APIAccount>& accounts, const KeyMap& keys)
{
    for (const APIAccount& a : accounts) {
        if (!keys.contains(a.id))
            continue;
        for (const APIAccount& b : accounts) {
            if (b.id != a.id && b.provider == a.provider && keys.contains(b.id)
                && keys.value(b.id) == keys.value(a.id))
                return true;
        }
    }
    return false;
}

} // namespace

SavedKeyMap MivoPool::bundleWithRememberedKeys() const
{
    SavedKeyMap bundle = m_cachedSavedKeys.value_or(SavedKeyMap());
    for (const QUuid& id : m_saved) {
        if (hasKey(id))
            bundle.insert(id, m_secrets.value(id));
    }
    return bundle;
}

int MivoPool::installSavedKeys(const SavedKeyMap& bundle)
{
    SavedKeyBundle::validate(bundle);
    if (holdsDuplicate(m_accounts.value(), bundle))
        throw KarvoError(duplicateKeys);
    QHash<QUuid, QString> keys = m_secrets;
    QList<QUuid> installed;
    for (const APIAccount& account : m_accounts.value()) {
        if (isRemembered(account.id) && !keys.contains(account.id) && bundle.contains(account.id)) {
            keys.insert(account.id, bundle.value(account.id));
            installed.append(account.id);
        }
    }
    if (holdsDuplicate(m_accounts.value(), keys))
        throw KarvoError(duplicateKeys);

    m_secrets = keys;
    if (!installed.isEmpty())
        m_health.modify([&](QHash<QUuid, APIHealth>& health) {
            for (const QUuid& id : installed)
                health.insert(id,
                    APIHealth{
                        .state = u"Ready to test"_s,
                        .detail = u"Saved key loaded for this session. No provider request has been sent."_s,
                    });
        });
    m_needsLegacyImport = someRememberedMissingFrom(bundle);
    return rememberedWithKeys();
}

QCoro::Task<void> MivoPool::loadSavedKeys()
{
    if (!canLoadSavedKeys())
        co_return;
    m_loadingSavedKeys = true;
    m_savedKeysStatus = u"Waiting for keyring access…"_s;

    const QPointer<MivoPool> self(this);
    auto reading = onWorkerThread([store = m_keyStore] { return store.read(); });
    const KeyringOutcome<std::optional<SavedKeyMap>> read = co_await reading;
    if (!self)
        co_return;

    if (read.failure) {
        m_savedKeysStatus = description(read.failure);
    } else {
        // No bundle in the keyring is an empty one.
        const SavedKeyMap bundle = read.value.value_or(SavedKeyMap());
        try {
            const int loaded = installSavedKeys(bundle);
            m_cachedSavedKeys = bundle;
            if (m_needsLegacyImport)
                m_savedKeysStatus
                    = u"Loaded %1 of %2 saved connections. Older entries need a one-time import, "
                      u"or paste their keys and save them together."_s.arg(loaded)
                          .arg(savedKeyCount());
            else
                m_savedKeysStatus = u"All %1 saved keys are loaded for this session."_s.arg(loaded);
        } catch (const KarvoError& error) {
            m_savedKeysStatus = error.message();
        }
    }
    m_loadingSavedKeys = false;
}

QCoro::Task<void> MivoPool::importOlderSavedKeys()
{
    if (!m_persist || m_loadingSavedKeys || !m_needsLegacyImport || !m_cachedSavedKeys)
        co_return;
    std::optional<APIAccount> target;
    for (const APIAccount& account : m_accounts.value()) {
        if (isRemembered(account.id) && !m_cachedSavedKeys->contains(account.id) && !hasKey(account.id)) {
            target = account;
            break;
        }
    }
    if (!target)
        co_return;
    m_loadingSavedKeys = true;
    m_savedKeysStatus = u"Importing one older key for "_s + name(target->provider) + u"…"_s;

    const QPointer<MivoPool> self(this);
    auto reading = onWorkerThread([store = m_keyStore, id = target->id] { return store.readLegacy(id); });
    const KeyringOutcome<std::optional<QString>> read = co_await reading;
    if (!self)
        co_return;

    if (read.failure) {
        m_savedKeysStatus = description(read.failure);
    } else if (!read.value) {
        m_savedKeysStatus = u"This older key was not found. Paste it into its connection below."_s;
    } else {
        SavedKeyMap bundle = bundleWithRememberedKeys();
        bundle.insert(target->id, *read.value);
        try {
            const int available = installSavedKeys(bundle);
            // The cache is unchanged: the imported key is not in the keyring's bundle yet.
            m_needsLegacyImport = someRememberedMissingFrom(*m_cachedSavedKeys);
            if (olderKeysRemaining() > 0)
                m_savedKeysStatus
                    = u"%1 of %2 keys available. Click Import one older key for the next entry, or "
                      u"paste it below. Nothing has been saved yet."_s.arg(available)
                          .arg(savedKeyCount());
            else
                m_savedKeysStatus
                    = u"All saved keys are available in memory. Click Save loaded keys together "
                      u"once to finish the upgrade."_s;
        } catch (const KarvoError& error) {
            m_savedKeysStatus = error.message();
        }
    }
    m_loadingSavedKeys = false;
}

QCoro::Task<void> MivoPool::saveLoadedKeysTogether()
{
    if (!m_persist || m_loadingSavedKeys || m_saved.isEmpty())
        co_return;
    if (rememberedWithKeys() == 0) {
        m_savedKeysStatus = u"Load or paste a key into a remembered connection first."_s;
        co_return;
    }
    if (!m_cachedSavedKeys) {
        m_savedKeysStatus = u"Click Load saved keys first so existing saved data is preserved."_s;
        co_return;
    }
    // A pasted session key of a remembered connection replaces its saved key.
    const SavedKeyMap bundle = bundleWithRememberedKeys();
    m_loadingSavedKeys = true;
    m_savedKeysStatus = u"Saving loaded keys together in the keyring…"_s;
    try {
        SavedKeyBundle::validate(bundle);
    } catch (const KarvoError& error) {
        m_savedKeysStatus = error.message();
        m_loadingSavedKeys = false;
        co_return;
    }

    const QPointer<MivoPool> self(this);
    auto writing = onWorkerThread([store = m_keyStore, bundle] { store.write(bundle); });
    const KeyringOutcome<std::monostate> written = co_await writing;
    if (!self)
        co_return;

    if (written.failure) {
        m_savedKeysStatus = description(written.failure);
    } else {
        m_cachedSavedKeys = bundle;
        m_needsLegacyImport = someRememberedMissingFrom(bundle);
        m_savedKeysStatus = m_needsLegacyImport
            ? u"Loaded keys saved together. Some older connections still need their keys."_s
            : u"All saved keys now share one keyring entry."_s;
    }
    m_loadingSavedKeys = false;
}
