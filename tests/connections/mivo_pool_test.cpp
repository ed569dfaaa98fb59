#include "connections/mivo_pool.h"

#include "model/json_support.h"
#include "support/karvo_message.h"
#include "support/pool_rig.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

const QString connectionsKey = u"mivo.connections"_s;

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
    QList<APIAccount> expected = stored.first(5);
    expected[0].enabled = false;
    EXPECT_EQ(rig.stored(), PoolRig::storedList(expected));
}

TEST(MivoPoolRestore, AStoredValueThatIsNoListOfConnectionsGivesAnEmptyPool)
{
    QJsonObject missingModel = someAccounts(1)[0].toJson();
    missingModel.remove(u"model"_s);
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
