/*
 * Feeds response bodies to CompletionStream one byte at a time and checks which events come out,
 * which failure is thrown and at which byte. The local read() collects a run into a Reading, the
 * small builders below it make bodies, and the tables compare expected with actual. Most bodies
 * run a second time with CR LF line ends. Each run has its own stream, and a stream that has
 * thrown is not fed again.
 */
#include "connections/completion_stream.h"
#include "support/failure_text.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

// GoogleTest finds this through the namespace of StreamEvent, so it stays outside the unnamed
// namespace below. It makes a failed comparison of event lists readable.
void PrintTo(const StreamEvent& event, std::ostream* out)
{
    switch (event.kind) {
    case StreamEvent::Kind::token:
        *out << "token(\"" << event.text.toStdString() << "\")";
        break;
    case StreamEvent::Kind::done:
        *out << "done";
        break;
    case StreamEvent::Kind::ignored:
        *out << "ignored";
        break;
    }
}

namespace {

// What a whole body gives: the events that are not `ignored`, and how it failed.
struct Reading
{
    // Events that came before a failure stay in the list, so a case can expect both.
    QList<StreamEvent> events;
    QString failure;         // "" when it did not fail
    qsizetype failedAt = -1; // the byte that failed, or the body's size for finish()
};

Reading read(const QByteArray& body)
{
    Reading reading;
    CompletionStream stream;
    // Declared outside the try block so that the handler can still read it. During the loop it is
    // the index of the byte being fed; afterwards it equals the body's size, which marks a failure
    // in finish().
    qsizetype at = 0;
    try {
        for (; at < body.size(); ++at) {
            // A plain char may be signed; the cast passes 0xff on as 255 instead of a negative
            // number.
            const StreamEvent event = stream.feed(std::uint8_t(body[at]));
            if (event.kind != StreamEvent::Kind::ignored)
                reading.events.append(event);
        }
        // The body may stop inside a line or before the blank line, so finish() can still give an
        // event or throw.
        const StreamEvent event = stream.finish();
        if (event.kind != StreamEvent::Kind::ignored)
            reading.events.append(event);
    } catch (...) {
        reading.failure = failureText(std::current_exception());
        reading.failedAt = at;
    }
    return reading;
}

// One event with one data line.
QByteArray event(const QByteArray& payload)
{
    return "data: " + payload + "\n\n";
}

// The argument is placed between the list brackets as it stands, so it may also hold several
// choices separated by commas.
QByteArray chunk(const QByteArray& choice)
{
    return event(R"({"id":"c1","object":"chat.completion.chunk","choices":[)" + choice + "]}");
}

StreamEvent token(const QString& text)
{
    return StreamEvent::token(text);
}

// Where a case fails: at the body's last byte, or in finish().
constexpr qsizetype lastByte = -2;
// Negative, so neither marker can be taken for an index, and different from -1, which stands for
// no failure.
constexpr qsizetype atEnd = -3;

const QString invalidEncoding = u"The model returned invalid text encoding."_s;
const QString lineTooLong = u"The streaming response exceeded Karvo’s size limit."_s;
const QString unreadable = u"The model returned an unreadable response. Try again."_s;
const QString interrupted
    = u"The provider interrupted the answer. Any visible text is incomplete; try another model."_s;
const QString outputLimit = u"The answer reached the provider’s output limit. Try a shorter answer."_s;
const QString stopped = u"The provider stopped the answer. Try another question or model."_s;
// This and the next one name a kind of failure, where the strings above are whole messages.
const QString notJson = u"DecodingError"_s;
const QString rateLimit = u"ProviderFailure 429"_s;

} // namespace

TEST(CompletionStream, BodyTable)
{
    const QByteArray hello = chunk(R"({"index":0,"delta":{"content":"Hello"},"finish_reason":null})");
    // Chopping one byte from hello leaves its line complete but the event open; chopping two
    // leaves even the line open.
    const QByteArray helloPayload = hello.chopped(2); // without the blank line
    struct Case
    {
        const char* name;
        QByteArray body;
        Reading expected;
        // Switched off for bodies that hold a carriage return of their own.
        bool sameWithCrLf = true; // the body with CR LF line ends reads the same
    };
    // One space after the colon is dropped and the rest is kept, so a second space makes the
    // marker a payload that fails as JSON. Payloads are judged when the blank line completes the
    // event, hence lastByte. Encoding is judged line by line, even in comments: in the body that
    // starts with a colon, a space and two bad bytes, the line feed has index 4, and the failure
    // falls there. In the overlong case two bad bytes follow six good ones, so it is index 8.
    const Case cases[] = {
        {"done with one space", "data: [DONE]\n\n", {{StreamEvent::done()}}},
        {"done without a space", "data:[DONE]\n\n", {{StreamEvent::done()}}},
        {"done with two spaces is a payload", "data:  [DONE]\n\n", {{}, notJson, lastByte}},
        {"a tab after the colon is kept", "data:\t[DONE]\n\n", {{}, notJson, lastByte}},
        {"done with trailing space is a payload", "data: [DONE] \n\n", {{}, notJson, lastByte}},
        {"a token", hello, {{token(u"Hello"_s)}}},
        {"two data lines joined by a line feed",
            "data: {\"choices\":[{\"delta\":\ndata: {\"content\":\"ab\"}}]}\n\n", {{token(u"ab"_s)}}},
        {"event, id, retry and comment lines are ignored",
            ": keep-alive\nevent: message\nid: 7\nretry: 100\n" + hello + "data: [DONE]\n\n",
            {{token(u"Hello"_s), StreamEvent::done()}}},
        {"a blank line alone is nothing", "\n\n\n", {}},
        {"the field name is case-sensitive", "Data: [DONE]\n\n", {}},
        {"a field without its colon is ignored", "data [DONE]\n\n", {}},
        {"an empty data line is an empty payload", "data:\n\n", {{}, notJson, lastByte}},
        {"body ends without the blank line", hello.chopped(1), {{token(u"Hello"_s)}}},
        {"body ends without the final line feed", helloPayload, {{token(u"Hello"_s)}}},
        {"body ends in a lone carriage return", hello.chopped(1) + "\r", {{token(u"Hello"_s)}}, false},
        {"done at the end without a line feed", "data: [DONE]", {{StreamEvent::done()}}},
        {"a lone carriage return stays in the line", "data: [DONE]\r\r\n\n", {{}, notJson, lastByte}, false},
        {"choices empty", event(R"({"choices":[]})"), {}},
        {"choices not a list", event(R"({"choices":{"delta":{"content":"x"}}})"), {}},
        {"choices not all objects", event(R"({"choices":[{"delta":{"content":"x"}},1]})"), {}},
        {"only the first choice counts",
            chunk(R"({"delta":{"content":"one"}},{"delta":{"content":"two"},"finish_reason":"length"})"),
            {{token(u"one"_s)}}},
        {"another finish reason keeps the text",
            chunk(R"({"delta":{"content":"ok"},"finish_reason":"stop"})"), {{token(u"ok"_s)}}},
        {"a finish reason of another type is none", chunk(R"({"delta":{"content":"ok"},"finish_reason":7})"),
            {{token(u"ok"_s)}}},
        {"empty content is an empty token", chunk(R"({"delta":{"content":""}})"), {{token(u""_s)}}},
        {"null content", chunk(R"({"delta":{"content":null}})"), {}},
        {"content of another type", chunk(R"({"delta":{"content":5}})"), {}},
        {"no delta", chunk(R"({"index":0})"), {}},
        {"delta not an object", chunk(R"({"delta":"text"})"), {}},
        {"neither error nor choices", event(R"({"usage":{"total_tokens":9}})"), {}},
        {"text in the same chunk as length is not returned",
            chunk(R"({"delta":{"content":"lost"},"finish_reason":"length"})"), {{}, outputLimit, lastByte}},
        {"finish reason error", chunk(R"({"delta":{},"finish_reason":"error"})"), {{}, stopped, lastByte}},
        {"finish reason content_filter", chunk(R"({"delta":{},"finish_reason":"content_filter"})"),
            {{}, stopped, lastByte}},
        {"error null", event(R"({"error":null})"), {{}, interrupted, lastByte}},
        {"error object", event(R"({"error":{"message":"overloaded"}})"), {{}, interrupted, lastByte}},
        {"error code 429", event(R"({"error":{"code":429}})"), {{}, rateLimit, lastByte}},
        {"error code 429 with choices too",
            event(R"({"choices":[{"delta":{"content":"x"}}],"error":{"code":429}})"),
            {{}, rateLimit, lastByte}},
        {"error type rate_limit_exceeded after another code",
            event(R"({"error":{"code":"rate","type":"rate_limit_exceeded"}})"), {{}, rateLimit, lastByte}},
        {"error code \"429\" as text is no rate limit", event(R"({"error":{"code":"429"}})"),
            {{}, interrupted, lastByte}},
        {"error as text", event(R"({"error":"busy"})"), {{}, interrupted, lastByte}},
        {"top level not an object", "data: [1,2]\n\n", {{}, unreadable, lastByte}},
        {"not JSON", "data: {oops\n\n", {{}, notJson, lastByte}},
        {"invalid UTF-8 in a comment line fails at its line feed", ": \xff\xfe\nmore",
            {{}, invalidEncoding, 4}},
        {"invalid UTF-8 in a last line without line feed", "data: \xc3", {{}, invalidEncoding, atEnd}},
        {"an overlong encoding is invalid", "data: \xc0\xaf\n\n", {{}, invalidEncoding, 8}},
        {"text after done is read on (the transport stops there)", "data: [DONE]\n\n" + hello,
            {{StreamEvent::done(), token(u"Hello"_s)}}},
        {"multi-byte text", chunk(R"({"delta":{"content":"Grüße – 日本 🎉"}})"),
            {{token(u"Grüße – 日本 🎉"_s)}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Reading reading = read(c.body);
        EXPECT_EQ(reading.events, c.expected.events);
        EXPECT_EQ(reading.failure, c.expected.failure);
        // Turns the markers into real positions for this body; a plain index such as 4 passes
        // unchanged. The seven bytes of the empty data line, for example, give 6 for lastByte.
        qsizetype failedAt = c.expected.failure.isEmpty() ? -1 : c.expected.failedAt;
        if (failedAt == lastByte)
            failedAt = c.body.size() - 1;
        else if (failedAt == atEnd)
            failedAt = c.body.size();
        EXPECT_EQ(reading.failedAt, failedAt);
        if (c.sameWithCrLf) {
            // Works on a copy, as the original body is still needed for its size and for the
            // trace.
            QByteArray crlf = c.body;
            crlf.replace("\n", "\r\n");
            // Only events and failure are compared here, because each added carriage return shifts
            // the position of what follows.
            const Reading other = read(crlf);
            EXPECT_EQ(other.events, reading.events) << "with CR LF";
            EXPECT_EQ(other.failure, reading.failure) << "with CR LF";
        }
    }
}

TEST(CompletionStream, LineLimit)
{
    // 1,000,000 bytes are taken; the next byte fails before the line ends.
    const QByteArray longest = ':' + QByteArray(CompletionStream::maximumLineBytes - 1, 'x');
    // The line feed does not count towards the limit, and counting starts again after it, so the
    // marker on the next line is still read.
    Reading reading = read(longest + "\n" + "data: [DONE]\n\n");
    EXPECT_EQ(reading.failure, u""_s);
    EXPECT_EQ(reading.events, QList{StreamEvent::done()});

    reading = read(longest + "y\n");
    EXPECT_EQ(reading.failure, lineTooLong);
    // Positions start at 0, so this is the y itself, one byte past the maximum and before the line
    // feed.
    EXPECT_EQ(reading.failedAt, CompletionStream::maximumLineBytes);

    // The carriage return before a line feed is part of the line while it waits.
    reading = read(longest + "\r\n");
    // A line that ends in CR LF can therefore hold one byte less than one that ends in LF.
    EXPECT_EQ(reading.failure, lineTooLong);
}
