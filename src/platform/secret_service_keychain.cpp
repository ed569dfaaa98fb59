#include "platform/secret_service_keychain.h"

#include "platform/libsecret.h"
#include "platform/time_limited_call.h"

#include <atomic>
#include <memory>
#include <variant>
#include <vector>

namespace {

// Items this program adds carry the schema's name as well; lookups go by service and
// account alone, as generic-password lookups do.
const SecretSchema kSchema = {
    "app.mivo.interview.GenericPassword",
    SECRET_SCHEMA_NONE,
    {
        {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
    },
};

// How long cancelled work may take to wind down (a dismissed prompt reports back)
// before the caller stops waiting for it.
constexpr std::chrono::milliseconds kGrace{std::chrono::seconds(2)};

struct ObjectUnref
{
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T> using Ref = std::unique_ptr<T, ObjectUnref>;

struct ValueUnref
{
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using Value = std::unique_ptr<SecretValue, ValueUnref>;

struct TableUnref
{
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using Attributes = std::unique_ptr<GHashTable, TableUnref>;

// Takes a GError and reports whether there was one. The messages are not shown: the
// callers turn statuses into sentences of their own.
class Error
{
public:
    Error() = default;
    Error(const Error&) = delete;
    Error& operator=(const Error&) = delete;
    ~Error()
    {
        if (m_error)
            g_error_free(m_error);
    }
    GError** out() { return &m_error; }
    explicit operator bool() const { return m_error != nullptr; }

private:
    GError* m_error = nullptr;
};

Attributes attributes(const QByteArray& service, const QByteArray& account)
{
    GHashTable* table = g_hash_table_new_full(g_str_hash, g_str_equal, nullptr, g_free);
    g_hash_table_insert(table, const_cast<char*>("service"), g_strndup(service.constData(), service.size()));
    g_hash_table_insert(table, const_cast<char*>("account"), g_strndup(account.constData(), account.size()));
    return Attributes(table);
}

Value secretValue(const QByteArray& bytes)
{
    return Value(secret_value_new(bytes.constData(), bytes.size(), "text/plain"));
}

// One keyring call, run on its own thread with a connection of its own.
class Call
{
public:
    using Items = std::vector<Ref<SecretItem>>;

    Call(GCancellable* cancellable, std::atomic<bool>& prompting)
        : m_cancellable(cancellable)
        , m_prompting(prompting)
    {
    }

    GCancellable* cancellable() const { return m_cancellable; }
    SecretService* service() const { return m_service.get(); }

    bool connect()
    {
        Error error;
        m_service.reset(secret_service_open_sync(
            SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, m_cancellable, error.out()));
        return m_service && !error;
    }

    // The items of this service and account, every one unlocked; otherwise the status
    // that ends the call.
    std::variant<Items, KeychainStatus> openItems(const QByteArray& service, const QByteArray& account)
    {
        if (!connect())
            return KeychainStatus::other;
        std::optional<Items> items = search(service, account);
        if (!items)
            return KeychainStatus::other;
        if (items->empty()) {
            // Some keyrings hide the items of a locked collection: only an open default
            // collection shows that nothing is there.
            const Opening opening = openDefaultCollection();
            if (opening == Opening::failed)
                return KeychainStatus::other;
            if (opening == Opening::stayedLocked)
                return KeychainStatus::userCancelled;
            if (opening == Opening::unlockedNow && !(items = search(service, account)))
                return KeychainStatus::other;
            if (items->empty())
                return KeychainStatus::notFound;
        }
        std::vector<gpointer> locked;
        for (const Ref<SecretItem>& item : *items) {
            if (secret_item_get_locked(item.get()))
                locked.push_back(item.get());
        }
        if (locked.empty())
            return std::move(*items);
        unlock(locked);
        // Fresh proxies tell whether the unlock took; the old ones keep their state.
        items = search(service, account);
        if (!items)
            return KeychainStatus::other;
        if (items->empty())
            return KeychainStatus::notFound;
        for (const Ref<SecretItem>& item : *items) {
            if (secret_item_get_locked(item.get()))
                return KeychainStatus::userCancelled;
        }
        return std::move(*items);
    }

    enum class Opening { open, unlockedNow, stayedLocked, failed };

    // Unlocks the default collection when it is locked. A keyring without a default
    // collection counts as open: adding to it creates one.
    Opening openDefaultCollection()
    {
        std::optional<Ref<SecretCollection>> collection = defaultCollection();
        if (!collection)
            return Opening::failed;
        if (!*collection || !secret_collection_get_locked(collection->get()))
            return Opening::open;
        unlock({collection->get()});
        collection = defaultCollection();
        if (!collection)
            return Opening::failed;
        if (!*collection)
            return Opening::open;
        return secret_collection_get_locked(collection->get()) ? Opening::stayedLocked : Opening::unlockedNow;
    }

private:
    std::optional<Items> search(const QByteArray& service, const QByteArray& account)
    {
        Error error;
        GList* found = secret_service_search_sync(m_service.get(), nullptr,
            attributes(service, account).get(), SECRET_SEARCH_ALL, m_cancellable, error.out());
        Items items;
        for (GList* node = found; node; node = node->next)
            items.emplace_back(SECRET_ITEM(node->data));
        g_list_free(found);
        if (error)
            return std::nullopt;
        return items;
    }

    // The default collection, a null one when the keyring has none, absent on failure.
    std::optional<Ref<SecretCollection>> defaultCollection()
    {
        Error error;
        Ref<SecretCollection> collection(secret_collection_for_alias_sync(
            m_service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, m_cancellable, error.out()));
        if (error)
            return std::nullopt;
        return collection;
    }

    // Asks the keyring to unlock, which may show its prompt. Whether it took is read
    // afresh by the caller.
    void unlock(const std::vector<gpointer>& objects)
    {
        GList* list = nullptr;
        for (gpointer object : objects)
            list = g_list_prepend(list, object);
        GList* unlocked = nullptr;
        Error error;
        m_prompting = true;
        secret_service_unlock_sync(m_service.get(), list, m_cancellable, &unlocked, error.out());
        m_prompting = false;
        g_list_free_full(unlocked, g_object_unref);
        g_list_free(list);
    }

    GCancellable* m_cancellable;
    std::atomic<bool>& m_prompting;
    Ref<SecretService> m_service;
};

// Runs body on a thread of its own under the time limit. Work that overruns it while
// an unlock prompt is open ends as userCancelled (the keyring stayed locked), any other
// overrun as other.
template <typename Result>
Result timeLimited(std::chrono::milliseconds limit, std::function<Result(Call&)> body)
{
    const std::shared_ptr<GCancellable> cancellable(g_cancellable_new(), ObjectUnref());
    const auto prompting = std::make_shared<std::atomic<bool>>(false);
    std::optional<Result> result = callWithTimeLimit<Result>(
        [cancellable, prompting, body = std::move(body)] {
            Call call(cancellable.get(), *prompting);
            return body(call);
        },
        [cancellable] { g_cancellable_cancel(cancellable.get()); }, limit, kGrace);
    if (result)
        return *result;
    return Result{*prompting ? KeychainStatus::userCancelled : KeychainStatus::other};
}

} // namespace

SecretServiceKeychain::SecretServiceKeychain(std::chrono::milliseconds timeLimit)
    : m_timeLimit(timeLimit)
{
}

KeychainRead SecretServiceKeychain::read(const QString& service, const QString& account)
{
    return timeLimited<KeychainRead>(
        m_timeLimit, [service = service.toUtf8(), account = account.toUtf8()](Call& call) -> KeychainRead {
            std::variant<Call::Items, KeychainStatus> items = call.openItems(service, account);
            if (const KeychainStatus* status = std::get_if<KeychainStatus>(&items))
                return {*status};
            SecretItem* item = std::get<Call::Items>(items).front().get();
            Error error;
            if (!secret_item_load_secret_sync(item, call.cancellable(), error.out()) || error)
                return {KeychainStatus::other};
            const Value value(secret_item_get_secret(item));
            if (!value)
                return {KeychainStatus::success, std::nullopt};
            gsize length = 0;
            const gchar* data = secret_value_get(value.get(), &length);
            return {KeychainStatus::success, QByteArray(data, qsizetype(length))};
        });
}

KeychainStatus SecretServiceKeychain::update(
    const QString& service, const QString& account, const QByteArray& value)
{
    return timeLimited<KeychainStatus>(m_timeLimit,
        [service = service.toUtf8(), account = account.toUtf8(), value](Call& call) -> KeychainStatus {
            std::variant<Call::Items, KeychainStatus> items = call.openItems(service, account);
            if (const KeychainStatus* status = std::get_if<KeychainStatus>(&items))
                return *status;
            const Value secret = secretValue(value);
            for (const Ref<SecretItem>& item : std::get<Call::Items>(items)) {
                Error error;
                if (!secret_item_set_secret_sync(item.get(), secret.get(), call.cancellable(), error.out()))
                    return KeychainStatus::other;
            }
            return KeychainStatus::success;
        });
}

KeychainStatus SecretServiceKeychain::add(
    const QString& service, const QString& account, const QByteArray& value, const QString& label)
{
    return timeLimited<KeychainStatus>(m_timeLimit,
        [service = service.toUtf8(), account = account.toUtf8(), value, label = label.toUtf8()](
            Call& call) -> KeychainStatus {
            if (!call.connect())
                return KeychainStatus::other;
            switch (call.openDefaultCollection()) {
            case Call::Opening::failed:
                return KeychainStatus::other;
            case Call::Opening::stayedLocked:
                return KeychainStatus::userCancelled;
            case Call::Opening::open:
            case Call::Opening::unlockedNow:
                break;
            }
            Error error;
            const bool stored = secret_service_store_sync(call.service(), &kSchema,
                attributes(service, account).get(), SECRET_COLLECTION_DEFAULT, label.constData(),
                secretValue(value).get(), call.cancellable(), error.out());
            return stored && !error ? KeychainStatus::success : KeychainStatus::other;
        });
}

KeychainStatus SecretServiceKeychain::remove(const QString& service, const QString& account)
{
    return timeLimited<KeychainStatus>(
        m_timeLimit, [service = service.toUtf8(), account = account.toUtf8()](Call& call) -> KeychainStatus {
            std::variant<Call::Items, KeychainStatus> items = call.openItems(service, account);
            if (const KeychainStatus* status = std::get_if<KeychainStatus>(&items))
                return *status;
            for (const Ref<SecretItem>& item : std::get<Call::Items>(items)) {
                Error error;
                if (!secret_item_delete_sync(item.get(), call.cancellable(), error.out()))
                    return KeychainStatus::other;
            }
            return KeychainStatus::success;
        });
}
