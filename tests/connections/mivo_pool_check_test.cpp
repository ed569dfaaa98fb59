/*
 * Checks the connection test of MivoPool: what pool->test() sends, how the reply becomes an
 * APIHealth, and which connections testing() lists meanwhile. The pool sends one short chat
 * request, records the head and then judges the body; for OpenRouter a success is followed by a
 * second request for credit figures. Problems end up in the health and are not thrown, so the
 * tests read f.health() after f.test(). Times can be compared exactly, since they come from the
 * rig's clock.
 */
#include "connections/mivo_pool.h"

#include "support/async_test.h"
#include "support/pool_rig.h"
#include "support/qt_print.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Wraps content as {"choices":[{"message":{"content":...}}]}. It takes any JSON value, so that a
// case can pass 7 where text belongs.
QJsonObject reply(const QJsonValue& content)
{
    return QJsonObject{
        {u"choices"_s, QJsonArray{QJsonObject{{u"message"_s, QJsonObject{{u"content"_s, content}}}}}}};
}

QJsonObject credit(const QJsonObject& data)
{
    return QJsonObject{{u"data"_s, data}};
}

// Builds on SessionPool, whose pool, rig, connect() and health() the tests use. test() also checks
// that the id has left the testing set, since a leftover id would make a later test of that
// connection return at once.
struct Fixture : SessionPool
{
    // Runs the test to its end; it never throws.
    void test(const QUuid& id)
    {
        TaskProbe<void> probe(pool->test(id));
        probe.wait();
        EXPECT_EQ(probe.error(), nullptr);
        EXPECT_FALSE(pool->testing()->contains(id));
    }
};

const QString interrupted = u"Interrupted"_s;

} // namespace

TEST(MivoPoolCheck, AnyNonEmptyReplyTextMakesTheConnectionHealthy)
{
    Fixture f;
    const APIAccount account = f.connect(APIProvider::groq, u"openai/gpt-oss-120b"_s);
    // The padding shows that the reply needn't equal OK: it is enough that the text isn't blank.
    f.rig.provider.enqueue(
        FakeReply::json(reply(u"  OK \n"_s)).withHeader("x-ratelimit-remaining-requests", "9"));
    f.test(account.id);
    const APIHealth health = f.health(account.id);
    EXPECT_EQ(health.state, u"Healthy"_s);
    EXPECT_EQ(health.detail, u"Last answer completed successfully."_s);
    EXPECT_EQ(health.quota, u"requests: 9"_s);
    EXPECT_EQ(health.requestCount, 1);

    ASSERT_EQ(f.rig.provider.requests().size(), 1); // no credit query for Groq
    const RecordedRequest& sent = f.rig.provider.requests()[0];
    EXPECT_EQ(sent.path, "/groq/chat/completions"_ba);
    EXPECT_EQ(sent.header("Authorization"), "Bearer k"_ba);
    // Parsed before comparing, so the order of the keys in the body doesn't matter.
    EXPECT_EQ(QJsonDocument::fromJson(sent.body).object(),
        (QJsonObject{{u"model"_s, u"openai/gpt-oss-120b"_s}, {u"stream"_s, false}, {u"max_tokens"_s, 1024},
            {u"messages"_s,
                QJsonArray{QJsonObject{
                    {u"role"_s, u"user"_s}, {u"content"_s, u"Connection check. Reply only with OK."_s}}}}}));
}

TEST(MivoPoolCheck, BrokenRepliesInterruptWithACoolDown)
{
    struct Case
    {
        const char* what;
        std::optional<FakeReply> reply; // absent: the connection has no key, nothing is sent
        std::optional<bool> recorded;   // absent: either way
    };
    // The request count tells how far a check got. The body is read before the head is recorded,
    // and the head is recorded before the JSON is judged. So blank text or missing choices leave a
    // count of 1, while the oversized body (2,000,001 spaces plus two bytes, against a limit of
    // 2,000,000) leaves 0.
    const Case cases[] = {
        {"blank text", FakeReply::json(reply(u" \n "_s)), true},
        {"text of another type", FakeReply::json(reply(7)), true},
        {"no choices", FakeReply::json({{u"id"_s, u"x"_s}}), true},
        {"not JSON", FakeReply::text("OK"), true},
        {"an array", FakeReply::text("[1]", 200, "application/json"), true},
        {"more than 2,000,000 bytes",
            FakeReply::text(QByteArray(2'000'001, ' ') + "{}", 200, "application/json"), false},
        // Qt sometimes reports a chunked body cut between two chunks as ended: the test
        // then records the head and fails on the truncated JSON.
        {"dropped mid-body", FakeReply::text("{\"choices\"", 200, "application/json").thenDrop(),
            std::nullopt},
        {"no key", std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        APIAccount account = f.connect();
        if (c.reply) {
            f.rig.provider.enqueue(*c.reply);
        } else {
            // The account is stored without a key and the pool is rebuilt from the preferences;
            // the id stays the same, so the health can still be looked up by it.
            f.rig.preferences.values[u"mivo.connections"_s] = PoolRig::storedList({account});
            f.pool = f.rig.make(true);
        }
        const QDateTime now = f.rig.clock.now();
        f.test(account.id);
        const APIHealth health = f.health(account.id);
        EXPECT_EQ(health.state, interrupted);
        // The cool-down is 30 seconds from the moment of the test, even when no request was sent.
        EXPECT_EQ(health.retryAt, now.addSecs(30));
        if (c.recorded) {
            EXPECT_EQ(health.requestCount, *c.recorded ? 1 : 0);
        }
        EXPECT_EQ(f.rig.provider.requests().size(), c.reply ? 1 : 0);
    }
}

TEST(MivoPoolCheck, AFailingStatusKeepsWhatRecordWrote)
{
    Fixture f;
    // OpenRouter is the provider with a credit query, so the count of one request below means
    // something.
    const APIAccount account = f.connect(APIProvider::openrouter, u"openrouter/free"_s);
    f.rig.provider.enqueue(FakeReply::json({{u"error"_s, u"no"_s}}, 401));
    f.test(account.id);
    // record() has already written this state; what handles the failure afterwards must not
    // overwrite it with Interrupted.
    EXPECT_EQ(f.health(account.id).state, u"Key / access rejected"_s);
    EXPECT_TRUE(f.health(account.id).blocked);
    EXPECT_EQ(f.rig.provider.requests().size(), 1); // no credit query after a failure
}

TEST(MivoPoolCheck, ASecondTestOfTheSameConnectionReturnsAtOnce)
{
    Fixture f;
    const APIAccount account = f.connect();
    // The delayed head keeps the first test in flight while the second is started and the set is
    // inspected.
    f.rig.provider.enqueue(FakeReply::json(reply(u"OK"_s)).withHeadDelay(200ms));
    QList<QSet<QUuid>> seen;
    const Subscription watching
        = f.pool->testing().subscribe([&](const QSet<QUuid>& ids) { seen.append(ids); });
    TaskProbe<void> first(f.pool->test(account.id));
    // No event loop runs since the call: test() must enter the id into the set before it first
    // suspends, or a second call could slip in.
    EXPECT_EQ(f.pool->testing().value(), QSet<QUuid>{account.id});
    TaskProbe<void> second(f.pool->test(account.id));
    EXPECT_TRUE(second.done());
    EXPECT_EQ(f.pool->testing().value(), QSet<QUuid>{account.id});
    first.wait();
    // The first entry is the value handed over on subscribing; then the id enters and leaves. The
    // second call adds neither an entry nor a request.
    EXPECT_EQ(seen, (QList<QSet<QUuid>>{{}, {account.id}, {}}));
    EXPECT_EQ(f.rig.provider.requests().size(), 1);

    // An id that is not in the list never enters the set.
    TaskProbe<void> unknown(f.pool->test(QUuid::createUuid()));
    EXPECT_TRUE(unknown.done());
    EXPECT_EQ(seen.size(), 3);
}

TEST(MivoPoolCheck, OpenRouterCreditReplacesTheQuotaLine)
{
    // Follows the figures as soon as at least one of them is a number; with neither, the line from
    // the rate-limit header stays.
    const QString tail = u" · Free request allowance not reported"_s;
    struct Case
    {
        const char* what;
        FakeReply creditReply;
        QString quota;
    };
    // The two figures are taken separately: null usage with a cap of 2.25 shows the cap alone.
    // Figures given as text don't count as numbers, so that case falls back to "requests: 5", as
    // the unusable replies do. Amounts are written without padding, 0.5 as $0.5 and 10 as $10.
    const Case cases[] = {
        {"both numbers",
            FakeReply::json(
                credit({{u"usage_daily"_s, 0.5}, {u"limit_remaining"_s, 10}, {u"label"_s, u"x"_s}})),
            u"Daily credit usage: $0.5 · Key credit cap remaining: $10"_s + tail},
        {"only the cap",
            FakeReply::json(credit({{u"usage_daily"_s, QJsonValue::Null}, {u"limit_remaining"_s, 2.25}})),
            u"Key credit cap remaining: $2.25"_s + tail},
        {"numbers as text",
            FakeReply::json(credit({{u"usage_daily"_s, u"0.5"_s}, {u"limit_remaining"_s, u"1"_s}})),
            u"requests: 5"_s},
        {"no data object", FakeReply::json({{u"data"_s, 3}}), u"requests: 5"_s},
        {"a failing status", FakeReply::json(credit({{u"limit_remaining"_s, 10}}), 500), u"requests: 5"_s},
        {"not JSON", FakeReply::text("nope"), u"requests: 5"_s},
        {"too large", FakeReply::text(QByteArray(2'000'001, ' '), 200, "application/json"), u"requests: 5"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        const APIAccount account = f.connect(APIProvider::openrouter, u"meta/llama:free"_s);
        f.rig.provider.enqueue(
            FakeReply::json(reply(u"OK"_s)).withHeader("x-ratelimit-remaining-requests", "5"));
        // Queue order matters: the chat reply above is consumed first, this one answers the credit
        // query.
        f.rig.provider.enqueue(c.creditReply);
        f.test(account.id);
        const APIHealth health = f.health(account.id);
        // A failed credit query must not spoil the check: the state is Healthy even when that
        // query ends with status 500.
        EXPECT_EQ(health.state, u"Healthy"_s);
        EXPECT_EQ(health.quota, c.quota);
        EXPECT_EQ(health.requestCount, 1); // the query is not recorded as a request

        ASSERT_EQ(f.rig.provider.requests().size(), 2);
        const RecordedRequest& query = f.rig.provider.requests()[1];
        EXPECT_EQ(query.method, "GET"_ba);
        EXPECT_EQ(query.path, "/openrouter/key"_ba);
        EXPECT_EQ(query.header("Authorization"), "Bearer k"_ba);
        EXPECT_EQ(query.header("Content-Type"), std::nullopt);
    }
}
