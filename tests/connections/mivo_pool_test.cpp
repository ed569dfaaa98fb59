/*
 * Checks how the pool edits its connections: restoring them from the preferences, adding,
 * removing, moving, toggling, pasting session keys, choosing the chain and announcing changes.
 * Scene owns a rig and a pool and can keep a key load waiting to make the pool busy. Snapshot
 * copies the visible state, so a refused edit can be shown to change nothing. Refusals are thrown,
 * and karvoMessage gives their text, or an empty one when the edit went through. Remembered
 * connections are stored without keys and the keys in a separate bundle, so an edit has to keep
 * both in step.
 */
#include "connections/mivo_pool.h"

#include "connections/provider_failure.h"
#include "model/errors.h"
#include "model/json_support.h"
#include "support/async_test.h"
#include "support/karvo_message.h"
#include "support/pool_rig.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

const QString connectionsKey = u"mivo.connections"_s;

// Providers repeat every four accounts, while the model carries the index, so accounts 0 and 4
// share a provider and differ in model-0 and model-4.
QList<APIAccount> someAccounts(int n)
{
    QList<APIAccount> accounts;
    for (int i = 0; i < n; ++i)
        accounts.append(APIAccount{.provider = kAPIProviders[i % 4], .model = u"model-%1"_s.arg(i)});
    return accounts;
}

} // namespace

TEST(MivoPoolRestore, KeepsTheFirstFiveRememberedConnectionsWithoutKeys)
{
    PoolRig rig;
    const QList<APIAccount> stored = someAccounts(7);
    rig.preferences.values[connectionsKey] = PoolRig::storedList(stored);
    const auto pool = rig.make();

    EXPECT_EQ(pool->accounts().value(), stored.first(5));
    EXPECT_EQ(pool->savedKeyCount(), 5);
    EXPECT_FALSE(pool->hasConnections());
    for (const APIAccount& account : pool->accounts().value()) {
        EXPECT_FALSE(pool->hasKey(account.id));
        const APIHealth health = pool->health()->value(account.id);
        EXPECT_EQ(health,
            (APIHealth{
                .state = u"Key not loaded"_s,
                .detail = u"Paste a key for this session, or choose Load saved keys. Opening Mivo does not "
                          u"access the keyring."_s,
            }));
    }
    EXPECT_TRUE(pool->canLoadSavedKeys());
    EXPECT_TRUE(rig.keys.calls().isEmpty());

    // The next edit stores only the five.
    pool->toggle(stored[0].id);
    // The toggle hit the first connection, so the expected list has it disabled; the sixth and
    // seventh entries drop out of the preferences only with this write.
    QList<APIAccount> expected = stored.first(5);
    expected[0].enabled = false;
    EXPECT_EQ(rig.stored(), PoolRig::storedList(expected));
}

TEST(MivoPoolRestore, AStoredValueThatIsNoListOfConnectionsGivesAnEmptyPool)
{
    QJsonObject missingModel = someAccounts(1)[0].toJson();
    missingModel.remove(u"model"_s);
    // Ways to be unusable: an object instead of an array, no JSON at all, a provider name the pool
    // does not know, an entry without a model, an entry that is no object, and correct content
    // held as text instead of bytes. One bad entry spoils the whole list.
    const QVariant values[] = {
        QVariant("{\"id\":1}"_ba), QVariant("not json"_ba),
        QVariant(PoolRig::storedList(someAccounts(2)).replace("groq", "other")),
        QVariant(Json::compact(QJsonArray{missingModel})), QVariant("[1]"_ba),
        QVariant(QString::fromUtf8(PoolRig::storedList(someAccounts(2)))), // text, not data
    };
    for (const QVariant& value : values) {
        SCOPED_TRACE(value.toString().toStdString());
        PoolRig rig;
        rig.preferences.values[connectionsKey] = value;
        const auto pool = rig.make();
        EXPECT_TRUE(pool->accounts()->isEmpty());
        EXPECT_TRUE(pool->health()->isEmpty());
        EXPECT_EQ(pool->savedKeyCount(), 0);
        EXPECT_EQ(rig.preferences.values[connectionsKey], value); // until the next save

        pool->add(APIProvider::groq, u"k"_s, u"m"_s, false);
        EXPECT_EQ(rig.stored(), "[]"_ba);
    }
}

TEST(MivoPoolRestore, WithoutPersistNothingIsReadOrWrittenAndRememberIsIgnored)
{
    PoolRig rig;
    rig.preferences.values[connectionsKey] = PoolRig::storedList(someAccounts(3));
    // Counting starts before the pool is built, so a read during its construction would show up
    // below.
    rig.preferences.reads = 0;
    const auto pool = rig.make(false);
    EXPECT_TRUE(pool->accounts()->isEmpty());

    pool->add(APIProvider::groq, u"k1"_s, u"m"_s, true);
    pool->add(APIProvider::gemini, u"k2"_s, u"m"_s, true);
    const QUuid first = pool->accounts()->at(0).id;
    pool->move(first, 1);
    pool->toggle(first);
    pool->useSessionKey(u"k3"_s, first);
    pool->remove(first);

    EXPECT_EQ(pool->savedKeyCount(), 0);
    EXPECT_FALSE(pool->canLoadSavedKeys());
    EXPECT_EQ(rig.preferences.reads, 0);
    EXPECT_EQ(rig.preferences.writes, 0);
    EXPECT_TRUE(rig.keys.calls().isEmpty());
}

namespace {

const QString waitForLoading = u"Wait for saved-key loading to finish."_s;
const QString alreadyConnected = u"This provider key is already connected."_s;
const QString invalidKeyOrModel = u"Enter a valid key and model. OpenRouter must use a free model."_s;
const QString loadBeforeChanging
    = u"Click Load saved keys before changing remembered connections. This protects existing saved data."_s;

// A pool with its rig; flow holds a saved-key flow that a case keeps running.
struct Scene
{
    PoolRig rig;
    std::unique_ptr<MivoPool> pool;
    std::optional<TaskProbe<void>> flow;

    explicit Scene(bool persist = true) { pool = rig.make(persist); }
    Scene(const Scene&) = delete;
    // Runs before any member is destroyed. A read still held at that point is released and waited
    // for, so a case may end with its load pending, as the first add case does.
    ~Scene() { finishFlow(); }

    // Restores remembered connections as a later run would.
    void restoreRemembered(const QList<APIAccount>& accounts)
    {
        // The preferences come first because the new pool restores from them. The old pool's
        // session-only connections are gone after this, so cases add theirs later.
        rig.preferences.values[u"mivo.connections"_s] = PoolRig::storedList(accounts);
        pool = rig.make();
    }
    // Starts a key load and keeps its keyring read waiting.
    void holdLoad()
    {
        // The hold must be in place before the load starts, or the read could pass it. The fatal
        // check below leaves only this function, not the test that called it.
        rig.keys.hold();
        flow.emplace(pool->loadSavedKeys());
        ASSERT_TRUE(waitUntil([&] { return rig.keys.waiting(); }));
    }
    // Releases before it waits, since a held read would keep the flow from ending. With no flow it
    // just lifts the hold, so a test may call it and the destructor may call it again.
    void finishFlow()
    {
        rig.keys.release();
        if (flow)
            flow->wait();
        flow.reset();
    }
    // Looks up the position at the time of the call: after a removal the same index can mean
    // another connection.
    QUuid id(int index) const { return pool->accounts()->at(index).id; }
};

// Everything an edit may change, to compare before and after a refusal.
struct Snapshot
{
    QList<APIAccount> accounts;
    QHash<QUuid, APIHealth> health;
    QMap<QString, QVariant> preferences;
    std::optional<SavedKeyMap> bundle;
    QList<APIAccount> chain;
    // What the pool remembers and caches shows in its switches.
    int savedKeyCount;
    bool canLoadSavedKeys;
    bool canSaveLoadedKeys;
    int olderKeysRemaining;
    bool needsLegacyImport;

    explicit Snapshot(const Scene& scene)
        : accounts(scene.pool->accounts())
        , health(scene.pool->health())
        , preferences(scene.rig.preferences.values)
        , bundle(scene.rig.keys.bundle)
        , chain(scene.pool->chain(true))
        , savedKeyCount(scene.pool->savedKeyCount())
        , canLoadSavedKeys(scene.pool->canLoadSavedKeys())
        , canSaveLoadedKeys(scene.pool->canSaveLoadedKeys())
        , olderKeysRemaining(scene.pool->olderKeysRemaining())
        , needsLegacyImport(scene.pool->needsLegacyImport())
    {
    }
    bool operator==(const Snapshot&) const = default;
};

} // namespace

TEST(MivoPoolAdd, RefusesInTheOrderOfItsChecksAndChangesNothing)
{
    const APIAccount remembered{.provider = APIProvider::groq, .model = u"m"_s};
    struct Case
    {
        const char* what;
        std::function<void(Scene&)> setUp;
        APIProvider provider;
        QString key;
        QString model;
        bool remember;
        QString refusal;
    };
    // The five keys differ, key-0 to key-4, or the duplicate check would stop the filling early.
    const auto fill = [](Scene& scene) {
        for (int i = 0; i < 5; ++i)
            scene.pool->add(APIProvider::groq, u"key-%1"_s.arg(i), u"m"_s, false);
    };
    // Builds a setup that ends with the bundle loaded. The bundle is captured by copy because the
    // parameter is gone by the time the setup runs; remembered is captured by reference and
    // outlives the cases.
    const auto loaded = [&](SavedKeyMap bundle) {
        return [&, bundle](Scene& scene) {
            scene.rig.keys.bundle = bundle;
            scene.restoreRemembered({remembered});
            awaitTask(scene.pool->loadSavedKeys());
        };
    };
    // Long but without spaces, so add's own key check accepts it. With remember on it goes on to
    // the bundle check, and that one refuses it.
    const QString longKey(8193, u'k');
    const Case cases[] = {
        {"a saved-key flow runs (before the five)",
            [&](Scene& scene) {
                // A load does nothing without a remembered connection, so one is restored first.
                // The empty key would be refused too, but the running flow is reported before it.
                scene.restoreRemembered({remembered});
                scene.holdLoad();
            },
            APIProvider::groq, u""_s, u"m"_s, false, waitForLoading},
        {"five exist, even with an empty key", fill, APIProvider::groq, u""_s, u"m"_s, false,
            u"You can connect up to five API keys."_s},
        {"empty key", {}, APIProvider::groq, u" \n"_s, u"m"_s, false, invalidKeyOrModel},
        {"space inside", {}, APIProvider::groq, u"a b"_s, u"m"_s, false, invalidKeyOrModel},
        {"line separator inside", {}, APIProvider::groq, u"a\u2028b"_s, u"m"_s, false, invalidKeyOrModel},
        {"blank model", {}, APIProvider::groq, u"k"_s, u"  "_s, false, invalidKeyOrModel},
        {"OpenRouter paid model", {}, APIProvider::openrouter, u"k"_s, u"openai/gpt-4o"_s, false,
            invalidKeyOrModel},
        {"same provider and key in memory (before the bundle check)",
            [&](Scene& scene) {
                // Two rules are broken: the key is taken, once its leading space is trimmed, and
                // nothing is loaded although a connection is remembered. The expected text shows
                // that the duplicate is found first.
                scene.restoreRemembered({remembered});
                scene.pool->add(APIProvider::groq, u"k"_s, u"m"_s, false);
            },
            APIProvider::groq, u" k"_s, u"m"_s, true, alreadyConnected},
        {"remember while others are remembered and nothing is loaded",
            [&](Scene& scene) { scene.restoreRemembered({remembered}); }, APIProvider::groq, u"k"_s, u"m"_s,
            true, loadBeforeChanging},
        // The remembered connection kept a pasted session key over its saved one: its
        // saved key is in the bundle only, and a second copy there would make every
        // later load fail.
        {"key in the bundle for another connection of the provider",
            [&](Scene& scene) {
                scene.rig.keys.bundle = SavedKeyMap{{remembered.id, u"k"_s}};
                scene.restoreRemembered({remembered});
                scene.pool->useSessionKey(u"pasted"_s, remembered.id);
                awaitTask(scene.pool->loadSavedKeys());
            },
            APIProvider::groq, u"k"_s, u"m"_s, true, alreadyConnected},
        {"bundle check", loaded({}), APIProvider::groq, longKey, u"m"_s, true,
            u"Saved keys are invalid. Nothing was changed."_s},
        {"key store write fails",
            [&](Scene& scene) {
                // The load runs before the failure is scripted, so the add gets as far as the
                // write. The equal snapshots then show that a failed write leaves no connection,
                // key or stored entry behind.
                loaded({})(scene);
                scene.rig.keys.writeFailure
                    = std::make_exception_ptr(KarvoError(u"Could not update saved API "
                                                         u"keys. No automatic retry "
                                                         u"will run."_s));
            },
            APIProvider::groq, u"k"_s, u"m"_s, true,
            u"Could not update saved API keys. No automatic retry will run."_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scene scene;
        if (c.setUp)
            c.setUp(scene);
        const Snapshot before(scene);
        EXPECT_EQ(karvoMessage([&] { scene.pool->add(c.provider, c.key, c.model, c.remember); }), c.refusal);
        EXPECT_TRUE(Snapshot(scene) == before);
    }
}

TEST(MivoPoolAdd, TrimsKeepsKeysInMemoryAndStoresRememberedConnectionsWithoutKeys)
{
    Scene scene;
    scene.pool->add(APIProvider::groq, u" secret-one\n"_s, u" openai/gpt-oss-120b "_s, false);
    // Another provider may hold the same key; nothing is remembered yet, so the bundle
    // need not be loaded first and holds only the new key.
    scene.pool->add(APIProvider::mistral, u"secret-one"_s, u"mistral-small-latest"_s, true);
    ASSERT_EQ(scene.pool->accounts()->size(), 2);
    const APIAccount first = scene.pool->accounts()->at(0);
    const APIAccount second = scene.pool->accounts()->at(1);
    EXPECT_EQ(first.model, u"openai/gpt-oss-120b"_s);
    EXPECT_TRUE(first.enabled);
    EXPECT_EQ(scene.pool->health()->value(first.id), APIHealth());
    EXPECT_EQ(scene.rig.keys.bundle, (SavedKeyMap{{second.id, u"secret-one"_s}}));
    EXPECT_EQ(scene.pool->savedKeyCount(), 1);
    EXPECT_EQ(scene.pool->request(first).headers.at(0).second, "Bearer secret-one"_ba);

    // Only the remembered one is stored, and no key is.
    EXPECT_EQ(scene.rig.stored(), PoolRig::storedList({second}));
    for (const QVariant& value : scene.rig.preferences.values)
        EXPECT_FALSE(value.toByteArray().contains("secret")) << value.toByteArray().toStdString();

    // The next remembered add extends the bundle it wrote.
    scene.pool->add(APIProvider::gemini, u"secret-two"_s, u"gemini-3.1-flash-lite"_s, true);
    EXPECT_EQ(scene.rig.keys.bundle->size(), 2);
    // No read happened: the second remembered add extended the bundle the pool had cached from its
    // own first write.
    EXPECT_EQ(scene.rig.keys.count(ScriptedKeyStore::Call::read), 0);
    // A remembered add writes within the call on the main thread, so a failure can be thrown to
    // the caller, unlike the save flow, which works on another thread and reports through the
    // status.
    for (const ScriptedKeyStore::Entry& call : scene.rig.keys.calls())
        EXPECT_TRUE(call.onMainThread);
}

TEST(MivoPoolRemove, FollowsItsChecksAndKeepsTheBundleInStep)
{
    const APIAccount a{.provider = APIProvider::groq, .model = u"m"_s};
    const APIAccount b{.provider = APIProvider::gemini, .model = u"m"_s};
    const QString testRunning = u"Wait for the connection test to finish."_s;
    const QString loadFirst = u"Click Load saved keys before removing a remembered connection."_s;
    const QString deleteFailed = u"Could not remove the older saved key."_s;
    const QString writeFailed = u"Could not update saved API keys. No automatic retry will run."_s;

    {
        SCOPED_TRACE("refusals change nothing");
        Scene scene;
        scene.restoreRemembered({a, b});
        EXPECT_EQ(karvoMessage([&] { scene.pool->remove(a.id); }), loadFirst);
        scene.holdLoad();
        EXPECT_EQ(karvoMessage([&] { scene.pool->remove(a.id); }), waitForLoading);
        // The store has no bundle, so the load ends with an empty one. That satisfies the load
        // check, and the next removal gets as far as deleting the older item.
        scene.finishFlow();

        scene.rig.keys.deleteLegacyFailure = std::make_exception_ptr(KarvoError(deleteFailed));
        // Deleting the older item comes before any other change, so when it fails nothing has to
        // be undone.
        const Snapshot before(scene);
        EXPECT_EQ(karvoMessage([&] { scene.pool->remove(a.id); }), deleteFailed);
        EXPECT_TRUE(Snapshot(scene) == before);
    }
    {
        SCOPED_TRACE("a failed bundle write leaves the connection; the older item is gone");
        Scene scene;
        scene.rig.keys.bundle = SavedKeyMap{{a.id, u"ka"_s}, {b.id, u"kb"_s}};
        scene.rig.keys.legacy = {{a.id, u"old"_s}};
        scene.restoreRemembered({a, b});
        awaitTask(scene.pool->loadSavedKeys());
        scene.rig.keys.writeFailure = std::make_exception_ptr(KarvoError(writeFailed));
        EXPECT_EQ(karvoMessage([&] { scene.pool->remove(a.id); }), writeFailed);
        // The older item is deleted before the bundle is written and is not put back when the
        // write fails. The connection stays with its key, so the removal can be tried again.
        EXPECT_TRUE(scene.rig.keys.legacy.isEmpty());
        EXPECT_EQ(scene.pool->accounts()->size(), 2);
        EXPECT_TRUE(scene.pool->hasKey(a.id));

        scene.rig.keys.writeFailure = nullptr;
        scene.pool->remove(a.id);
        EXPECT_EQ(scene.rig.keys.bundle, (SavedKeyMap{{b.id, u"kb"_s}}));
        EXPECT_EQ(scene.pool->accounts().value(), QList<APIAccount>{b});
        EXPECT_FALSE(scene.pool->hasKey(a.id));
        EXPECT_FALSE(scene.pool->health()->contains(a.id));
        EXPECT_FALSE(scene.pool->needsLegacyImport());
        EXPECT_EQ(scene.rig.stored(), PoolRig::storedList({b}));

        // The only remembered connection goes: an empty list is stored.
        scene.pool->remove(b.id);
        EXPECT_EQ(scene.rig.stored(), "[]"_ba);
        EXPECT_FALSE(scene.pool->needsLegacyImport());
    }
    {
        SCOPED_TRACE("a session-only connection needs no loaded bundle");
        Scene scene;
        scene.restoreRemembered({a});
        scene.pool->add(APIProvider::groq, u"k"_s, u"m"_s, false);
        const int calls = int(scene.rig.keys.calls().size());
        scene.pool->remove(scene.id(1));
        EXPECT_EQ(scene.pool->accounts().value(), QList<APIAccount>{a});
        EXPECT_TRUE(scene.pool->needsLegacyImport()); // a remembered one remains, nothing loaded
        EXPECT_EQ(scene.rig.keys.calls().size(), calls);

        // An id in no list passes and only recomputes and stores.
        const int writes = scene.rig.preferences.writes;
        scene.pool->remove(QUuid::createUuid());
        EXPECT_EQ(scene.rig.preferences.writes, writes + 1);
        EXPECT_EQ(scene.pool->accounts().value(), QList<APIAccount>{a});
    }
    {
        SCOPED_TRACE("a running test blocks only its own connection");
        Scene scene;
        scene.pool->add(APIProvider::groq, u"k1"_s, u"m"_s, false);
        scene.pool->add(APIProvider::groq, u"k2"_s, u"m"_s, false);
        // The delayed reply keeps the test running for 300 ms, so that the refused removal and the
        // other one both happen meanwhile.
        scene.rig.provider.enqueue(FakeReply::json({}, 500).withHeadDelay(std::chrono::milliseconds(300)));
        TaskProbe<void> test(scene.pool->test(scene.id(0)));
        EXPECT_EQ(karvoMessage([&] { scene.pool->remove(scene.id(0)); }), testRunning);
        scene.pool->remove(scene.id(1));
        test.wait();
        // The second connection is gone, so index 0 is still the tested one; with its test
        // finished it can go, although the reply was an error.
        scene.pool->remove(scene.id(0));
        EXPECT_TRUE(scene.pool->accounts()->isEmpty());
    }
}

TEST(MivoPoolMove, SwapsWithinTheListAndStoresOnlyAChange)
{
    struct Case
    {
        int index; // -1: an unknown id
        int offset;
        // Original positions in their new order: index 0 with offset 3 swaps the ends of 0, 1, 2,
        // 3 and gives 3, 1, 2, 0.
        QList<int> order;
    };
    const Case cases[] = {
        {0, -1, {0, 1, 2, 3}},
        {3, 1, {0, 1, 2, 3}},
        {1, -1, {1, 0, 2, 3}},
        {1, 1, {0, 2, 1, 3}},
        {0, 3, {3, 1, 2, 0}}, // a larger offset swaps the two and leaves the others
        {0, 4, {0, 1, 2, 3}},
        {-1, 1, {0, 1, 2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.index << " by " << c.offset);
        Scene scene;
        const QList<APIAccount> accounts = someAccounts(4);
        scene.restoreRemembered(accounts);
        const int writes = scene.rig.preferences.writes;
        scene.pool->move(c.index < 0 ? QUuid::createUuid() : accounts[c.index].id, c.offset);
        QList<APIAccount> expected;
        for (int i : c.order)
            expected.append(accounts[i]);
        EXPECT_EQ(scene.pool->accounts().value(), expected);
        // Taken from the expected order, so a move that points outside the list, such as 0 by 4
        // among four connections, must cause no write.
        const bool changed = expected != accounts;
        EXPECT_EQ(scene.rig.preferences.writes, writes + (changed ? 1 : 0));
        if (changed) {
            EXPECT_EQ(scene.rig.stored(), PoolRig::storedList(expected));
        }
    }
}

TEST(MivoPoolToggle, KeepsKeyAndHealthButLeavesTheChain)
{
    Scene scene;
    scene.pool->add(APIProvider::groq, u"k"_s, u"m"_s, false);
    const QUuid id = scene.id(0);
    const APIHealth health = scene.pool->health()->value(id);
    scene.pool->toggle(id);
    EXPECT_FALSE(scene.pool->accounts()->at(0).enabled);
    EXPECT_TRUE(scene.pool->hasKey(id));
    EXPECT_EQ(scene.pool->health()->value(id), health);
    EXPECT_FALSE(scene.pool->hasConnections());
    EXPECT_TRUE(scene.pool->chain(true).isEmpty());

    scene.pool->toggle(QUuid::createUuid());
    scene.pool->toggle(id);
    EXPECT_TRUE(scene.pool->hasConnections());
    EXPECT_EQ(scene.pool->chain(false).size(), 1);
}

TEST(MivoPoolSessionKey, RefusesInOrderAndWritesNothingDurable)
{
    const APIAccount remembered{.provider = APIProvider::groq, .model = u"m"_s};
    Scene scene;
    scene.restoreRemembered({remembered});
    scene.pool->add(APIProvider::groq, u"taken"_s, u"m"_s, false);
    scene.pool->add(APIProvider::gemini, u"other"_s, u"m"_s, false);

    // Key and id are both bad here, so the message shows that the running flow is checked first.
    scene.holdLoad();
    EXPECT_EQ(
        karvoMessage([&] { scene.pool->useSessionKey(u"x y"_s, QUuid::createUuid()); }), waitForLoading);
    scene.finishFlow();

    struct Case
    {
        QUuid id;
        QString key;
        QString refusal;
    };
    // These run one after another on the same scene. The first entry has both an unknown id and a
    // bad key, and the id is reported; the fifth leaves "other" on the remembered connection,
    // which the checks after the loop rely on.
    const Case cases[] = {
        {QUuid::createUuid(), u"x y"_s, u"Connection no longer exists."_s},
        {remembered.id, u"\t\n"_s, u"Paste a valid API key."_s},
        {remembered.id, u"x y"_s, u"Paste a valid API key."_s},
        {remembered.id, u" taken "_s, alreadyConnected},
        {remembered.id, u"other"_s, {}}, // held by another provider
        {scene.id(1), u"taken"_s, {}},   // the key this very connection holds
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key.toStdString());
        const Snapshot before(scene);
        EXPECT_EQ(karvoMessage([&] { scene.pool->useSessionKey(c.key, c.id); }), c.refusal);
        if (!c.refusal.isEmpty()) {
            EXPECT_TRUE(Snapshot(scene) == before);
        }
    }

    // The remembered connection now has a key for this run only.
    EXPECT_EQ(scene.pool->health()->value(remembered.id),
        (APIHealth{.state = u"Ready to test"_s,
            .detail = u"Key loaded for this session. No request has been sent."_s}));
    EXPECT_EQ(scene.pool->request(remembered).headers.at(0).second, "Bearer other"_ba);
    EXPECT_EQ(scene.rig.stored(), PoolRig::storedList({remembered}));
    EXPECT_EQ(scene.rig.keys.count(ScriptedKeyStore::Call::write), 0);
}

TEST(MivoPoolChain, TakesUsableEligibleConnectionsInOrder)
{
    const APIAccount keyless{.provider = APIProvider::groq, .model = u"m"_s};
    Scene scene;
    scene.restoreRemembered({keyless});
    // The keyless connection sits at 0, so the loop index equals the position in the list and
    // matches the key: position 3 holds k3.
    for (int i = 1; i < 5; ++i)
        scene.pool->add(APIProvider::groq, u"k%1"_s.arg(i), u"m"_s, false);
    const QUuid disabled = scene.id(1), blocked = scene.id(2), in20 = scene.id(3), in10 = scene.id(4);
    const QDateTime now = scene.rig.clock.now();
    // Feeds a failed reply into the pool. record() throws for its caller, but the test needs what
    // it leaves behind: a state that keeps the connection out of the chain, with or without a
    // retry time.
    const auto fail = [&](const QUuid& id, int status, const QByteArray& retryAfter) {
        HttpHead head{.status = status};
        if (!retryAfter.isEmpty())
            head.headers.append({"Retry-After"_ba, retryAfter});
        EXPECT_THROW(scene.pool->record(head, id, now), ProviderFailure);
    };
    scene.pool->toggle(disabled);
    // 401 without a retry time blocks past both times below, until complete() is called; 429 and
    // 503 with Retry-After block for 20 and 10 seconds from now.
    fail(blocked, 401, {});
    fail(in20, 429, "20");
    fail(in10, 503, "10");
    const auto chain = [&](bool fallback, int after) {
        QList<QUuid> ids;
        for (const APIAccount& account : scene.pool->chain(fallback, now.addSecs(after)))
            ids.append(account.id);
        return ids;
    };

    EXPECT_EQ(chain(true, 0), QList<QUuid>());
    EXPECT_EQ(chain(true, 10), QList<QUuid>{in10}); // a retry time equal to now is eligible
    // The list order decides, not the retry time: in20 stands before in10 although it became
    // eligible later.
    EXPECT_EQ(chain(true, 20), (QList<QUuid>{in20, in10}));
    // Without fallback the blocked primary is not replaced by an eligible backup.
    EXPECT_EQ(chain(false, 20), QList<QUuid>());

    scene.pool->complete(blocked);
    EXPECT_EQ(chain(false, 0), QList<QUuid>{blocked});
    EXPECT_EQ(chain(true, 20), (QList<QUuid>{blocked, in20, in10}));
    scene.pool->toggle(disabled);
    EXPECT_EQ(chain(true, 20), (QList<QUuid>{disabled, blocked, in20, in10}));
    EXPECT_EQ(chain(false, 20), QList<QUuid>{disabled});
}

TEST(MivoPoolObservation, OwnerAndFieldSubscribersSeeTheOldValueAndGetTheNew)
{
    Scene scene;
    QStringList log;
    // Reads the pool at the moment of the notification, which tells whether the field has already
    // changed.
    const auto sizeNow = [&] { return QString::number(scene.pool->accounts()->size()); };
    QObject::connect(
        scene.pool.get(), &MivoPool::willChange, [&] { log.append(u"will change at "_s + sizeNow()); });
    // Subscribing delivers the current value at once, hence the entry "got 0 at 0" before the add.
    Subscription subscription = scene.pool->accounts().subscribe([&](const QList<APIAccount>& accounts) {
        log.append(u"got %1 at %2"_s.arg(accounts.size()).arg(sizeNow()));
    });
    scene.pool->add(APIProvider::groq, u"k"_s, u"m"_s, false);
    // The health assignment of the same add comes after the accounts' delivery.
    EXPECT_EQ(log.mid(0, 3), (QStringList{u"got 0 at 0"_s, u"will change at 0"_s, u"got 1 at 0"_s}));
    EXPECT_EQ(log.size(), 4);
    // This one announces the health, and by then the accounts field holds the new connection.
    EXPECT_EQ(log.last(), u"will change at 1"_s);
}
