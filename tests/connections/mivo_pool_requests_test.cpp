/*
 * Checks the steps around one request of MivoPool: request() builds it, record() judges the head
 * of the answer, and complete() or failed() settles the outcome. These last three share one
 * APIHealth per connection, and many expectations concern what a step overwrites there and what it
 * leaves alone. The pool doesn't send these requests itself; the fixture passes them to the rig's
 * session and hands the head back to record(). A status outside 200 to 299 makes record() write
 * the health first and then throw a ProviderFailure, which may reach failed() as well.
 */
#include "connections/mivo_pool.h"

#include "connections/network_error.h"
#include "connections/provider_failure.h"
#include "model/errors.h"
#include "support/async_test.h"
#include "support/karvo_message.h"
#include "support/pool_rig.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// One message covers a missing key, a model that isn't permitted and an unknown path.
const QString needsKey = u"This connection needs a valid API key and model."_s;
const QString noQuota = u"Remaining quota not reported by provider"_s;

// Adds the round trip between request() and record() to SessionPool, which provides the pool, the
// rig, connect() and health().
struct Fixture : SessionPool
{

    // Sends the request to the fake provider, which answers with the reply; the head.
    HttpHead exchange(const HttpRequest& request, FakeReply reply)
    {
        rig.provider.enqueue(std::move(reply));
        // The head is enough for record(), so the body is dropped unread.
        return awaitTask(rig.session->send(request)).head;
    }
    // One attempt as the callers run it, up to record(); the failure it threw, if any.
    std::optional<ProviderFailure> attempt(const APIAccount& account, FakeReply reply)
    {
        // Taken before the send, because record() measures the latency from it.
        const QDateTime started = rig.clock.now();
        const HttpHead head
            = exchange(pool->request(account, u"chat/completions"_s, QJsonObject{}), std::move(reply));
        try {
            pool->record(head, account.id, started);
        } catch (const ProviderFailure& failure) {
            // Returned as a value so that a test can look at the status; an exception of another
            // type passes through and fails the test.
            return failure;
        }
        return std::nullopt;
    }
};

} // namespace

TEST(MivoPoolRequest, CarriesTheKeyAndTheJsonHeadersToBasePlusPath)
{
    Fixture f;
    const APIAccount account = f.connect();
    const QJsonObject payload{{u"model"_s, u"m"_s}, {u"stream"_s, true}, {u"max_tokens"_s, 1536}};
    const HttpRequest request = f.pool->request(account, u"chat/completions"_s, payload);
    EXPECT_EQ(request.method, "POST"_ba);
    EXPECT_EQ(request.url, f.rig.provider.url(u"groq/chat/completions"_s));
    EXPECT_EQ(request.headers,
        (HttpHeaders{{"Authorization", "Bearer k"}, {"Content-Type", "application/json"},
            {"Accept", "text/event-stream, application/json"}}));

    f.exchange(request, FakeReply::json({}));
    const RecordedRequest& sent = f.rig.provider.requests().last();
    EXPECT_EQ(sent.method, "POST"_ba);
    EXPECT_EQ(sent.path, "/groq/chat/completions"_ba);
    EXPECT_EQ(sent.header("Authorization"), "Bearer k"_ba);
    EXPECT_EQ(sent.header("Content-Type"), "application/json"_ba);
    EXPECT_EQ(sent.header("Accept"), "text/event-stream, application/json"_ba);
    EXPECT_EQ(QJsonDocument::fromJson(sent.body).object(), payload);

    // Without a payload: a GET with the authorisation alone.
    const HttpRequest key = f.pool->request(account, u"key"_s);
    EXPECT_EQ(key.method, "GET"_ba);
    EXPECT_EQ(key.headers, (HttpHeaders{{"Authorization", "Bearer k"}}));
    EXPECT_TRUE(key.body.isEmpty());
    f.exchange(key, FakeReply::json({}));
    EXPECT_EQ(f.rig.provider.requests().last().path, "/groq/key"_ba);
    EXPECT_EQ(f.rig.provider.requests().last().header("Content-Type"), std::nullopt);
    EXPECT_EQ(f.pool->request(account, u"models"_s).url, f.rig.provider.url(u"groq/models"_s));
}

TEST(MivoPoolRequest, TheCataloguesBaseIsTheDefault)
{
    PoolRig rig;
    // Built directly, without the fixture's redirection to the fake provider, so the address comes
    // from base().
    MivoPool pool(false, *rig.session, rig.preferences, rig.keys.store(), rig.clock);
    pool.add(APIProvider::mistral, u"k"_s, u"m"_s, false);
    // The path is left out as well, which stands for chat/completions.
    EXPECT_EQ(pool.request(pool.accounts()->at(0)).url.toString(),
        base(APIProvider::mistral) + u"chat/completions"_s);
}

TEST(MivoPoolRequest, RefusesWithoutKeyPermittedModelOrKnownPath)
{
    Fixture f;
    const APIAccount account = f.connect(APIProvider::openrouter, u"openrouter/free"_s);
    // The id is unchanged, and with it the key, so it is the model that gets refused.
    APIAccount paid = account;
    paid.model = u"openai/gpt-4o"_s;
    APIAccount keyless = account;
    // Keys are looked up by the connection's id, so a fresh id leaves this copy without one.
    keyless.id = QUuid::createUuid();
    EXPECT_EQ(karvoMessage([&] { f.pool->request(paid); }), needsKey);
    EXPECT_EQ(karvoMessage([&] { f.pool->request(keyless); }), needsKey);
    // The path must match exactly. Tried are the tail of a valid path, one that climbs out of the
    // base, an empty one, and a valid one with a query attached.
    for (const QString& path : {u"completions"_s, u"../chat/completions"_s, u""_s, u"key?x=1"_s})
        EXPECT_EQ(karvoMessage([&] { f.pool->request(account, path); }), needsKey) << path.toStdString();
}

TEST(MivoPoolRecord, StatusesSetStateBlockAndCoolDown)
{
    struct Case
    {
        int status;
        // Sent as Retry-After when not empty. For 429 it gives the cool-down: "120" means 120
        // seconds, "0" is raised to 1, and unreadable text falls back to the 60 used without a
        // header. For 400 it is ignored, so the earlier 5 seconds stay.
        QByteArray retryAfter;
        QString state;
        // A 2xx lifts the block, and the other statuses leave it in place. Since the connection is
        // blocked beforehand, true here doesn't tell whether the status would set a block itself.
        bool blocked;
        // A new cool-down replaces the old one even if it is shorter: 429 with "0" turns 5 seconds
        // into 1. The date in the 500 case lies 600 seconds ahead, as the rig's clock stands at
        // 09:00:00 on that day.
        std::optional<int> retryIn; // seconds from now; absent: none
    };
    // Each case starts from a connection that is blocked (401) and cooling down for 5 s
    // (429), so that "unchanged" shows.
    const Case cases[] = {
        {200, {}, u"Responding"_s, false, std::nullopt},
        {204, {}, u"Responding"_s, false, std::nullopt},
        {400, "120", u"Check model / request"_s, true, 5},
        {404, {}, u"Check model / request"_s, true, 5},
        {422, {}, u"Check model / request"_s, true, 5},
        {401, {}, u"Key / access rejected"_s, true, 5},
        {403, {}, u"Key / access rejected"_s, true, 5},
        {402, {}, u"Credits exhausted"_s, true, 5},
        {429, "120", u"Quota / rate limited"_s, true, 120},
        {429, "0", u"Quota / rate limited"_s, true, 1},
        {429, "soon", u"Quota / rate limited"_s, true, 60},
        {429, {}, u"Quota / rate limited"_s, true, 60},
        {503, {}, u"Unavailable"_s, true, 30},
        {500, "Mon, 02 Mar 2026 09:10:00 GMT", u"Unavailable"_s, true, 600},
        {302, {}, u"Unavailable"_s, true, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        Fixture f;
        const APIAccount account = f.connect();
        ASSERT_TRUE(f.attempt(account, FakeReply::json({}, 401)));
        ASSERT_TRUE(f.attempt(account, FakeReply::json({}, 429).withHeader("Retry-After", "5")));
        ASSERT_TRUE(f.health(account.id).blocked);

        FakeReply reply = FakeReply::json({}, c.status);
        if (!c.retryAfter.isEmpty())
            reply.withHeader("Retry-After", c.retryAfter);
        const QDateTime now = f.rig.clock.now();
        const std::optional<ProviderFailure> failure = f.attempt(account, reply);
        const APIHealth health = f.health(account.id);
        EXPECT_EQ(health.state, c.state);
        EXPECT_EQ(health.blocked, c.blocked);
        EXPECT_EQ(health.retryAt, c.retryIn ? std::optional(now.addSecs(*c.retryIn)) : std::nullopt);
        // Two preparing attempts plus the one under test: failed attempts count too.
        EXPECT_EQ(health.requestCount, 3);
        EXPECT_EQ(health.checked, now);
        // A 302 belongs to the failing side: the session hands redirects back unfollowed, and
        // record() treats them as Unavailable.
        if (c.status >= 200 && c.status <= 299) {
            EXPECT_FALSE(failure);
            EXPECT_EQ(health.detail, u"Response received; waiting for completion."_s);
        } else {
            ASSERT_TRUE(failure);
            EXPECT_EQ(failure->status, c.status);
            EXPECT_EQ(health.detail, failure->errorDescription());
        }
    }
}

TEST(MivoPoolRecord, TheQuotaLineTakesTheRateLimitHeadersInOrder)
{
    Fixture f;
    const APIAccount account = f.connect();
    // The failure is ignored, so the helper also works for the 429 below: the quota line is
    // written before record() throws.
    const auto quotaAfter = [&](FakeReply reply) {
        f.attempt(account, std::move(reply));
        return f.health(account.id).quota;
    };
    EXPECT_EQ(quotaAfter(FakeReply::json({})
                             .withHeader("x-ratelimit-remaining-requests", "99")
                             .withHeader("x-ratelimit-remaining-tokens", "600")
                             .withHeader("x-ratelimit-reset-requests", "6s")),
        u"requests: 99 · tokens: 600 · reset-requests: 6s"_s);

    // Every header, given in reverse and in mixed case, comes out in the fixed order;
    // the others are not shown.
    const QList<QByteArray> names{"x-ratelimit-remaining-requests", "x-ratelimit-remaining-tokens",
        "x-ratelimit-remaining-requests-day", "x-ratelimit-remaining-requests-minute",
        "x-ratelimit-remaining-tokens-day", "x-ratelimit-remaining-tokens-minute",
        "x-ratelimit-reset-requests", "x-ratelimit-reset-tokens", "x-ratelimit-reset-requests-day",
        "x-ratelimit-reset-tokens-minute"};
    FakeReply all = FakeReply::json({}, 429).withHeader("x-ratelimit-limit-requests", "1000");
    // The value of a header is its index in names, so a correct line counts up from 0 to 9
    // whatever the order of arrival. Labels drop "x-ratelimit-" and "remaining-" but keep
    // "reset-". The signed index lets the loop end below zero.
    for (qsizetype i = names.size() - 1; i >= 0; --i)
        all.withHeader(names[i].toUpper(), QByteArray::number(i));
    EXPECT_EQ(quotaAfter(all),
        u"requests: 0 · tokens: 1 · requests-day: 2 · requests-minute: 3 · tokens-day: 4 · tokens-minute: 5 "
        u"· "
        u"reset-requests: 6 · reset-tokens: 7 · reset-requests-day: 8 · reset-tokens-minute: 9"_s);

    // One hundred characters, of which the first 80 are kept; a "b" in the line would reveal a cut
    // in the wrong place.
    const QByteArray longValue = QByteArray(80, 'a') + QByteArray(20, 'b');
    EXPECT_EQ(quotaAfter(FakeReply::json({}).withHeader("x-ratelimit-remaining-tokens", longValue)),
        u"tokens: "_s + QString(80, u'a'));
    // Without rate-limit headers the earlier line is replaced, not kept.
    EXPECT_EQ(quotaAfter(FakeReply::json({})), noQuota);
}

TEST(MivoPoolRecord, LatencyIsTheTimeSinceTheAttemptBegan)
{
    Fixture f;
    const APIAccount account = f.connect();
    const QDateTime started = f.rig.clock.now();
    // The rig's clock is moved by hand, so the latency comes out as exactly 1.25 seconds without
    // any waiting.
    f.rig.clock.advance(1.25);
    f.pool->record(HttpHead{.status = 200}, account.id, started);
    EXPECT_EQ(f.health(account.id).latency, 1.25);
}

TEST(MivoPoolOutcome, CompleteAndFailedFollowTheHealthTheyFind)
{
    // Five seconds after the time at which failed() runs below (09:00:02), so it can't be mistaken
    // for a default of 30 or 60 seconds.
    const QDateTime retry = QDateTime(QDate(2026, 3, 2), QTime(9, 0, 7), Qt::UTC);
    struct Case
    {
        const char* what;
        int priorStatus; // 0: no health recorded
        // The effect of failed() depends on the type of the error and on the health it finds. A
        // cancellation changes nothing. A ProviderFailure counts while the connection is
        // Responding, because it then came from the stream; after a 401 record() has already
        // written it, and without health it is dropped. The time-out and the program errors end as
        // Interrupted with 30 seconds.
        std::exception_ptr error;
        std::optional<QString> state; // absent: the health is as before
        std::optional<int> retryIn;
        // Takes precedence over retryIn: a date carried by the failure is used as it stands.
        std::optional<QDateTime> retryAt;
    };
    // Takes the error with its own type, so that make_exception_ptr() doesn't store it as a base
    // class.
    const auto error = [](auto e) { return std::make_exception_ptr(e); };
    const Case cases[] = {
        {"cancelled while responding", 200, error(CancellationError()), std::nullopt},
        {"time-out while responding", 200, error(NetworkError(NetworkError::Code::timedOut, u"t"_s)),
            u"Interrupted"_s, 30},
        {"stream failure while responding", 200, error(ProviderFailure(500)), u"Quota / rate limited"_s, 60},
        {"stream rate limit with its own date", 200, error(ProviderFailure(429, retry)),
            u"Quota / rate limited"_s, std::nullopt, retry},
        {"the failure record() threw", 401, error(ProviderFailure(401)), std::nullopt},
        {"provider failure without health", 0, error(ProviderFailure(429)), std::nullopt},
        {"program error without health", 0, error(KarvoError(u"x"_s)), u"Interrupted"_s, 30},
        {"program error after a block", 401, error(KarvoError(u"x"_s)), u"Interrupted"_s, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        const APIAccount account = f.connect();
        if (c.priorStatus == 0) {
            f.pool->remove(account.id); // no health left; failed() still writes for the id
        } else {
            // A 401 throws after the health is written, and the written health is what this set-up
            // needs.
            try {
                f.pool->record(HttpHead{.status = c.priorStatus}, account.id, f.rig.clock.now());
            } catch (const ProviderFailure&) {
            }
        }
        // Absent health is a state of its own: where no change is expected, failed() must not
        // create an entry.
        const std::optional<APIHealth> before
            = f.pool->health()->contains(account.id) ? std::optional(f.health(account.id)) : std::nullopt;
        // Moves the clock away from the time of record(), so that a rewritten checked or retryAt
        // shows.
        f.rig.clock.advance(2);
        const QDateTime now = f.rig.clock.now();
        f.pool->failed(account.id, c.error);
        if (!c.state) {
            EXPECT_EQ(
                f.pool->health()->contains(account.id) ? std::optional(f.health(account.id)) : std::nullopt,
                before);
            continue;
        }
        // Starting from the earlier health pins the fields not set below, such as the block, the
        // quota and the count: a program error after a 401 leaves the connection blocked.
        APIHealth expected = before.value_or(APIHealth());
        expected.state = *c.state;
        expected.checked = now;
        expected.retryAt = c.retryAt ? c.retryAt : std::optional(now.addSecs(c.retryIn.value_or(0)));
        // State and detail are set separately: a stream failure with status 500 takes the
        // rate-limit state, while the detail keeps the failure's own description.
        expected.detail = *c.state == u"Interrupted"_s
            ? u"Connection or response interrupted; backup will be tried."_s
            : u"Provider temporarily unavailable (HTTP 500)."_s;
        if (c.retryAt)
            expected.detail = u"Provider quota or rate limit reached."_s;
        EXPECT_EQ(f.health(account.id), expected);
    }

    // A success clears a block and a cool-down and keeps the counts.
    Fixture f;
    const APIAccount account = f.connect();
    // Sets the block and the quota line; failed() below adds the cool-down, so complete() has both
    // to clear.
    EXPECT_TRUE(
        f.attempt(account, FakeReply::json({}, 403).withHeader("x-ratelimit-remaining-requests", "3")));
    f.pool->failed(account.id, std::make_exception_ptr(KarvoError(u"x"_s)));
    f.rig.clock.advance(1);
    f.pool->complete(account.id);
    const APIHealth health = f.health(account.id);
    EXPECT_EQ(health.state, u"Healthy"_s);
    EXPECT_EQ(health.detail, u"Last answer completed successfully."_s);
    EXPECT_FALSE(health.blocked);
    EXPECT_EQ(health.retryAt, std::nullopt);
    EXPECT_EQ(health.checked, f.rig.clock.now());
    EXPECT_EQ(health.quota, u"requests: 3"_s);
    // Counted once, by record(); failed() and complete() don't add to it.
    EXPECT_EQ(health.requestCount, 1);
    // With block and cool-down cleared, the connection is in the chain.
    EXPECT_EQ(f.pool->chain(false).size(), 1);
}
