/*
 * Runs ProviderSecrets on a SecretServiceKeychain against a live keyring and checks the outcome
 * through a second, direct libsecret connection. SetUp needs the password variable, connects,
 * unlocks the default collection and removes any saved bundle, so each test starts without one.
 * Tests save through the keychain and look with stored(), or plant an item with libsecret and read
 * it through the keychain. The locked case closes the collection in the middle of the test, and
 * both the test and TearDown open it again, since the keyring is shared by all the tests.
 */
#include "connections/provider_secrets.h"
#include "model/uuid_text.h"
#include "platform/libsecret.h"
#include "platform/secret_service_keychain.h"

#include "support/karvo_message.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Set by scripts/lib/with-services, which runs a keyring of its own for the tests.
const char* keyringPassword()
{
    // Null when the variable is not set, which makes SetUp fail before it touches a keyring.
    return std::getenv("MIVO_TEST_KEYRING_PASSWORD");
}

// Plain copies of what an item held, so they stay valid after the libsecret objects are released.
struct StoredItem
{
    QString path;
    QString label;
    QString schema;
    QByteArray value;
};

// Builds the attributes that identify an item. The keys are literals and are never freed. The
// values are copies that the table frees, because the UTF-8 bytes they come from are gone once the
// statement ends. The caller must unref the table.
GHashTable* lookup(const QString& account)
{
    GHashTable* table = g_hash_table_new_full(g_str_hash, g_str_equal, nullptr, g_free);
    g_hash_table_insert(table, const_cast<char*>("service"), g_strdup(ProviderSecrets::service.toUtf8()));
    g_hash_table_insert(table, const_cast<char*>("account"), g_strdup(account.toUtf8()));
    return table;
}

// Takes over a string that libsecret allocated and frees it after copying. Null becomes an empty
// string.
QString takeString(gchar* text)
{
    const QString string = QString::fromUtf8(text ? text : "");
    g_free(text);
    return string;
}

// The keyring as a second client sees it, straight through libsecret.
class Keyring : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NE(keyringPassword(), nullptr)
            << "No private keyring: run these tests through scripts/lib/with-services (scripts/test does), "
               "never against a user's own keyring.";
        GError* error = nullptr;
        m_service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
        // The error is read only when the call gave no service, and even then it is checked for
        // null before its message is used.
        ASSERT_NE(m_service, nullptr) << "No Secret Service reachable: " << (error ? error->message : "");
        unlockDefaultCollection();
        // A failed assertion inside unlockDefaultCollection only leaves that function, so the
        // state is checked again here to stop SetUp itself.
        ASSERT_FALSE(defaultCollectionLocked());
        // Not found is as good as removed: the first test on a new keyring has nothing to clear.
        // Only the bundle is cleared; older items use a new UUID each time and cannot collide.
        const KeychainStatus cleared
            = keychain.remove(ProviderSecrets::service, ProviderSecrets::bundleAccount);
        ASSERT_TRUE(cleared == KeychainStatus::success || cleared == KeychainStatus::notFound);
    }

    void TearDown() override
    {
        // TearDown also runs after a failed SetUp, when there may be no service to unlock or
        // release.
        if (m_service) {
            unlockDefaultCollection(); // a failed test must not leave the next one locked out
            g_object_unref(m_service);
        }
    }

    // Finds the items for an account past the keychain class, so a test sees duplicates, labels
    // and raw bytes that the class would not show.
    std::vector<StoredItem> stored(const QString& account)
    {
        GHashTable* attributes = lookup(account);
        // No schema is given, so items are found by their attributes alone, the planted older ones
        // included. Without SECRET_SEARCH_ALL the search would stop at one match and a second
        // bundle would go unseen. Without SECRET_SEARCH_LOAD_SECRETS the items would come without
        // their values.
        GList* found = secret_service_search_sync(m_service, nullptr, attributes,
            SecretSearchFlags(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS), nullptr, nullptr);
        g_hash_table_unref(attributes);
        std::vector<StoredItem> items;
        for (GList* node = found; node; node = node->next) {
            SecretItem* item = SECRET_ITEM(node->data);
            StoredItem stored{.path = QString::fromUtf8(g_dbus_proxy_get_object_path(G_DBUS_PROXY(item))),
                .label = takeString(secret_item_get_label(item)),
                .schema = takeString(secret_item_get_schema_name(item)),
                .value = {}};
            // Null when the secret was not loaded, as for a locked item; the value then stays
            // empty.
            if (SecretValue* value = secret_item_get_secret(item)) {
                gsize length = 0;
                const gchar* data = secret_value_get(value, &length);
                // Copied with its length before the unref, after which the pointer may no longer
                // be valid.
                stored.value = QByteArray(data, qsizetype(length));
                secret_value_unref(value);
            }
            items.push_back(stored);
        }
        // Releases both the list and the items in it.
        g_list_free_full(found, g_object_unref);
        return items;
    }

    // An item as an older version left it: one key, and no schema name of ours.
    void plantOlderItem(const QString& account, const QByteArray& key)
    {
        static const SecretSchema older{"older", SECRET_SCHEMA_DONT_MATCH_NAME,
            {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"account", SECRET_SCHEMA_ATTRIBUTE_STRING}}};
        GHashTable* attributes = lookup(account);
        // The length is passed in bytes, not characters: the key "gsk_older é" has 11 characters
        // but 12 bytes in UTF-8.
        SecretValue* value = secret_value_new(key.constData(), key.size(), "text/plain");
        GError* error = nullptr;
        secret_service_store_sync(
            m_service, &older, attributes, SECRET_COLLECTION_DEFAULT, "Older key", value, nullptr, &error);
        secret_value_unref(value);
        g_hash_table_unref(attributes);
        // Checked after both releases, so a failed store does not leak them.
        ASSERT_EQ(error, nullptr) << error->message;
    }

    // The caller owns the returned reference and must unref it. The result can be null.
    SecretCollection* defaultCollection()
    {
        return secret_collection_for_alias_sync(
            m_service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, nullptr);
    }

    bool defaultCollectionLocked()
    {
        SecretCollection* collection = defaultCollection();
        // No collection counts as locked, so false means that one exists and is open.
        const bool locked = !collection || secret_collection_get_locked(collection);
        if (collection)
            g_object_unref(collection);
        return locked;
    }

    QString defaultCollectionPath()
    {
        SecretCollection* collection = defaultCollection();
        const QString path = QString::fromUtf8(g_dbus_proxy_get_object_path(G_DBUS_PROXY(collection)));
        g_object_unref(collection);
        return path;
    }

    void lockDefaultCollection()
    {
        SecretCollection* collection = defaultCollection();
        GList* objects = g_list_append(nullptr, collection);
        secret_service_lock_sync(m_service, objects, nullptr, nullptr, nullptr);
        // Frees only the list node. The collection's own reference is released on the next line.
        g_list_free(objects);
        g_object_unref(collection);
    }

    // No prompt can be answered here: the keyring daemon's own master-password call
    // unlocks without one.
    void unlockDefaultCollection()
    {
        // Nothing to do when the collection is already open, so it can be called at any point
        // while m_service is set.
        if (!defaultCollectionLocked() || !keyringPassword())
            return;
        const QString collection = defaultCollectionPath();
        GDBusConnection* bus = g_dbus_proxy_get_connection(G_DBUS_PROXY(m_service));
        // The call that unlocks takes the password as a Secret Service secret, and a secret must
        // name an open session. With the plain algorithm the bytes are carried in it unchanged.
        // The reply holds an output value and the path of the new session.
        GVariant* opened = g_dbus_connection_call_sync(bus, "org.freedesktop.secrets",
            "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "OpenSession",
            g_variant_new("(sv)", "plain", g_variant_new_string("")), G_VARIANT_TYPE("(vo)"),
            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        ASSERT_NE(opened, nullptr);
        GVariant* output = nullptr;
        const gchar* session = nullptr;
        // The & borrows the session path from the reply, so opened must stay alive until the
        // session has been closed. The output value is a new reference and is released separately.
        g_variant_get(opened, "(v&o)", &output, &session);
        const char* password = keyringPassword();
        // The four fields of a secret: session, parameters, value and content type. strlen leaves
        // the closing zero byte out of the password. The variant is floating and the call below
        // takes it over, so it is not released here.
        GVariant* secret = g_variant_new("(o@ay@ays)", session,
            g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
            g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, password, std::strlen(password), 1), "text/plain");
        // Errors are not asked for. Whether the unlocking worked is decided by the state check at
        // the end, after the session is closed and the replies are released.
        GVariant* unlocked
            = g_dbus_connection_call_sync(bus, "org.freedesktop.secrets", "/org/freedesktop/secrets",
                "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface", "UnlockWithMasterPassword",
                g_variant_new("(o@(oayays))", collection.toUtf8().constData(), secret), nullptr,
                G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        if (unlocked)
            g_variant_unref(unlocked);
        GVariant* closed = g_dbus_connection_call_sync(bus, "org.freedesktop.secrets", session,
            "org.freedesktop.Secret.Session", "Close", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
            nullptr);
        if (closed)
            g_variant_unref(closed);
        g_variant_unref(output);
        g_variant_unref(opened);
        ASSERT_FALSE(defaultCollectionLocked());
    }

    // Unlock prompts fail at once in the private session; the limit only guards a hang.
    SecretServiceKeychain keychain{20s};

private:
    // Stays null until SetUp has connected. The fixture owns this reference.
    SecretService* m_service = nullptr;
};

} // namespace

TEST_F(Keyring, FirstSaveCreatesTheLabelledBundleLaterSavesOnlyUpdateIt)
{
    const QUuid a = QUuid::createUuid();
    const QUuid b = QUuid::createUuid();
    // SetUp removed the bundle, so this save has to create the item.
    ProviderSecrets::saveBundle({{a, u"gsk_first"_s}}, keychain);
    std::vector<StoredItem> items = stored(ProviderSecrets::bundleAccount);
    ASSERT_EQ(items.size(), 1u);
    const StoredItem created = items.front();
    EXPECT_EQ(created.label, u"Mivo saved API keys"_s);
    EXPECT_TRUE(created.path.startsWith(defaultCollectionPath() + u'/')) << created.path.toStdString();
    EXPECT_EQ(created.schema, u"app.mivo.interview.GenericPassword"_s);
    EXPECT_EQ(created.value, SavedKeyBundle::encode({{a, u"gsk_first"_s}}));

    const SavedKeyMap both{{a, u"gsk_first"_s}, {b, u"sk-or-v1-second"_s}};
    ProviderSecrets::saveBundle(both, keychain);
    items = stored(ProviderSecrets::bundleAccount);
    ASSERT_EQ(items.size(), 1u);
    // The same object path shows that the item was changed in place. Deleting and creating again
    // would also leave one item, but could give it another path.
    EXPECT_EQ(items.front().path, created.path);
    EXPECT_EQ(items.front().label, created.label);
    EXPECT_EQ(items.front().value, SavedKeyBundle::encode(both));

    EXPECT_EQ(ProviderSecrets::readBundle(keychain), both);
}

TEST_F(Keyring, MissingItemsReadAsAbsent)
{
    const QUuid id = QUuid::createUuid();
    // Absent is an empty optional, not an exception; the locked test below relies on that
    // difference.
    EXPECT_EQ(ProviderSecrets::readBundle(keychain), std::nullopt);
    EXPECT_EQ(ProviderSecrets::readLegacy(id, keychain), std::nullopt);
    EXPECT_EQ(karvoMessage([&] { ProviderSecrets::deleteLegacy(id, keychain); }), QString());
}

TEST_F(Keyring, OlderItemIsReadAndDeleted)
{
    const QUuid id = QUuid::createUuid();
    const QString account = uuidText(id);
    // The helper's assertions end only the helper. This wrapper also ends the test when planting
    // failed.
    ASSERT_NO_FATAL_FAILURE(plantOlderItem(account, "gsk_older é"_ba));

    EXPECT_EQ(ProviderSecrets::readLegacy(id, keychain), u"gsk_older é"_s);
    ProviderSecrets::deleteLegacy(id, keychain);
    EXPECT_TRUE(stored(account).empty());
    // Deleting a second time reports nothing, so a delete can be repeated.
    EXPECT_EQ(karvoMessage([&] { ProviderSecrets::deleteLegacy(id, keychain); }), QString());
    EXPECT_EQ(ProviderSecrets::readLegacy(id, keychain), std::nullopt);
}

// An absent result would tell a caller that no keys are saved, so each operation on a locked
// keyring must fail instead. Reading, saving and deleting have different messages.
TEST_F(Keyring, LockedKeyringIsNeverReportedAsAbsent)
{
    const SavedKeyMap saved{{QUuid::createUuid(), u"gsk_keep"_s}};
    ProviderSecrets::saveBundle(saved, keychain);
    const QUuid older = QUuid::createUuid();
    ASSERT_NO_FATAL_FAILURE(plantOlderItem(uuidText(older), "gsk_older"_ba));
    lockDefaultCollection();
    // The locking call's result is not looked at, so the state is checked before anything depends
    // on it.
    ASSERT_TRUE(defaultCollectionLocked());

    const QString cancelled = u"Loading cancelled. No automatic retry will run."_s;
    EXPECT_EQ(karvoMessage([&] { ProviderSecrets::readBundle(keychain); }), cancelled);
    EXPECT_EQ(karvoMessage([&] { ProviderSecrets::readLegacy(older, keychain); }), cancelled);
    // Locked and missing is still not "missing": nobody can tell yet.
    EXPECT_EQ(karvoMessage([&] { ProviderSecrets::readLegacy(QUuid::createUuid(), keychain); }), cancelled);
    // An empty bundle would wipe the saved keys if it got through; the checks after unlocking show
    // that it did not.
    EXPECT_EQ(karvoMessage([&] { ProviderSecrets::saveBundle({}, keychain); }),
        u"Could not update saved API keys. No automatic retry will run."_s);
    EXPECT_EQ(karvoMessage([&] { ProviderSecrets::deleteLegacy(older, keychain); }),
        u"Could not remove the older saved key."_s);
    // Called on the keychain itself, to see the status beneath those messages.
    EXPECT_EQ(keychain.add(ProviderSecrets::service, uuidText(QUuid::createUuid()), "x"_ba, u"x"_s),
        KeychainStatus::userCancelled);

    // Once unlocked, everything is as it was: no second bundle, no key lost.
    unlockDefaultCollection();
    EXPECT_EQ(stored(ProviderSecrets::bundleAccount).size(), 1u);
    EXPECT_EQ(ProviderSecrets::readBundle(keychain), saved);
    EXPECT_EQ(ProviderSecrets::readLegacy(older, keychain), u"gsk_older"_s);
    // SetUp clears only the bundle, so the planted item has to be removed here.
    ProviderSecrets::deleteLegacy(older, keychain);
}
