// A streamed chat completion's body as CompletionStream reads it: once whole, once in
// the chunks the input names, and against a reading of the body done here line by
// line. All three must give the same tokens and end marker and the same failure at
// the same byte, so the answer text is the same however the body arrives and is its
// tokens joined. A line over 1,000,000 bytes or one that is not UTF-8 always fails,
// "[DONE]" is the end marker only as the exact payload, and every token is the text
// of its chunk's first choice.
//
// Input: cuts NUL stretch NUL body.
//   cuts    the chunk lengths, one byte each (1-255), used in turn; none: one chunk.
//   stretch "L", a byte k and an optional pad byte (a space by default, and in place
//           of a line feed): the body's first line is made 999,997 + k % 7 bytes long
//           by repeating the pad byte before the line's last byte, so that the line
//           limit is reached. Anything else: no stretch (such bodies are slow to read,
//           so they stay rare).
//   body    the bytes of the response body.
// Stretched bodies take about 0.1 s each: scaling by time keeps them from crowding out
// the rest.
// fuzz-options: -max_len=8192 -dict=completion_stream.dict -entropic_scale_per_exec_time=1

#include "fuzz/support/fuzzing.h"

#include "connections/completion_stream.h"
#include "connections/provider_failure.h"
#include "model/errors.h"
#include "model/text.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

constexpr qsizetype kLimit = CompletionStream::maximumLineBytes;

const QString kTooLong = u"The streaming response exceeded Karvo’s size limit."_s;
const QString kInvalidText = u"The model returned invalid text encoding."_s;
const QString kNotJson = u"not JSON"_s;
const QString kRateLimit = u"rate limit"_s;

// One step of a reading that the caller sees: a token or the end marker, or the
// failure that ended the reading.
struct Step
{
    qsizetype at = 0; // the byte that gave it; the body's size for the end of the body
    StreamEvent event;
    QString failure; // the sentence, kNotJson or kRateLimit; empty for an event

    bool operator==(const Step&) const = default;
};
using Steps = QList<Step>;

// What the stream threw; anything else it may not throw escapes and ends the run.
Step failure(qsizetype at, const std::exception_ptr& thrown)
{
    try {
        std::rethrow_exception(thrown);
    } catch (const KarvoError& error) {
        return {.at = at, .failure = error.message()};
    } catch (const DecodingError&) {
        return {.at = at, .failure = kNotJson};
    } catch (const ProviderFailure& error) {
        // A rate limit inside the stream says nothing of when to retry.
        FUZZ_CHECK(error.status == 429 && !error.retryAt);
        return {.at = at, .failure = kRateLimit};
    }
}

// The stream fed the body chunk by chunk. Between chunks the stream travels by value,
// as a reader that keeps it from one network read to the next would hand it on.
Steps read(const QByteArray& body, const QByteArray& cuts)
{
    Steps steps;
    qsizetype at = 0;
    const auto note = [&](const StreamEvent& event) {
        if (event.kind != StreamEvent::Kind::ignored)
            steps.append({.at = at, .event = event});
    };
    const auto readChunk = [&](CompletionStream stream, QByteArrayView chunk) {
        for (const char byte : chunk) {
            note(stream.feed(std::uint8_t(byte)));
            ++at;
        }
        return stream;
    };
    try {
        CompletionStream stream;
        for (qsizetype cut = 0; at < body.size(); ++cut) {
            const qsizetype length = cuts.isEmpty() ? body.size() : quint8(cuts[cut % cuts.size()]);
            stream = readChunk(
                std::move(stream), QByteArrayView(body).sliced(at, std::min(length, body.size() - at)));
        }
        note(stream.finish());
    } catch (...) {
        steps.append(failure(at, std::current_exception()));
    }
    return steps;
}

// Strict UTF-8 (no surrogates, nothing overlong, nothing past U+10FFFF), decided
// without the program's decoder.
bool isUtf8(QByteArrayView bytes)
{
    for (qsizetype i = 0; i < bytes.size();) {
        const quint8 lead = quint8(bytes[i]);
        qsizetype length = 1;
        char32_t lowest = 0;
        char32_t code = lead;
        if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4, lowest = 0x10000, code = lead & 0x07;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3, lowest = 0x800, code = lead & 0x0F;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2, lowest = 0x80, code = lead & 0x1F;
        } else if (lead >= 0x80) {
            return false;
        }
        if (i + length > bytes.size())
            return false;
        for (qsizetype k = 1; k < length; ++k) {
            const quint8 next = quint8(bytes[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (next & 0x3F);
        }
        if (code < lowest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

// What one event's payload gives, as the stream's parser reads it. The parser decides
// the kind; what it returns is checked against the payload here.
Step parsed(qsizetype at, const QByteArray& payload)
{
    const std::optional<QString> text = Text::decodeUtf8(payload);
    FUZZ_CHECK(text.has_value());
    Step step{.at = at};
    try {
        step.event = CompletionStream::parse(*text);
    } catch (...) {
        step = failure(at, std::current_exception());
    }

    FUZZ_CHECK((step.event.kind == StreamEvent::Kind::done) == (payload == "[DONE]"));
    const QJsonDocument document = QJsonDocument::fromJson(payload);
    const QJsonObject chunk = document.object();
    if (step.event.kind == StreamEvent::Kind::token) {
        // The text of the first choice's delta, from a chunk that reports no error and
        // does not end for a reason that discards it.
        FUZZ_CHECK(document.isObject() && !chunk.contains("error"_L1));
        const QJsonObject first = chunk.value("choices"_L1).toArray().at(0).toObject();
        const QJsonValue content = first.value("delta"_L1).toObject().value("content"_L1);
        FUZZ_CHECK(content.isString() && content.toString() == step.event.text);
        const QJsonValue reason = first.value("finish_reason"_L1);
        FUZZ_CHECK(reason != QJsonValue(u"length"_s) && reason != QJsonValue(u"error"_s)
            && reason != QJsonValue(u"content_filter"_s));
    }
    if (step.failure == kNotJson)
        FUZZ_CHECK(document.isNull());
    if (step.failure == kRateLimit)
        FUZZ_CHECK(chunk.value("error"_L1).isObject());
    return step;
}

// The body read here the simple way: cut at line feeds, every line checked whole.
Steps expected(const QByteArray& body)
{
    Steps steps;
    QList<QByteArray> fields;
    const auto endEvent = [&](qsizetype at) {
        if (fields.isEmpty())
            return true;
        const Step step = parsed(at, fields.join('\n'));
        fields.clear();
        if (step.event.kind != StreamEvent::Kind::ignored || !step.failure.isEmpty())
            steps.append(step);
        return step.failure.isEmpty();
    };
    for (qsizetype start = 0;;) {
        const qsizetype lineFeed = body.indexOf('\n', start);
        const qsizetype end = lineFeed < 0 ? body.size() : lineFeed;
        if (end - start > kLimit) {
            // The byte after the limit fails, before the line ends.
            steps.append({.at = start + kLimit, .failure = kTooLong});
            return steps;
        }
        QByteArray line = body.mid(start, end - start);
        if (line.endsWith('\r'))
            line.chop(1);
        if (!isUtf8(line)) {
            steps.append({.at = end, .failure = kInvalidText});
            return steps;
        }
        if (line.startsWith("data:"))
            fields.append(line.sliced(line.startsWith("data: ") ? 6 : 5));
        if (lineFeed < 0) {
            endEvent(body.size());
            return steps;
        }
        if (line.isEmpty() && !endEvent(lineFeed))
            return steps;
        start = lineFeed + 1;
    }
}

// The body with its first line made just shorter or longer than the line limit.
QByteArray stretched(QByteArray body, const QByteArray& stretch)
{
    if (stretch.size() < 2 || stretch[0] != 'L')
        return body;
    const qsizetype length = kLimit - 3 + quint8(stretch[1]) % 7;
    const char pad = stretch.size() > 2 && stretch[2] != '\n' ? stretch[2] : ' ';
    const qsizetype lineFeed = body.indexOf('\n');
    const qsizetype end = lineFeed < 0 ? body.size() : lineFeed;
    if (end < length)
        body.insert(std::max<qsizetype>(end - 1, 0), length - end, pad);
    return body;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QList<QByteArray> input = Fuzz::fields(QByteArrayView(data, qsizetype(size)), 3);
    const QByteArray& cuts = input[0];
    const QByteArray body = stretched(input[2], input[1]);

    const Steps whole = read(body, {});
    FUZZ_CHECK(whole == expected(body));
    FUZZ_CHECK(read(body, cuts) == whole);
    return 0;
}
