/*
 * Drives AnswerTransport::consume over an in-memory channel and a manual clock, and checks which
 * batches of text are delivered and how the reading ends. Transport holds the channel, token,
 * clock and running task; a test pushes bytes before or after start(), then waits for batches or
 * for the outcome. The first text goes out at once, and later text is held until enough uptime has
 * passed or the reading ends.
 */
#include "connections/answer_transport.h"
#include "connections/network_error.h"
#include "model/text.h"
#include "support/async_test.h"
#include "support/failure_text.h"
#include "support/fake_provider.h"
#include "support/manual_clock.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <random>

using namespace Qt::StringLiterals;

namespace {

// One server-sent event: a data line and the blank line that completes it.
QByteArray event(const QString& text)
{
    return "data: " + chatChunk(text) + "\n\n";
}

// The marker for a complete answer. A body that closes without it counts as cut short, even if all
// its events were whole.
const QByteArray done = "data: [DONE]\n\n";

// One consume() over a channel the test feeds, with time standing still unless the
// test moves it.
struct Transport
{
    // Shared with the reader, so a test can go on feeding, closing or failing it after start().
    std::shared_ptr<ByteChannel> bytes = std::make_shared<ByteChannel>();
    CancellationToken token;
    ManualClock clock;
    QStringList batches;
    std::function<void(const QString&)> onBatch;
    // Empty until start(), so a test can fill the channel and set onBatch first. As the last
    // member it is destroyed first, while the batches and onBatch that the callback uses still
    // exist.
    std::optional<TaskProbe<void>> reading;

    // The callback keeps this, so the Transport must not be moved or copied once started.
    void start()
    {
        reading.emplace(AnswerTransport::consume(
            bytes,
            [this](const QString& text) {
                // Recorded before the hook runs, so a hook that cancels still leaves its own batch
                // in the list.
                batches.append(text);
                if (onBatch)
                    onBatch(text);
            },
            token, clock));
    }

    // The end of the reading also stops the wait, so a reader that fails early does not use up the
    // whole timeout. The second comparison then tells enough batches from an early end.
    bool waitForBatches(qsizetype count)
    {
        return waitUntil([&] { return batches.size() >= count || reading->done(); })
            && batches.size() >= count;
    }

    // Waits for the end; "" for success, else the failure.
    QString outcome()
    {
        if (!waitUntil([&] { return reading->done(); }))
            return u"still reading"_s;
        return failureText(reading->error());
    }
};

const QString endedEarly
    = u"The connection ended before the answer finished. Visible text may be incomplete."_s;
const QString sizeLimit = u"The response exceeded Karvo’s size limit."_s;

} // namespace

TEST(AnswerTransport, OutcomeTable)
{
    // What follows the chunks: a normal close, a network error, or nothing at all, which leaves
    // the body open.
    enum class End { close, fail, open };
    struct Case
    {
        const char* name;
        QList<QByteArray> chunks;
        End end;
        QStringList batches;
        QString failure;
    };
    const QByteArray abc = event(u"A"_s) + event(u"B"_s) + event(u"C"_s);
    // The clock stands still and the chunks are queued before the reader starts, so the batches
    // are predictable. A goes out at once; B and C are held and come out together as BC when the
    // reading ends, be it by marker, close, broken event or failed transfer. Held text is thus
    // delivered before the failure is reported.
    const Case cases[] = {
        {"first text at once, the rest with the end marker", {abc + done}, End::close, {u"A"_s, u"BC"_s}, {}},
        {"the end marker ends the reading, even with the body still open", {abc + done}, End::open,
            {u"A"_s, u"BC"_s}, {}},
        {"bytes after the end marker are never read",
            {event(u"A"_s) + done + "data: {broken\n\n" + event(u"Z"_s)}, End::close, {u"A"_s}, {}},
        {"no end marker", {abc}, End::close, {u"A"_s, u"BC"_s}, endedEarly},
        {"a last event without its blank line, then the marker", {event(u"A"_s) + "data: [DONE]"}, End::close,
            {u"A"_s}, {}},
        {"a last text event without its line end still fails", {event(u"A"_s) + "data: " + chatChunk(u"B"_s)},
            End::close, {u"A"_s, u"B"_s}, endedEarly},
        {"empty texts are never delivered",
            {event(u""_s) + event(u""_s) + event(u"A"_s) + event(u""_s) + done}, End::close, {u"A"_s}, {}},
        {"a body without any text", {": ping\n\n" + done}, End::close, {}, {}},
        {"text before a stream error is delivered first", {abc + "data: {broken\n\n" + event(u"Z"_s)},
            End::close, {u"A"_s, u"BC"_s}, u"DecodingError"_s},
        {"a rate limit inside the stream",
            {event(u"A"_s)
                + R"(data: {"error":{"code":429}})"
                  "\n\n"},
            End::close, {u"A"_s}, u"ProviderFailure 429"_s},
        {"text before a failed transfer is delivered first", {abc}, End::fail, {u"A"_s, u"BC"_s},
            u"NetworkError connectionLost"_s},
        {"an empty body", {}, End::close, {}, endedEarly},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Transport transport;
        for (const QByteArray& chunk : c.chunks)
            transport.bytes->push(chunk);
        // End::open takes neither branch, so the outcome must then come from the end marker alone.
        if (c.end == End::close)
            transport.bytes->close();
        else if (c.end == End::fail)
            transport.bytes->fail(std::make_exception_ptr(
                NetworkError(NetworkError::Code::connectionLost, u"The network connection was lost."_s)));
        transport.start();
        EXPECT_EQ(transport.outcome(), c.failure);
        EXPECT_EQ(transport.batches, c.batches);
    }
}

TEST(AnswerTransport, SameTextHoweverTheBodyIsCut)
{
    // Line ends of both kinds, comments, and characters of two to four bytes that the
    // cuts split.
    QByteArray body = ": hello\r\nevent: message\r\n";
    QString whole;
    const QStringList texts{u"Ich "_s, u"grüße "_s, u"日本の"_s, u"友人 "_s, u"🎉🎉"_s, u" – fin"_s};
    for (qsizetype i = 0; i < texts.size(); ++i) {
        // Even pieces end their lines with CR LF and odd ones with LF, so one body mixes both.
        body += i % 2 ? event(texts[i]) : event(texts[i]).replace("\n", "\r\n");
        whole += texts[i];
    }
    body += done;

    QList<QList<QByteArray>> cuttings;
    QList<QByteArray> bytes;
    // The finest cut, one byte per chunk, separates every multi-byte character and every CR LF
    // pair.
    for (const char byte : body)
        bytes.append(QByteArray(1, byte));
    cuttings.append(bytes);
    for (unsigned seed : {1u, 2u, 3u, 4u, 5u}) {
        // Fixed seeds repeat the same cuts on every run, so a failing one can be run again.
        std::mt19937 random(seed);
        QList<QByteArray> pieces;
        for (qsizetype at = 0; at < body.size();) {
            const qsizetype size = std::uniform_int_distribution<qsizetype>(1, 40)(random);
            // mid() stops at the end of the body, so the last piece may be shorter than the drawn
            // size.
            pieces.append(body.mid(at, size));
            at += size;
        }
        cuttings.append(pieces);
    }
    for (const QList<QByteArray>& pieces : cuttings) {
        SCOPED_TRACE(pieces.size());
        Transport transport;
        for (const QByteArray& piece : pieces)
            transport.bytes->push(piece);
        transport.bytes->close();
        transport.start();
        EXPECT_EQ(transport.outcome(), u""_s);
        // The batches are joined because this test is about the text alone, not about how it is
        // grouped.
        EXPECT_EQ(transport.batches.join(QString()), whole);
    }
}

TEST(AnswerTransport, SizeLimit)
{
    // Each x is one byte in UTF-8, so 100 events carry exactly 100,000 bytes, which is still
    // accepted. With extra set, the y makes 100,001 and the reading fails.
    const QString thousand(1000, u'x');
    for (const qsizetype extra : {0, 1}) {
        SCOPED_TRACE(extra);
        Transport transport;
        QByteArray body;
        for (int i = 0; i < 100; ++i)
            body += event(thousand);
        if (extra)
            body += event(u"y"_s) + event(u"never read"_s);
        transport.bytes->push(body + done);
        transport.bytes->close();
        transport.start();
        EXPECT_EQ(transport.outcome(), extra ? sizeLimit : QString());
        // All text up to and including the event that crossed the limit.
        EXPECT_EQ(Text::utf8Size(transport.batches.join(QString())), 100'000 + extra);
    }
}

TEST(AnswerTransport, BatchesFollowUptimeNotTheWallClock)
{
    Transport transport;
    // Sets the wall clock back an hour and leaves uptime alone. An interval measured by wall time
    // would turn negative here and keep the text held.
    const auto stepWallBack = [&] { transport.clock.setNow(transport.clock.now().addSecs(-3600)); };
    transport.bytes->push(event(u"A"_s) + event(u"B"_s));
    transport.start();
    // Only A is out now; B waits because no uptime has passed since that batch.
    ASSERT_TRUE(transport.waitForBatches(1));

    // 0.2 s later any bytes bring the held text out, even when they carry none.
    stepWallBack();
    transport.clock.advance(0.2);
    transport.bytes->push(": ping\n\n");
    ASSERT_TRUE(transport.waitForBatches(2));

    stepWallBack();
    transport.clock.advance(0.2);
    // Another 0.2 s have passed since B went out, so C is delivered on arrival.
    transport.bytes->push(event(u"C"_s));
    ASSERT_TRUE(transport.waitForBatches(3));

    // Nothing is held any more, so the marker ends the reading without a fourth batch.
    transport.bytes->push(done);
    EXPECT_EQ(transport.outcome(), u""_s);
    EXPECT_EQ(transport.batches, (QStringList{u"A"_s, u"B"_s, u"C"_s}));
}

TEST(AnswerTransport, CancellationStopsBeforeTheNextByte)
{
    // Cancelled while the main thread handles a batch: the reader reads no further byte.
    Transport busy;
    // Cancels from inside the delivery of A, when B and the end marker are already queued. Reading
    // on would add a batch or end in success.
    busy.onBatch = [&](const QString&) { busy.token.cancel(); };
    busy.bytes->push(event(u"A"_s) + event(u"B"_s) + done);
    busy.start();
    EXPECT_EQ(busy.outcome(), u"CancellationError"_s);
    EXPECT_EQ(busy.batches, QStringList{u"A"_s});

    // Cancelled while the reader waits for bytes.
    Transport waiting;
    waiting.bytes->push(event(u"A"_s));
    waiting.start();
    ASSERT_TRUE(waiting.waitForBatches(1));
    // The channel is open but empty, so the cancellation itself has to wake the reader.
    waiting.token.cancel();
    EXPECT_EQ(waiting.outcome(), u"CancellationError"_s);
}
