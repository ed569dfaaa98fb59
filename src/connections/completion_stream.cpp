/*
 * Turns the lines of a server-sent event stream into stream events. Each finished line goes from
 * takeLine() to consume(), which gathers "data:" fields until an empty line joins them for
 * parse(). That yields a token, the end marker or nothing of use, and throws for errors and
 * cut-off answers. finish() handles what is still buffered when the body ends.
 */
#include "connections/completion_stream.h"

#include "connections/provider_failure.h"
#include "model/errors.h"
#include "model/json_support.h"
#include "model/text.h"

#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>

using namespace Qt::StringLiterals;

StreamEvent CompletionStream::endLine()
{
    return consume(takeLine());
}

void CompletionStream::throwLineTooLong()
{
    throw KarvoError(u"The streaming response exceeded Karvo’s size limit."_s);
}

QString CompletionStream::takeLine()
{
    // Drops one '\r', so a line ended by "\r\n" reads the same and a bare "\r" counts as the empty
    // line that ends an event.
    if (!m_lineBuffer.empty() && m_lineBuffer.back() == '\r')
        m_lineBuffer.pop_back();
    // fromRawData() does not copy, so the buffer must stay untouched until the decoding is done.
    std::optional<QString> line
        = Text::decodeUtf8(QByteArray::fromRawData(m_lineBuffer.data(), qsizetype(m_lineBuffer.size())));
    if (!line)
        throw KarvoError(u"The model returned invalid text encoding."_s);
    m_lineBuffer.clear(); // keeps the allocation for the next line
    return std::move(*line);
}

StreamEvent CompletionStream::takeEvent()
{
    const QString payload = m_fields.join(u'\n');
    // Cleared before parsing, so that a payload that throws leaves no fields behind for the next
    // event.
    m_fields.clear();
    return parse(payload);
}

StreamEvent CompletionStream::consume(const QString& line)
{
    // An empty line with no fields before it, as after a comment, must not reach parse(), where an
    // empty payload is not valid JSON.
    if (line.isEmpty())
        return m_fields.isEmpty() ? StreamEvent::ignored() : takeEvent();
    if (line.startsWith("data:"_L1)) {
        // Removes at most one space: "data: x" and "data:x" both give "x", "data:  x" gives " x".
        // The size test keeps at(5) in range for a bare "data:".
        const qsizetype start = line.size() > 5 && line.at(5) == u' ' ? 6 : 5;
        m_fields.append(line.mid(start));
    }
    // Event names, ids, retry hints and comments carry nothing for an answer.
    return StreamEvent::ignored();
}

StreamEvent CompletionStream::finish()
{
    if (!m_lineBuffer.empty()) {
        const QString line = takeLine();
        // An empty last line would end the event in consume(); here the end of the body does.
        if (!line.isEmpty())
            consume(line);
    }
    return m_fields.isEmpty() ? StreamEvent::ignored() : takeEvent();
}

namespace {

bool isRateLimit(const QJsonValue& error)
{
    if (!error.isObject())
        return false;
    const QJsonObject object = error.toObject();
    const QJsonValue code = object.value("code"_L1);
    // Only a numeric 429 matches here; the text "429" falls through to the type test.
    if (code.isDouble() && code.toDouble() == 429)
        return true;
    const QJsonValue type = object.value("type"_L1);
    return type.isString() && type.toString() == "rate_limit_exceeded"_L1;
}

} // namespace

StreamEvent CompletionStream::parse(const QString& payload)
{
    // Exactly the marker: any white space left after "data:" makes it an ordinary payload.
    if (payload == "[DONE]"_L1)
        return StreamEvent::done();

    const QJsonDocument document = Json::parseDocument(payload.toUtf8());
    if (!document.isObject())
        throw KarvoError(u"The model returned an unreadable response. Try again."_s);
    const QJsonObject chunk = document.object();

    // An error wins over any text the same chunk carries.
    if (const auto error = chunk.constFind("error"_L1); error != chunk.constEnd()) {
        if (isRateLimit(*error))
            throw ProviderFailure(429);
        throw KarvoError(
            u"The provider interrupted the answer. Any visible text is incomplete; try another model."_s);
    }

    const auto choices = chunk.constFind("choices"_L1);
    if (choices == chunk.constEnd() || !choices->isArray())
        return StreamEvent::ignored();
    const QJsonArray list = choices->toArray();
    // One choice that is not an object drops the whole chunk, its finish_reason included.
    if (list.isEmpty()
        || !std::all_of(list.begin(), list.end(), [](const QJsonValue& v) { return v.isObject(); }))
        return StreamEvent::ignored();
    const QJsonObject first = list.first().toObject();

    const QJsonValue reason = first.value("finish_reason"_L1);
    // Checked before the delta, so text in the same chunk as "length" is not returned. Other
    // reasons such as "stop" fall through: only the marker ends the stream.
    if (reason.isString()) {
        const QString text = reason.toString();
        if (text == "length"_L1)
            throw KarvoError(u"The answer reached the provider’s output limit. Try a shorter answer."_s);
        if (text == "error"_L1 || text == "content_filter"_L1)
            throw KarvoError(u"The provider stopped the answer. Try another question or model."_s);
    }

    const QJsonValue delta = first.value("delta"_L1);
    if (!delta.isObject())
        return StreamEvent::ignored();
    const QJsonValue content = delta.toObject().value("content"_L1);
    // A delta without text, such as one that only names the role, is skipped, but an empty string
    // still gives a token.
    if (!content.isString())
        return StreamEvent::ignored();
    return StreamEvent::token(content.toString());
}
