/*
 * Checks how API keys are kept in a keyring, using an in-memory keychain that counts calls and can
 * be told to fail. One bundle item holds the whole key map, while older items hold a single key
 * each, with the connection's UUID as the account. Tests arrange items or forced statuses, call
 * ProviderSecrets, and compare the failure text that karvoMessage returns. The last test runs the
 * same operations through SavedKeysStore::live().
 */
#include "connections/provider_secrets.h"
#include "connections/saved_keys_store.h"
#include "model/uuid_text.h"

#include "support/in_memory_keychain.h"
#include "support/karvo_message.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

const QString cancelled = u"Loading cancelled. No automatic retry will run."_s;
const QString notGranted
    = u"Keyring access was not granted. No automatic retry will run. You can paste keys for this session instead."_s;

const InMemoryKeychain::Key bundleItem{ProviderSecrets::service, ProviderSecrets::bundleAccount};

} // namespace

TEST(ProviderSecrets, FirstSaveAddsTheLabelledBundleLaterSavesOnlyUpdate)
{
    InMemoryKeychain keychain;
    const QUuid a = QUuid::createUuid();
    const QUuid b = QUuid::createUuid();
    // With no item the result is nullopt, which differs from the empty map that a saved bundle
    // without keys gives further down.
    EXPECT_EQ(ProviderSecrets::readBundle(keychain), std::nullopt);

    ProviderSecrets::saveBundle({{a, u"key-a"_s}}, keychain);
    // Checked before the lookup below, since operator[] on a missing key would itself insert an
    // empty item.
    ASSERT_TRUE(keychain.items.contains(bundleItem));
    EXPECT_EQ(keychain.items[bundleItem].label, u"Mivo saved API keys"_s);
    EXPECT_EQ(keychain.adds, 1);

    ProviderSecrets::saveBundle({{a, u"key-a"_s}, {b, u"key-b"_s}}, keychain);
    EXPECT_EQ(keychain.adds, 1);
    // A save tries an update first and adds only when there is no item. The first save therefore
    // counts one update and one add, the second one more update, giving two updates and one add.
    EXPECT_EQ(keychain.updates, 2);
    EXPECT_EQ(ProviderSecrets::readBundle(keychain), (SavedKeyMap{{a, u"key-a"_s}, {b, u"key-b"_s}}));

    // An empty map is a bundle with no keys, not a deletion.
    ProviderSecrets::saveBundle({}, keychain);
    EXPECT_EQ(ProviderSecrets::readBundle(keychain), SavedKeyMap{});
    EXPECT_EQ(keychain.removes, 0);
}

// Since nullopt means that no item exists, a refused read has to fail instead; otherwise a locked
// keyring would look like one without saved keys.
TEST(ProviderSecrets, ReadFailuresNeverLookLikeAMissingItem)
{
    struct Case
    {
        std::optional<KeychainStatus> status;
        bool noValue;
        QString failure;
    };
    const Case cases[] = {
        {KeychainStatus::userCancelled, false, cancelled}, {KeychainStatus::other, false, notGranted},
        {std::nullopt, true, notGranted}, // success without a value
    };
    const QUuid id = QUuid::createUuid();
    for (const Case& c : cases) {
        InMemoryKeychain keychain;
        // Both items are present, so a failure can only come from the forced status or the
        // withheld value.
        keychain.items.insert(bundleItem, {SavedKeyBundle::encode({}), {}});
        keychain.items.insert({ProviderSecrets::service, uuidText(id)}, {"key"_ba, {}});
        keychain.readStatus = c.status;
        keychain.readGivesNoValue = c.noValue;
        EXPECT_EQ(karvoMessage([&] { ProviderSecrets::readBundle(keychain); }), c.failure);
        EXPECT_EQ(karvoMessage([&] { ProviderSecrets::readLegacy(id, keychain); }), c.failure);
    }
}

TEST(ProviderSecrets, SaveFailuresLeaveTheStoredBundle)
{
    // The stored and the new map differ in both identifier and key, so even a partial overwrite
    // would show in the byte comparison.
    const QByteArray before = SavedKeyBundle::encode({{QUuid::createUuid(), u"old"_s}});
    const SavedKeyMap keys{{QUuid::createUuid(), u"new"_s}};
    struct Case
    {
        const char* what;
        bool stored;
        std::optional<KeychainStatus> update;
        std::optional<KeychainStatus> add;
        int adds;
        QString failure;
    };
    const QString notUpdated = u"Could not update saved API keys. No automatic retry will run."_s;
    // Only a missing item leads on to an add. The first two rows fail at the update and expect 0
    // adds; the last has no item, so its single add is attempted and refused, and still counts as
    // 1.
    const Case cases[] = {
        {"update refused", true, KeychainStatus::other, std::nullopt, 0, notUpdated},
        // A locked keyring must not get a second bundle beside the hidden one.
        {"keyring stayed locked", true, KeychainStatus::userCancelled, std::nullopt, 0, notUpdated},
        {"add refused", false, std::nullopt, KeychainStatus::other, 1,
            u"Could not save the API-key bundle. Nothing was saved to disk outside the keyring."_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        InMemoryKeychain keychain;
        if (c.stored)
            keychain.items.insert(bundleItem, {before, u"Mivo saved API keys"_s});
        keychain.updateStatus = c.update;
        keychain.addStatus = c.add;
        EXPECT_EQ(karvoMessage([&] { ProviderSecrets::saveBundle(keys, keychain); }), c.failure);
        EXPECT_EQ(keychain.adds, c.adds);
        // The row without a stored item has no earlier value to compare.
        if (c.stored) {
            EXPECT_EQ(keychain.items[bundleItem].value, before);
        }
    }
}

TEST(ProviderSecrets, InvalidKeysAreRefusedBeforeAnythingIsWritten)
{
    InMemoryKeychain keychain;
    SavedKeyMap tooLarge;
    // Each key is within 8,192 bytes, but U+0001 takes six bytes as a JSON escape: 5 * 8192 * 6 =
    // 245,760 bytes, more than a bundle may hold.
    for (int i = 0; i < 5; ++i)
        tooLarge.insert(QUuid::createUuid(), QString(8192, QChar(0x01)));
    for (const SavedKeyMap& keys : {SavedKeyMap{{QUuid::createUuid(), u""_s}}, tooLarge}) {
        EXPECT_EQ(karvoMessage([&] { ProviderSecrets::saveBundle(keys, keychain); }),
            u"Saved keys are invalid. Nothing was changed."_s);
    }
    // The counters include refused attempts, so zero means that encoding failed before the
    // keychain was called at all.
    EXPECT_EQ(keychain.updates + keychain.adds, 0);
}

TEST(ProviderSecrets, OlderItemsAreReadAsStoredAndDeleted)
{
    InMemoryKeychain keychain;
    const QUuid id = QUuid::fromString(u"e621e1f8-c36c-495a-93fc-0c247a3e6e5f"_s);
    // The account is the upper-case form of the identifier, although the UUID above is parsed from
    // lower case. Looking it up in another letter case would miss older items.
    const InMemoryKeychain::Key item{ProviderSecrets::service, u"E621E1F8-C36C-495A-93FC-0C247A3E6E5F"_s};
    EXPECT_EQ(ProviderSecrets::readLegacy(id, keychain), std::nullopt);

    keychain.items.insert(item, {" gsk_é key\n"_ba, {}});
    // Older keys come back without trimming or key checks; a bundle would refuse this one for its
    // blanks and line feed.
    EXPECT_EQ(ProviderSecrets::readLegacy(id, keychain), u" gsk_é key\n"_s);

    // The byte 0xff cannot occur in UTF-8, so reading must fail rather than return a key with
    // replacement characters.
    keychain.items[item].value = "gsk_\xff"_ba;
    EXPECT_EQ(karvoMessage([&] { ProviderSecrets::readLegacy(id, keychain); }),
        u"An older saved key could not be decoded."_s);

    ProviderSecrets::deleteLegacy(id, keychain);
    EXPECT_FALSE(keychain.items.contains(item));
    ProviderSecrets::deleteLegacy(id, keychain); // gone already: no failure

    // The item is already gone here, yet a forced status still fails: only a missing item counts
    // as a successful delete.
    for (KeychainStatus status : {KeychainStatus::other, KeychainStatus::userCancelled}) {
        keychain.removeStatus = status;
        EXPECT_EQ(karvoMessage([&] { ProviderSecrets::deleteLegacy(id, keychain); }),
            u"Could not remove the older saved key."_s);
    }
}

TEST(SavedKeysStore, LiveStoreRunsTheKeyringCalls)
{
    InMemoryKeychain keychain;
    // The store works on this keychain itself, not on a copy, so items placed in it later are
    // visible through the store.
    const SavedKeysStore store = SavedKeysStore::live(keychain);
    const QUuid id = QUuid::createUuid();

    store.write({{id, u"key"_s}});
    EXPECT_EQ(store.read(), (SavedKeyMap{{id, u"key"_s}}));

    // The older item shares its identifier with the bundle's entry but is separate: readLegacy()
    // gives "older", not "key", and gives nullopt once it is deleted.
    keychain.items.insert({ProviderSecrets::service, uuidText(id)}, {"older"_ba, {}});
    EXPECT_EQ(store.readLegacy(id), u"older"_s);
    store.deleteLegacy(id);
    EXPECT_EQ(store.readLegacy(id), std::nullopt);

    // Stored bytes pass through the bundle's own checks.
    keychain.items[bundleItem].value = R"({"version":2,"keys":{}})"_ba;
    EXPECT_EQ(karvoMessage([&] { store.read(); }), u"This saved-key format needs a newer Mivo version."_s);
}
