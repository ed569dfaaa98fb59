#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <string>

// What one step of an event-stream body gives the reader's caller.
struct StreamEvent
{
    enum class Kind {
        token,   // a piece of answer text, possibly empty
        done,    // the provider's end marker "[DONE]"
        ignored, // nothing for the caller
    };

    Kind kind = Kind::ignored;
    QString text; // token only

    static StreamEvent token(QString text) { return {.kind = Kind::token, .text = std::move(text)}; }
    static StreamEvent done() { return {.kind = Kind::done}; }
    static StreamEvent ignored() { return {}; }

    bool operator==(const StreamEvent&) const = default;
};

// Reads a server-sent-events body of a streamed chat completion one byte at a time:
// cuts it into lines, gathers the "data:" lines of one event and parses each event's
// payload as one completion chunk. Provider errors inside the stream are thrown
// (KarvoError, ProviderFailure 429, DecodingError for a payload that is not JSON).
// After a throw the stream is not used further.
//
// feed() is the hot path: for all bytes but a line feed it appends to the line and
// returns. It keeps only the current line (at most maximumLineBytes) and the data
// lines of the current event.
class CompletionStream
{
public:
    static constexpr qsizetype maximumLineBytes = 1'000'000;

    StreamEvent feed(std::uint8_t byte)
    {
        if (byte == '\n')
            return endLine();
        if (m_lineBuffer.size() >= std::size_t(maximumLineBytes))
            throwLineTooLong();
        m_lineBuffer.push_back(char(byte));
        return StreamEvent::ignored();
    }

    // The end of the body: a last line without its line feed, and a last event without
    // its blank line, still count. Called once, after the last byte.
    StreamEvent finish();

    // One complete line, without its line end. feed() calls it.
    StreamEvent consume(const QString& line);

    // The payload of one event.
    static StreamEvent parse(const QString& payload);

private:
    StreamEvent endLine();
    [[noreturn]] static void throwLineTooLong();
    // The line in the buffer, less one carriage return at its end, strictly decoded;
    // empties the buffer.
    QString takeLine();
    StreamEvent takeEvent();

    QStringList m_fields; // payloads of the "data:" lines of the event being gathered
    // The current, unfinished line; never holds a line feed. A std::string because its
    // push_back is a store and a compare, which is what a byte may cost.
    std::string m_lineBuffer;
};
