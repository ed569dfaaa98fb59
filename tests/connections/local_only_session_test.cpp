/*
 * Exercises LocalOnlySession against a scripted FakeProvider, checking what goes out on the wire
 * and how a response, a time limit, a cancellation or a broken connection comes back to the
 * caller. A test enqueues a FakeReply, sends through send(), and then reads the body whole with
 * readAll() or as text batches with AnswerTransport::consume(). Sending and reading fail
 * separately: send() covers the time up to the head, and later trouble surfaces in the read.
 * Failures are turned into short texts, so that kind and code can be compared in one expectation.
 */
#include "connections/answer_transport.h"
#include "connections/local_only_session.h"
#include "model/errors.h"
#include "support/async_test.h"
#include "support/failure_text.h"
#include "support/fake_provider.h"
#include "support/qt_printers.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Holds the outcome of one send: a response, or the text of what was thrown. Tests assert on
// response before dereferencing it and can print failure when it is absent.
struct Exchange
{
    std::optional<HttpResponse> response;
    QString failure;
};

// Drives the coroutine to its end and catches whatever it throws, so a test can compare a failure
// as a value. Success means that the head has arrived; the body is still to be read from the
// response and may fail on its own.
Exchange send(LocalOnlySession& session, HttpRequest request, CancellationToken token = {})
{
    Exchange exchange;
    try {
        exchange.response.emplace(awaitTask(session.send(std::move(request), std::move(token))));
    } catch (...) {
        exchange.failure = failureText(std::current_exception());
    }
    return exchange;
}

// Compared with the whole failure text, which in this case carries no class name in front, unlike
// "NetworkError timedOut".
const QString endedEarly
    = u"The connection ended before the answer finished. Visible text may be incomplete."_s;

HttpRequest get(const QUrl& url)
{
    return HttpRequest{.url = url};
}

// The answer the transport reads from one scripted reply: its batches, and its failure
// ("" for none).
struct StreamedAnswer
{
    QStringList batches;
    QString failure;
};

// Runs one reply through the whole path: send, then consume() on the response's stream. A missing
// response or a read that doesn't finish in time is reported with a text of its own, so a
// comparison with an expected failure can't pass by accident. Batches received before a failure
// are kept.
StreamedAnswer streamAnswer(LocalOnlySession& session, FakeReply reply)
{
    FakeProvider provider;
    provider.enqueue(std::move(reply));
    Exchange exchange = send(session, get(provider.url()));
    if (!exchange.response)
        return {.failure = u"no response: "_s + exchange.failure};
    StreamedAnswer answer;
    // The probe is declared after the answer, the exchange and the provider, so it is destroyed
    // before them, on the early return too; its callback writes into answer by reference.
    TaskProbe<void> reading(AnswerTransport::consume(
        exchange.response->stream(), [&](const QString& text) { answer.batches.append(text); }, {}));
    if (!waitUntil([&] { return reading.done(); }))
        return {.failure = u"still reading"_s};
    answer.failure = failureText(reading.error());
    return answer;
}

// Sends, and cancels the token as soon as the send fails, as a lost race of a deadline
// does.
QCoro::Task<void> sendOrCancel(LocalOnlySession* session, HttpRequest request, CancellationToken token)
{
    // After the await fails, the token alone is touched, since the session may be gone by then.
    // The exception is rethrown so that the probe still sees the original failure.
    try {
        co_await session->send(std::move(request), token);
    } catch (...) {
        token.cancel();
        throw;
    }
}

// Reads the body to its end and returns the failure as text, empty on success. A body over the
// limit also gives empty text, because readAll() reports that with nullopt and doesn't throw; the
// default limit is far above the bodies read here.
QString readFailure(HttpResponse& response, qint64 limit = 1'000'000)
{
    try {
        awaitTask(response.readAll(limit));
        return {};
    } catch (...) {
        return failureText(std::current_exception());
    }
}

} // namespace

// Covers redirects that clients commonly turn into a GET as well as 307 and 308, which keep method
// and body. The caller must get the 3xx head with its Location and an empty body.
TEST(LocalOnlySession, RedirectIsTheFinalResponse)
{
    const auto session = LocalOnlySession::make();
    for (const int status : {301, 302, 303, 307, 308}) {
        SCOPED_TRACE(status);
        FakeProvider provider;
        const QByteArray elsewhere = provider.url(u"elsewhere"_s).toEncoded();
        provider.enqueue(FakeReply::redirect(elsewhere, status));
        // Bound to its own path, this reply waits for a client that follows the redirect: the
        // response would then carry this body instead of an empty one, and the provider would have
        // counted two requests.
        provider.enqueue("/elsewhere", FakeReply::json({{u"followed"_s, true}}));

        Exchange exchange = send(*session,
            {
                .url = provider.url(u"chat/completions"_s),
                .method = "POST",
                .headers = {{"Content-Type", "application/json"}},
                .body = "{}",
            });
        ASSERT_TRUE(exchange.response) << exchange.failure.toStdString();
        EXPECT_EQ(exchange.response->head.status, status);
        EXPECT_EQ(exchange.response->head.header("location"), QString::fromLatin1(elsewhere));
        EXPECT_EQ(awaitTask(exchange.response->readAll(1000)), QByteArray());
        waitUntil([] { return false; }, 50ms); // a followed request would show up by now
        ASSERT_EQ(provider.requests().size(), 1);
        EXPECT_EQ(provider.requests()[0].path, "/chat/completions");
    }
}

// The first reply sets a session cookie and one with a lifetime, both valid for the URL requested
// next. A client with a cookie jar would return them in the second request.
TEST(LocalOnlySession, CookiesAreNeverSentBack)
{
    const auto session = LocalOnlySession::make();
    FakeProvider provider;
    provider.enqueue(
        FakeReply::json({}).withCookie("session=abc123; Path=/").withCookie("id=7; Max-Age=3600"));
    provider.enqueue(FakeReply::json({}));
    for (int i = 0; i < 2; ++i) {
        Exchange exchange = send(*session, get(provider.url(u"key"_s)));
        ASSERT_TRUE(exchange.response) << exchange.failure.toStdString();
        awaitTask(exchange.response->readAll(1000));
    }
    ASSERT_EQ(provider.requests().size(), 2);
    EXPECT_EQ(provider.requests()[1].header("Cookie"), std::nullopt);
}

TEST(LocalOnlySession, RequestAsSent)
{
    const auto session = LocalOnlySession::make();
    FakeProvider provider;
    provider.enqueue(FakeReply::json({{u"ok"_s, true}}));
    const QByteArray body = R"({"model":"m","stream":true})";
    Exchange exchange = send(*session,
        {
            .url = provider.url(u"v1/chat/completions"_s),
            .method = "POST",
            .headers = {{"Authorization", "Bearer sk-test"}, {"Content-Type", "application/json"},
                {"Accept", "text/event-stream, application/json"}},
            .body = body,
        });
    ASSERT_TRUE(exchange.response) << exchange.failure.toStdString();
    EXPECT_EQ(exchange.response->head.header("Content-Type"), u"application/json"_s);
    EXPECT_EQ(awaitTask(exchange.response->readAll(1000)), R"({"ok":true})");

    ASSERT_EQ(provider.requests().size(), 1);
    const RecordedRequest& request = provider.requests()[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/v1/chat/completions");
    // Header lookup ignores case: the header was given as Authorization and is found as
    // authorization. The body below is compared byte for byte, so a client that reformatted the
    // JSON would fail.
    EXPECT_EQ(request.header("authorization"), "Bearer sk-test");
    EXPECT_EQ(request.header("Accept"), "text/event-stream, application/json");
    EXPECT_EQ(request.body, body);
}

// A 4xx or 5xx status is not a failure of the send: the response arrives with its headers and
// body, and it is up to the caller to judge the status.
TEST(LocalOnlySession, FailingStatusesArriveWithTheirBodies)
{
    const auto session = LocalOnlySession::make();
    for (const int status : {400, 401, 402, 403, 404, 422, 429, 500, 503}) {
        SCOPED_TRACE(status);
        FakeProvider provider;
        const QJsonObject error{{u"error"_s, QJsonObject{{u"message"_s, u"no"_s}}}};
        provider.enqueue(FakeReply::json(error, status).withHeader("Retry-After", "20"));
        Exchange exchange = send(*session, get(provider.url(u"chat/completions"_s)));
        ASSERT_TRUE(exchange.response) << exchange.failure.toStdString();
        EXPECT_EQ(exchange.response->head.status, status);
        EXPECT_EQ(exchange.response->head.header("retry-after"), u"20"_s);
        EXPECT_EQ(
            awaitTask(exchange.response->readAll(1000)), QJsonDocument(error).toJson(QJsonDocument::Compact));
    }
}

// The limit is inclusive and is not a truncation point: a body of 10,000 bytes passes a limit of
// 10,000, while a limit of 9,999 yields nullopt and no partial bytes.
TEST(LocalOnlySession, WholeBodyCap)
{
    const auto session = LocalOnlySession::make();
    FakeProvider provider;
    const QByteArray body(10'000, 'x');
    provider.enqueue(FakeReply::text(body));
    provider.enqueue(FakeReply::text(body));
    Exchange exact = send(*session, get(provider.url()));
    ASSERT_TRUE(exact.response);
    EXPECT_EQ(awaitTask(exact.response->readAll(10'000)), body);
    Exchange over = send(*session, get(provider.url()));
    ASSERT_TRUE(over.response);
    EXPECT_EQ(awaitTask(over.response->readAll(9'999)), std::nullopt);
}

TEST(LocalOnlySession, TimeLimitsEndAsTimeOutsNotCancellations)
{
    // Idle bounds a silence, whole bounds the exchange from start to end. Whole is five times
    // idle, so a stall ends by the first and a steady trickle by the second.
    const auto session = LocalOnlySession::make({.idle = 300ms, .whole = 1500ms});
    {
        SCOPED_TRACE("no head");
        FakeProvider provider;
        provider.enqueue(FakeReply::silence());
        // No head comes, so the failure is thrown by send() itself; in the next case it comes from
        // reading the body.
        EXPECT_EQ(send(*session, get(provider.url())).failure, u"NetworkError timedOut"_s);
    }
    {
        SCOPED_TRACE("a body that stalls");
        FakeProvider provider;
        provider.enqueue(FakeReply::events({chatChunk(u"Hi"_s)}).thenStall());
        Exchange exchange = send(*session, get(provider.url()));
        ASSERT_TRUE(exchange.response) << exchange.failure.toStdString();
        EXPECT_EQ(readFailure(*exchange.response), u"NetworkError timedOut"_s);
    }
    {
        SCOPED_TRACE("a stream that stalls");
        const StreamedAnswer answer
            = streamAnswer(*session, FakeReply::events({chatChunk(u"Hi"_s)}).thenStall());
        EXPECT_EQ(answer.failure, u"NetworkError timedOut"_s);
        // Text that arrived before the stall must still have been delivered.
        EXPECT_EQ(answer.batches, QStringList{u"Hi"_s});
    }
    {
        SCOPED_TRACE("a body that trickles past the whole limit");
        FakeProvider provider;
        // Thirty pieces 100 ms apart last about 3 s. The gaps stay under the 300 ms idle limit, so
        // it is the 1500 ms whole limit that ends the read, about halfway.
        FakeReply trickle = FakeReply::text({});
        for (int i = 0; i < 30; ++i)
            trickle.then("x", 100ms);
        provider.enqueue(trickle);
        Exchange exchange = send(*session, get(provider.url()));
        ASSERT_TRUE(exchange.response) << exchange.failure.toStdString();
        EXPECT_EQ(readFailure(*exchange.response), u"NetworkError timedOut"_s);
    }
}

TEST(LocalOnlySession, CancellationAbortsTheReplyAtOnce)
{
    const auto session = LocalOnlySession::make(); // limits far beyond this test
    {
        SCOPED_TRACE("while the answer streams");
        FakeProvider provider;
        provider.enqueue(FakeReply::events({chatChunk(u"Hello"_s)}).thenStall());
        // Constant, yet cancellable: the token is a handle, and the copies passed to send() and
        // consume() see the same cancellation.
        const CancellationToken token;
        Exchange exchange = send(*session, get(provider.url()), token);
        ASSERT_TRUE(exchange.response) << exchange.failure.toStdString();
        QStringList batches;
        TaskProbe<void> reading(AnswerTransport::consume(
            exchange.response->stream(), [&](const QString& text) { batches.append(text); }, token));
        // Waiting for the first batch makes sure that the cancellation strikes a read in progress,
        // not one that has yet to start.
        ASSERT_TRUE(waitUntil([&] { return !batches.isEmpty(); }));
        token.cancel();
        ASSERT_TRUE(waitUntil([&] { return reading.done(); }, 2s));
        EXPECT_EQ(failureText(reading.error()), u"CancellationError"_s);
        // The provider must see its connection closed; a read that ended while the reply lived on
        // would leave this count at 0.
        EXPECT_TRUE(waitUntil([&] { return provider.closedByClient() == 1; }, 2s));
    }
    {
        SCOPED_TRACE("while waiting for the head");
        FakeProvider provider;
        provider.enqueue(FakeReply::silence());
        const CancellationToken token;
        TaskProbe<HttpResponse> sending(session->send(get(provider.url()), token));
        // The request must have reached the provider first, otherwise the cancellation could come
        // before there is an exchange to abort.
        ASSERT_TRUE(waitUntil([&] { return provider.requests().size() == 1; }));
        token.cancel();
        // Checked without running the event loop in between, so cancel() itself has to resume and
        // finish the waiting coroutine.
        EXPECT_TRUE(sending.done()) << "the abort ends the wait there and then";
        EXPECT_TRUE(sending.failedWith<CancellationError>());
        EXPECT_TRUE(waitUntil([&] { return provider.closedByClient() == 1; }, 2s));
    }
}

TEST(LocalOnlySession, TransportFailures)
{
    const auto session = LocalOnlySession::make();
    {
        SCOPED_TRACE("nobody listens");
        // A port bound but not listening refuses connections, and no other test
        // program can take it meanwhile.
        const int bound = ::socket(AF_INET, SOCK_STREAM, 0);
        // The port is left at zero, which lets the system pick a free one; getsockname() then
        // reads the choice back into the same address. It is in network byte order, hence ntohs()
        // for the URL.
        sockaddr_in address{.sin_family = AF_INET, .sin_addr = {htonl(INADDR_LOOPBACK)}};
        socklen_t size = sizeof address;
        ASSERT_EQ(::bind(bound, reinterpret_cast<sockaddr*>(&address), size), 0);
        ASSERT_EQ(::getsockname(bound, reinterpret_cast<sockaddr*>(&address), &size), 0);
        const QUrl url(u"http://127.0.0.1:%1/"_s.arg(ntohs(address.sin_port)));
        // The socket stays open across the send, because closing it would release the port.
        EXPECT_EQ(send(*session, get(url)).failure, u"NetworkError cannotConnectToHost"_s);
        ::close(bound);
    }
    {
        SCOPED_TRACE("the connection drops mid-stream");
        const StreamedAnswer answer
            = streamAnswer(*session, FakeReply::events({chatChunk(u"Part"_s)}).thenDrop());
        // Qt reports a connection closed inside a chunked body as lost, or now and then
        // as the end of the body; the answer fails either way, after its text.
        EXPECT_TRUE(QStringList({u"NetworkError connectionLost"_s, endedEarly}).contains(answer.failure))
            << answer.failure.toStdString();
        EXPECT_EQ(answer.batches, QStringList{u"Part"_s});
    }
    {
        SCOPED_TRACE("the session goes before its response");
        auto shortLived = LocalOnlySession::make();
        FakeProvider provider;
        provider.enqueue(FakeReply::events({chatChunk(u"Part"_s)}).thenStall());
        Exchange exchange = send(*shortLived, get(provider.url()));
        ASSERT_TRUE(exchange.response) << exchange.failure.toStdString();
        TaskProbe<void> reading(
            AnswerTransport::consume(exchange.response->stream(), [](const QString&) {}, {}));
        shortLived.reset();
        ASSERT_TRUE(waitUntil([&] { return reading.done(); }));
        // Destroying the session ends a pending read as a cancellation, not as a network error.
        EXPECT_EQ(failureText(reading.error()), u"CancellationError"_s);
    }
    {
        SCOPED_TRACE("the session goes while the head is awaited");
        auto shortLived = LocalOnlySession::make();
        FakeProvider provider;
        provider.enqueue(FakeReply::silence());
        // The failure cancels the token while the reply is being destroyed: the
        // cancellation must leave the half-destroyed reply alone.
        const TaskProbe<void> sending(sendOrCancel(shortLived.get(), get(provider.url()), {}));
        ASSERT_TRUE(waitUntil([&] { return provider.requests().size() == 1; }));
        shortLived.reset();
        // The destruction ends the wait synchronously here: there is no waitUntil() between
        // reset() and this check.
        EXPECT_TRUE(sending.done());
        EXPECT_TRUE(sending.failedWith<CancellationError>());
    }
}
