/*
 * Drives the pool's three saved-key flows, load, import of one older key and joint save, against a
 * scripted key store, and checks the status text, the keys in memory, the stored bundle and the
 * store calls. Fixture seeds the preferences before it builds the pool, so its connections come up
 * remembered but without keys. A test sets bundle, older items or failures on the rig, then either
 * runs a flow to its end or holds the store to look at the pool halfway. Flows report failure
 * through the status, edits by throwing. Here a save writes only after a bundle was read
 * successfully.
 */
#include "connections/mivo_pool.h"

#include "connections/provider_secrets.h"
#include "model/errors.h"
#include "support/async_test.h"
#include "support/in_memory_keychain.h"
#include "support/karvo_message.h"
#include "support/pool_rig.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

using Call = ScriptedKeyStore::Call;

const QString initialStatus = u"Saved keys load only when you click Load saved keys."_s;
const QString cancelled = u"Loading cancelled. No automatic retry will run."_s;
const QString duplicate
    = u"Saved keys contain a duplicate connection. Paste the correct session keys instead."_s;
const QString waitForLoading = u"Wait for saved-key loading to finish."_s;

// Three remembered connections restored from the preferences: two of Groq, one of
// Gemini, none with a key yet.
struct Fixture
{
    PoolRig rig;
    // Two connections share Groq on purpose: one key may serve different providers, but not two
    // connections of the same one, and a and b make that collision possible.
    APIAccount a{.provider = APIProvider::groq, .model = u"m"_s};
    APIAccount b{.provider = APIProvider::groq, .model = u"m"_s};
    APIAccount c{.provider = APIProvider::gemini, .model = u"m"_s};
    std::unique_ptr<MivoPool> pool;

    // No bundle and an empty bundle are different inputs: nullopt leaves the store without an
    // entry, an empty map puts one there with nothing in it. The connections must be in the
    // preferences before make(), because the pool restores them from there.
    explicit Fixture(std::optional<SavedKeyMap> bundle = std::nullopt)
    {
        rig.keys.bundle = std::move(bundle);
        rig.preferences.values[u"mivo.connections"_s] = PoolRig::storedList({a, b, c});
        pool = rig.make();
    }

    QString status() const { return pool->savedKeysStatus(); }
    APIHealth health(const APIAccount& account) const { return pool->health()->value(account.id); }
    // Takes the key from the first header of a built request, so it checks what would be sent. The
    // prefix "Bearer " is seven characters long: "Bearer kc" gives "kc".
    QString keyOf(const APIAccount& account) const
    {
        return QString::fromUtf8(pool->request(account).headers.at(0).second.sliced(7));
    }
    // Waits for the whole flow. A failing flow must end here too without an exception, with its
    // message in the status, and must have dropped the loading flag, or later edits would stay
    // refused.
    void run(QCoro::Task<void> flow)
    {
        TaskProbe<void> probe(std::move(flow));
        probe.wait();
        EXPECT_EQ(probe.error(), nullptr);
        EXPECT_FALSE(pool->loadingSavedKeys());
    }
};

// Health after the pool itself installed a key, from the bundle or from an older item. A pasted
// key gets a different detail text, so comparing health shows where a key came from.
const APIHealth savedKeyLoaded{
    .state = u"Ready to test"_s,
    .detail = u"Saved key loaded for this session. No provider request has been sent."_s,
};

} // namespace

TEST(MivoPoolLoad, ReadsTheKeyringOffTheMainThreadAndBlocksEditsMeanwhile)
{
    Fixture f;
    f.rig.keys.bundle = SavedKeyMap{{f.a.id, u"ka"_s}, {f.b.id, u"kb"_s}, {f.c.id, u"kc"_s}};
    f.rig.keys.hold();
    TaskProbe<void> load(f.pool->loadSavedKeys());
    // The read runs on another thread and reaches the hold in its own time, so the test must wait
    // for it before it looks at the state in between.
    ASSERT_TRUE(waitUntil([&] { return f.rig.keys.waiting(); }));

    // The main thread is free while the keyring works; edits of keys wait for the flow.
    EXPECT_TRUE(f.pool->loadingSavedKeys());
    EXPECT_EQ(f.status(), u"Waiting for keyring access…"_s);
    EXPECT_FALSE(f.pool->canLoadSavedKeys());
    EXPECT_EQ(
        karvoMessage([&] { f.pool->add(APIProvider::mistral, u"k"_s, u"m"_s, false); }), waitForLoading);
    EXPECT_EQ(karvoMessage([&] { f.pool->remove(f.a.id); }), waitForLoading);
    EXPECT_EQ(karvoMessage([&] { f.pool->useSessionKey(u"k"_s, f.a.id); }), waitForLoading);
    // Order and the enabled switch involve no keys, so these two edits stay allowed during a load;
    // a throw would fail the test.
    f.pool->move(f.c.id, -1);
    f.pool->toggle(f.c.id);
    // The other flows do not start.
    EXPECT_TRUE(TaskProbe<void>(f.pool->loadSavedKeys()).done());
    EXPECT_TRUE(TaskProbe<void>(f.pool->saveLoadedKeysTogether()).done());
    EXPECT_EQ(f.status(), u"Waiting for keyring access…"_s);

    f.rig.keys.release();
    load.wait();
    EXPECT_FALSE(f.pool->loadingSavedKeys());
    EXPECT_EQ(f.status(), u"All 3 saved keys are loaded for this session."_s);
    EXPECT_FALSE(f.pool->needsLegacyImport());
    EXPECT_FALSE(f.pool->canLoadSavedKeys());
    EXPECT_TRUE(f.pool->canSaveLoadedKeys());
    EXPECT_EQ(f.keyOf(f.c), u"kc"_s);
    EXPECT_EQ(f.health(f.a), savedKeyLoaded);
    ASSERT_EQ(f.rig.keys.calls().size(), 1);
    EXPECT_EQ(f.rig.keys.calls()[0].call, Call::read);
    EXPECT_FALSE(f.rig.keys.calls()[0].onMainThread);
}

TEST(MivoPoolLoad, CountsWhatItInstalledAndKeepsPastedKeys)
{
    Fixture f;
    // Pasted before the load, so the load meets a connection that already has a key. The saved one
    // must not replace it, nor change its health.
    f.pool->useSessionKey(u"pasted"_s, f.b.id);
    const APIHealth pastedHealth = f.health(f.b);
    f.rig.keys.bundle = SavedKeyMap{{f.b.id, u"saved-b"_s}, {QUuid::createUuid(), u"stray"_s}};
    f.run(f.pool->loadSavedKeys());
    EXPECT_EQ(f.status(),
        u"Loaded 1 of 3 saved connections. Older entries need a one-time import, or paste their keys and "
        u"save "
        u"them together."_s);
    EXPECT_TRUE(f.pool->needsLegacyImport());
    EXPECT_EQ(f.keyOf(f.b), u"pasted"_s);
    EXPECT_EQ(f.health(f.b), pastedHealth);
    EXPECT_FALSE(f.pool->hasKey(f.a.id));
    EXPECT_TRUE(f.pool->canLoadSavedKeys()); // two remembered connections still lack a key
    EXPECT_EQ(f.pool->olderKeysRemaining(), 2);

    // No bundle at all is an empty one: cached, nothing installed.
    Fixture empty;
    empty.run(empty.pool->loadSavedKeys());
    EXPECT_EQ(empty.status(),
        u"Loaded 0 of 3 saved connections. Older entries need a one-time import, or paste their keys and "
        u"save "
        u"them together."_s);
    EXPECT_TRUE(empty.pool->needsLegacyImport());
    EXPECT_EQ(empty.pool->olderKeysRemaining(), 3);
    // The empty bundle counts as loaded: a remembered add is no longer refused.
    empty.pool->add(APIProvider::mistral, u"km"_s, u"m"_s, true);
    EXPECT_EQ(empty.rig.keys.bundle->size(), 1);
}

TEST(MivoPoolLoad, RefusesBundlesThatWouldPutOneKeyOnTwoConnections)
{
    struct Case
    {
        const char* what;
        // Receives the fixture because the ids are its own. It may also prepare the pool or script
        // a failure before it returns the bundle, which the loop stores only afterwards.
        std::function<SavedKeyMap(Fixture&)> bundle;
        QString status;
    };
    const Case cases[] = {
        {"two Groq connections share a saved key",
            [](Fixture& f) {
                return SavedKeyMap{{f.a.id, u"same"_s}, {f.b.id, u"same"_s}};
            },
            duplicate},
        {"a saved key equals another Groq connection's pasted key",
            [](Fixture& f) {
                // The bundle alone has no duplicate here; the clash appears only when its entry
                // for a is compared with the key b holds in memory.
                f.pool->useSessionKey(u"same"_s, f.b.id);
                return SavedKeyMap{{f.a.id, u"same"_s}};
            },
            duplicate},
        {"an invalid key",
            [](Fixture& f) {
                return SavedKeyMap{{f.a.id, u"with space"_s}};
            },
            u"Saved keys are invalid. Nothing was changed."_s},
        {"a locked keyring",
            [](Fixture& f) {
                f.rig.keys.readFailure = std::make_exception_ptr(KarvoError(cancelled));
                return SavedKeyMap{{f.a.id, u"ka"_s}};
            },
            cancelled},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        f.rig.keys.bundle = c.bundle(f);
        const SavedKeyMap stored = *f.rig.keys.bundle;
        f.run(f.pool->loadSavedKeys());
        EXPECT_EQ(f.status(), c.status);
        EXPECT_FALSE(f.pool->hasKey(f.a.id));
        EXPECT_FALSE(f.pool->needsLegacyImport());
        // Nothing was cached, so loading stays possible and nothing may overwrite the
        // bundle: the edits and the save that would write it are refused.
        EXPECT_TRUE(f.pool->canLoadSavedKeys());
        EXPECT_FALSE(karvoMessage([&] { f.pool->add(APIProvider::groq, u"new"_s, u"m"_s, true); }).isEmpty());
        EXPECT_FALSE(karvoMessage([&] { f.pool->remove(f.c.id); }).isEmpty());
        // The save fails through the status, not by throwing. In the pasted-key case b has a key
        // to save, so the bundle that was never read is what stops it; in the others there is no
        // key in memory.
        f.run(f.pool->saveLoadedKeysTogether());
        EXPECT_EQ(f.rig.keys.count(Call::write), 0);
        EXPECT_EQ(f.rig.keys.bundle, stored);
    }
}

// The same through the keyring's own calls: a keyring that stays locked reads as a
// cancelled load, never as an empty bundle.
TEST(MivoPoolLoad, ALockedKeyringNeverEmptiesTheBundle)
{
    PoolRig rig;
    InMemoryKeychain keychain;
    const APIAccount a{.provider = APIProvider::groq, .model = u"m"_s};
    const QByteArray stored = SavedKeyBundle::encode({{a.id, u"ka"_s}});
    const InMemoryKeychain::Key bundleItem{ProviderSecrets::service, ProviderSecrets::bundleAccount};
    keychain.items.insert(bundleItem, {stored, ProviderSecrets::bundleLabel});
    keychain.readStatus = KeychainStatus::userCancelled;
    rig.preferences.values[u"mivo.connections"_s] = PoolRig::storedList({a});
    // Built by hand because rig.make() would connect the scripted key store; this pool goes
    // through the live store to the in-memory keychain.
    MivoPool pool(true, *rig.session, rig.preferences, SavedKeysStore::live(keychain), rig.clock);

    awaitTask(pool.loadSavedKeys());
    EXPECT_EQ(pool.savedKeysStatus().value(), cancelled);
    // Gives the save something to write. Without a key in memory it would stop at an earlier check
    // and not show that the unread bundle is protected.
    pool.useSessionKey(u"pasted"_s, a.id);
    awaitTask(pool.saveLoadedKeysTogether());
    EXPECT_EQ(pool.savedKeysStatus().value(),
        u"Click Load saved keys first so existing saved data is preserved."_s);
    EXPECT_FALSE(karvoMessage([&] { pool.add(APIProvider::mistral, u"k"_s, u"m"_s, true); }).isEmpty());
    EXPECT_EQ(keychain.updates + keychain.adds + keychain.removes, 0);
    EXPECT_EQ(keychain.items[bundleItem].value, stored);
}

TEST(MivoPoolImport, BringsInOneOlderKeyPerCallWithoutWritingAnything)
{
    Fixture f(SavedKeyMap{{QUuid::createUuid(), u"stray"_s}});
    f.rig.keys.legacy = {{f.a.id, u"old-a"_s}, {f.c.id, u"old-c"_s}};
    f.run(f.pool->loadSavedKeys());
    ASSERT_TRUE(f.pool->needsLegacyImport());

    f.rig.keys.hold();
    TaskProbe<void> first(f.pool->importOlderSavedKeys());
    ASSERT_TRUE(waitUntil([&] { return f.rig.keys.waiting(); }));
    EXPECT_EQ(f.status(), u"Importing one older key for Groq…"_s);
    EXPECT_TRUE(f.pool->loadingSavedKeys());
    f.rig.keys.release();
    first.wait();
    EXPECT_EQ(f.status(),
        u"1 of 3 keys available. Click Import one older key for the next entry, or paste it below. Nothing "
        u"has "
        u"been saved yet."_s);
    EXPECT_EQ(f.keyOf(f.a), u"old-a"_s);
    EXPECT_EQ(f.health(f.a), savedKeyLoaded);

    // b has no older item.
    f.run(f.pool->importOlderSavedKeys());
    EXPECT_EQ(f.status(), u"This older key was not found. Paste it into its connection below."_s);
    // With a pasted key b no longer waits for an import, so the next call moves on to c.
    f.pool->useSessionKey(u"pasted-b"_s, f.b.id);

    f.run(f.pool->importOlderSavedKeys());
    EXPECT_EQ(f.status(),
        u"All saved keys are available in memory. Click Save loaded keys together once to finish the upgrade."_s);
    EXPECT_EQ(f.keyOf(f.c), u"old-c"_s);
    // Counts connections without a key in memory, while the flag below compares with the bundle.
    // The two part here: 0 left to import, yet a save is still needed.
    EXPECT_EQ(f.pool->olderKeysRemaining(), 0);
    EXPECT_TRUE(f.pool->needsLegacyImport()); // the bundle still lacks them

    // Nothing left to import: not even the status changes.
    f.run(f.pool->importOlderSavedKeys());
    EXPECT_EQ(f.status(),
        u"All saved keys are available in memory. Click Save loaded keys together once to finish the upgrade."_s);
    EXPECT_EQ(f.rig.keys.count(Call::write) + f.rig.keys.count(Call::deleteLegacy), 0);
    EXPECT_EQ(f.rig.keys.legacy.size(), 2);
    for (const ScriptedKeyStore::Entry& call : f.rig.keys.calls())
        EXPECT_FALSE(call.onMainThread);
}

TEST(MivoPoolImport, FailuresChangeNothing)
{
    Fixture f(SavedKeyMap{});
    f.run(f.pool->loadSavedKeys());
    // b takes the same text that a has as its older key. a comes first in the list, so the import
    // tries a and must refuse a key b already uses.
    f.pool->useSessionKey(u"same"_s, f.b.id);
    f.rig.keys.legacy = {{f.a.id, u"same"_s}};
    f.run(f.pool->importOlderSavedKeys());
    EXPECT_EQ(f.status(), duplicate);
    EXPECT_FALSE(f.pool->hasKey(f.a.id));

    f.rig.keys.readLegacyFailure
        = std::make_exception_ptr(KarvoError(u"An older saved key could not be decoded."_s));
    f.run(f.pool->importOlderSavedKeys());
    EXPECT_EQ(f.status(), u"An older saved key could not be decoded."_s);
    EXPECT_FALSE(f.pool->hasKey(f.a.id));
}

TEST(MivoPoolSave, WritesTheCachedBundleWithTheKeysInMemory)
{
    Fixture f(SavedKeyMap{{QUuid::createUuid(), u"stray"_s}});
    f.rig.keys.bundle = SavedKeyMap{{f.a.id, u"saved-a"_s}, {f.b.id, u"saved-b"_s}};
    f.pool->useSessionKey(u"pasted-a"_s, f.a.id);
    f.run(f.pool->loadSavedKeys());

    f.rig.keys.hold();
    TaskProbe<void> save(f.pool->saveLoadedKeysTogether());
    ASSERT_TRUE(waitUntil([&] { return f.rig.keys.waiting(); }));
    EXPECT_EQ(f.status(), u"Saving loaded keys together in the keyring…"_s);
    EXPECT_EQ(
        karvoMessage([&] { f.pool->add(APIProvider::mistral, u"k"_s, u"m"_s, false); }), waitForLoading);
    f.rig.keys.release();
    save.wait();
    // a takes the pasted key over saved-a, b keeps what the load installed, and c has no entry
    // because it has no key.
    EXPECT_EQ(f.rig.keys.bundle, (SavedKeyMap{{f.a.id, u"pasted-a"_s}, {f.b.id, u"saved-b"_s}}));
    EXPECT_EQ(f.status(), u"Loaded keys saved together. Some older connections still need their keys."_s);
    EXPECT_TRUE(f.pool->needsLegacyImport());
    EXPECT_FALSE(f.rig.keys.calls().last().onMainThread);

    // A failed write keeps the cache and the flag.
    f.pool->useSessionKey(u"pasted-c"_s, f.c.id);
    f.rig.keys.writeFailure
        = std::make_exception_ptr(KarvoError(u"Could not update saved API keys. No automatic "
                                             u"retry will run."_s));
    f.run(f.pool->saveLoadedKeysTogether());
    EXPECT_EQ(f.status(), u"Could not update saved API keys. No automatic retry will run."_s);
    EXPECT_TRUE(f.pool->needsLegacyImport());

    f.rig.keys.writeFailure = nullptr;
    f.run(f.pool->saveLoadedKeysTogether());
    EXPECT_EQ(f.status(), u"All saved keys now share one keyring entry."_s);
    EXPECT_FALSE(f.pool->needsLegacyImport());
    EXPECT_EQ(f.rig.keys.bundle->size(), 3);
}

TEST(MivoPoolSave, RefusesBeforeTheBundleIsLoadedOrWithNothingToSave)
{
    Fixture f;
    f.run(f.pool->saveLoadedKeysTogether());
    EXPECT_EQ(f.status(), u"Load or paste a key into a remembered connection first."_s);
    // Passes the first check, that some remembered connection has a key, so that the second one,
    // that the bundle was loaded, gives the message.
    f.pool->useSessionKey(u"pasted"_s, f.a.id);
    f.run(f.pool->saveLoadedKeysTogether());
    EXPECT_EQ(f.status(), u"Click Load saved keys first so existing saved data is preserved."_s);
    EXPECT_TRUE(f.rig.keys.calls().isEmpty());
}

TEST(MivoPoolSavedKeys, DoNothingWithoutPersistOrRememberedConnections)
{
    PoolRig rig;
    rig.preferences.values[u"mivo.connections"_s]
        = PoolRig::storedList({APIAccount{.provider = APIProvider::groq, .model = u"m"_s}});
    // The passes differ in the reason. With persist off the stored connection is not restored;
    // with it on the stored list is emptied first, so nothing is remembered. The order matters, as
    // the second pass overwrites the preferences that the first one needs.
    for (const bool persist : {false, true}) {
        SCOPED_TRACE(persist);
        if (persist)
            rig.preferences.values[u"mivo.connections"_s] = "[]"_ba;
        const auto pool = rig.make(persist);
        pool->add(APIProvider::groq, u"k"_s, u"m"_s, false);
        EXPECT_FALSE(pool->canLoadSavedKeys());
        EXPECT_FALSE(pool->canSaveLoadedKeys());
        awaitTask(pool->loadSavedKeys());
        awaitTask(pool->importOlderSavedKeys());
        awaitTask(pool->saveLoadedKeysTogether());
        EXPECT_EQ(pool->savedKeysStatus().value(), initialStatus);
        EXPECT_TRUE(rig.keys.calls().isEmpty());
    }
}
