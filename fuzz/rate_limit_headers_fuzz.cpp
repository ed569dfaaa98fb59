// A provider's response head as MivoPool::record folds it into a connection's health:
// the quota line from the rate-limit headers (entries in their fixed order, each value
// cut to 80 characters), the state of the status, and the cool-down of "Retry-After".
// Recorded on a fresh connection and on one already blocked and cooling down.
//
// Input: the status as a decimal number on the first line, then one header a line,
// "name:value" (spaces after the colon dropped; a line without a colon is a name with
// an empty value). Any other bytes are kept as they are.
// fuzz-options: -max_len=2048 -dict=rate_limit_headers.dict

#include "fuzz/support/fuzzing.h"
#include "fuzz/support/pool.h"

#include "connections/provider_failure.h"
#include "tests/support/in_memory_preferences.h"

#include <QStringList>

#include <array>

using namespace Qt::StringLiterals;

namespace {

const QDateTime kNow(QDate(2025, 6, 1), QTime(12, 0, 0), Qt::UTC);
const QDateTime kStarted = kNow.addMSecs(-1500);

// The quota line's headers in the order of their entries, each with its label.
struct QuotaHeader
{
    QByteArrayView name;
    QLatin1StringView label;
};
constexpr std::array<QuotaHeader, 10> kQuotaHeaders{{
    {"x-ratelimit-remaining-requests", "requests"_L1},
    {"x-ratelimit-remaining-tokens", "tokens"_L1},
    {"x-ratelimit-remaining-requests-day", "requests-day"_L1},
    {"x-ratelimit-remaining-requests-minute", "requests-minute"_L1},
    {"x-ratelimit-remaining-tokens-day", "tokens-day"_L1},
    {"x-ratelimit-remaining-tokens-minute", "tokens-minute"_L1},
    {"x-ratelimit-reset-requests", "reset-requests"_L1},
    {"x-ratelimit-reset-tokens", "reset-tokens"_L1},
    {"x-ratelimit-reset-requests-day", "reset-requests-day"_L1},
    {"x-ratelimit-reset-tokens-minute", "reset-tokens-minute"_L1},
}};

// What a failing status does to the health: its state, whether it blocks the
// connection, and the cool-down without a "Retry-After" (0: retryAt stays as it was).
struct StatusRow
{
    QList<int> statuses; // empty: any other status
    QLatin1StringView state;
    bool blocks;
    int coolDownSeconds;
};
const std::array<StatusRow, 5> kFailures{{
    {{400, 404, 422}, "Check model / request"_L1, true, 0},
    {{401, 403}, "Key / access rejected"_L1, true, 0},
    {{402}, "Credits exhausted"_L1, true, 0},
    {{429}, "Quota / rate limited"_L1, false, 60},
    {{}, "Unavailable"_L1, false, 30},
}};

HttpHead headOf(QByteArrayView input)
{
    const QList<QByteArray> lines = input.toByteArray().split('\n');
    HttpHead head{.status = lines.first().toInt()};
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray& line = lines[i];
        const qsizetype colon = line.indexOf(':');
        if (colon < 0) {
            head.headers.append({line, QByteArray()});
            continue;
        }
        qsizetype start = colon + 1;
        while (start < line.size() && line[start] == ' ')
            ++start;
        head.headers.append({line.first(colon), line.sliced(start)});
    }
    return head;
}

// The first value of a header, its name (given in lower case) matched in any case of
// its ASCII letters.
std::optional<QString> valueOf(const HttpHead& head, QByteArrayView name)
{
    for (const auto& [key, value] : head.headers) {
        if (key.toLower() == name)
            return QString::fromLatin1(value);
    }
    return std::nullopt;
}

QString quotaLine(const HttpHead& head)
{
    QStringList entries;
    for (const QuotaHeader& header : kQuotaHeaders) {
        // Latin-1 without a line feed: every character is one code unit.
        if (const std::optional<QString> value = valueOf(head, header.name))
            entries.append(header.label + ": "_L1 + value->left(80));
    }
    return entries.isEmpty() ? u"Remaining quota not reported by provider"_s : entries.join(u" · "_s);
}

// The health record() should leave, and the failure it should throw (absent for a
// success status).
std::pair<APIHealth, std::optional<ProviderFailure>> expected(const APIHealth& before, const HttpHead& head)
{
    APIHealth health = before;
    health.checked = kNow;
    health.latency = 1.5;
    health.requestCount += 1;
    health.quota = quotaLine(head);
    if (head.status >= 200 && head.status <= 299) {
        health.state = u"Responding"_s;
        health.detail = u"Response received; waiting for completion."_s;
        health.blocked = false;
        health.retryAt.reset();
        return {health, std::nullopt};
    }
    const ProviderFailure failure(
        head.status, ProviderFailure::retryDate(valueOf(head, "retry-after"), kNow));
    const StatusRow& row = *std::find_if(kFailures.begin(), kFailures.end(),
        [&](const StatusRow& row) { return row.statuses.isEmpty() || row.statuses.contains(head.status); });
    health.state = row.state;
    health.detail = failure.errorDescription();
    health.blocked = health.blocked || row.blocks;
    if (row.coolDownSeconds > 0)
        health.retryAt = failure.retryAt.value_or(kNow.addSecs(row.coolDownSeconds));
    return {health, failure};
}

void checkRecord(MivoPool& pool, const APIAccount& account, const HttpHead& head)
{
    const auto [health, failure] = expected(pool.health()->value(account.id), head);
    std::optional<ProviderFailure> thrown;
    try {
        pool.record(head, account.id, kStarted);
    } catch (const ProviderFailure& error) {
        thrown = error;
    }
    FUZZ_CHECK(thrown.has_value() == failure.has_value());
    if (thrown)
        FUZZ_CHECK(thrown->status == failure->status && thrown->retryAt == failure->retryAt);
    FUZZ_CHECK(pool.health()->value(account.id) == health);

    const bool eligible = !health.blocked && !(health.retryAt && *health.retryAt > kNow);
    FUZZ_CHECK(pool.chain(true, kNow).contains(account) == eligible);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const HttpHead head = headOf(QByteArrayView(data, qsizetype(size)));
    InMemoryPreferences defaults;
    const Fuzz::StillClock clock(kNow);
    const std::unique_ptr<MivoPool> pool = Fuzz::pool(false, defaults, clock);
    pool->add(APIProvider::groq, u"fresh-key"_s, suggestedModel(APIProvider::groq), false);
    pool->add(APIProvider::groq, u"cooling-key"_s, suggestedModel(APIProvider::groq), false);
    const APIAccount fresh = pool->accounts()->at(0);
    const APIAccount cooling = pool->accounts()->at(1);

    // Blocked by a 401, then cooling down after a 503.
    for (const int status : {401, 503}) {
        try {
            pool->record(HttpHead{.status = status}, cooling.id, kStarted);
        } catch (const ProviderFailure&) {
        }
    }
    FUZZ_CHECK(pool->health()->value(cooling.id).blocked && pool->health()->value(cooling.id).retryAt);

    checkRecord(*pool, fresh, head);
    checkRecord(*pool, cooling, head);
    FUZZ_CHECK(defaults.writes == 0);
    return 0;
}
