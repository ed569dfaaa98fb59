/*
 * Reads a whole chat completion from its first choice and supplies the messages for replies that
 * can't be used. A missing answer throws, while an early stop or a malformed later choice is only
 * flagged, so the caller decides what to do with the text.
 */
#include "connections/answer_reply.h"

#include "model/errors.h"
#include "model/json_support.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

using namespace Qt::StringLiterals;

AnswerReply AnswerReply::read(const QByteArray& body)
{
    const QJsonDocument document = Json::parseDocument(body);
    // object() is empty for any other top-level value, and so is every step below a
    // value of the wrong kind.
    const QJsonArray choices = document.object().value("choices"_L1).toArray();
    // first() must not be called on an empty array; the null value put in its place fails the
    // isObject() test below.
    const QJsonValue first = choices.isEmpty() ? QJsonValue() : choices.first();
    const QJsonValue content = first.toObject().value("message"_L1).toObject().value("content"_L1);
    // An empty string passes as an answer; a null or missing content does not.
    if (!first.isObject() || !content.isString())
        throw KarvoError(noReadableAnswerMessage());

    const QJsonValue reason = first.toObject().value("finish_reason"_L1);
    // A missing or non-text reason becomes an empty string, which matches none of the three below
    // and so counts as not stopped early.
    const QString why = reason.isString() ? reason.toString() : QString();
    return {
        .content = content.toString(),
        .stoppedEarly = why == "length"_L1 || why == "error"_L1 || why == "content_filter"_L1,
        .everyChoiceIsAnObject
        = std::ranges::all_of(choices, [](const QJsonValue& choice) { return choice.isObject(); }),
    };
}

QString AnswerReply::tooLargeMessage()
{
    return u"The response exceeded Karvo’s size limit."_s;
}

QString AnswerReply::noReadableAnswerMessage()
{
    return u"The provider returned no readable answer."_s;
}

QString AnswerReply::stoppedEarlyMessage()
{
    return u"The provider stopped before completing this answer. Visible text is incomplete; try a shorter "
           "answer or the other model."_s;
}
