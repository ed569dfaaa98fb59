// The remembered connections, the preference "mivo.connections", as the pool restores
// them when it is created: a JSON array of connections without keys, taken whole or
// not at all, the first five kept, each one "Key not loaded" and remembered, no key in
// memory and the keyring never touched. The next save stores those five, without
// keys, and a pool made from it restores the same list.
// fuzz-options: -max_len=4096 -dict=json.dict

#include "fuzz/support/fuzzing.h"
#include "fuzz/support/pool.h"

#include "connections/connection_records.h"
#include "model/json_support.h"
#include "model/uuid_text.h"
#include "tests/support/in_memory_preferences.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

using namespace Qt::StringLiterals;

namespace {

const QString kConnections = u"mivo.connections"_s;
const QSet<QString> kFields{u"id"_s, u"provider"_s, u"model"_s, u"enabled"_s};

// The stored entry the connection came from.
void checkRestored(const APIAccount& account, const QJsonValue& entry)
{
    const QJsonObject stored = entry.toObject();
    FUZZ_CHECK(QUuid::fromString(stored.value("id"_L1).toString()) == account.id);
    FUZZ_CHECK(stored.value("provider"_L1).toString() == rawValue(account.provider));
    FUZZ_CHECK(stored.value("model"_L1).toString() == account.model);
    FUZZ_CHECK(stored.value("enabled"_L1) == QJsonValue(account.enabled));
}

void checkPool(const MivoPool& pool)
{
    QSet<QUuid> ids;
    for (const APIAccount& account : pool.accounts().value()) {
        ids.insert(account.id);
        const APIHealth health = pool.health()->value(account.id);
        FUZZ_CHECK(health.state == "Key not loaded"_L1);
        FUZZ_CHECK(health.detail
            == "Paste a key for this session, or choose Load saved keys. Opening Mivo does not access the keyring."_L1);
        FUZZ_CHECK(!health.blocked && !health.retryAt && !health.checked && health.requestCount == 0);
        FUZZ_CHECK(!pool.hasKey(account.id));
    }
    FUZZ_CHECK(pool.health()->size() == ids.size());
    FUZZ_CHECK(pool.savedKeyCount() == ids.size());
    FUZZ_CHECK(!pool.hasConnections() && pool.chain(true).isEmpty());
    FUZZ_CHECK(!pool.needsLegacyImport() && !pool.loadingSavedKeys() && pool.testing()->isEmpty());
}

// The list as the pool saved it: compact, every id upper case, no key or other field.
void checkSaved(const QByteArray& saved, const QList<APIAccount>& accounts)
{
    const QJsonArray list = QJsonDocument::fromJson(saved).array();
    FUZZ_CHECK(list.size() == accounts.size());
    for (qsizetype i = 0; i < list.size(); ++i) {
        const QJsonObject entry = list[i].toObject();
        const QStringList fields = entry.keys();
        FUZZ_CHECK(QSet<QString>(fields.begin(), fields.end()) == kFields);
        FUZZ_CHECK(entry.value("id"_L1).toString() == uuidText(accounts[i].id));
        checkRestored(accounts[i], entry);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray stored = Fuzz::bytes(data, size);
    InMemoryPreferences defaults;
    defaults.values.insert(kConnections, stored);
    const std::unique_ptr<MivoPool> pool = Fuzz::pool(true, defaults);
    FUZZ_CHECK(defaults.writes == 0);
    checkPool(*pool);

    // Taken whole: a list whose every entry is a connection gives its first five, any
    // other value none.
    const QList<APIAccount> accounts = pool->accounts();
    const QJsonDocument document = QJsonDocument::fromJson(stored);
    const QJsonArray list = document.array();
    QList<APIAccount> entries;
    bool whole = document.isArray();
    for (qsizetype i = 0; i < list.size() && whole; ++i) {
        const auto entry = Fuzz::unlessRefused(
            [&] { return APIAccount::fromJson(Json::asObject(list[i], "connection"_L1)); });
        whole = entry.has_value();
        if (entry && entries.size() < MivoPool::maximumConnections) {
            checkRestored(*entry, list[i]);
            entries.append(*entry);
        }
    }
    FUZZ_CHECK(accounts == (whole ? entries : QList<APIAccount>()));

    // The next edit stores the list as restored; it reads back the same.
    if (accounts.isEmpty())
        return 0;
    pool->toggle(accounts.first().id);
    pool->toggle(accounts.first().id);
    FUZZ_CHECK(pool->accounts().value() == accounts);
    const QByteArray saved = defaults.values.value(kConnections).toByteArray();
    checkSaved(saved, accounts);
    InMemoryPreferences again;
    again.values.insert(kConnections, saved);
    FUZZ_CHECK(Fuzz::pool(true, again)->accounts().value() == accounts);
    return 0;
}
