#include "connections/completion_reply.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace CompletionReply {

std::optional<QString> completeContent(const QByteArray& body)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;

    const QJsonValue choices = document.object().value("choices"_L1);
    if (!choices.isArray())
        return std::nullopt;
    const QJsonArray list = choices.toArray();
    if (list.isEmpty()
        || !std::ranges::all_of(list, [](const QJsonValue& choice) { return choice.isObject(); }))
        return std::nullopt;

    const QJsonObject first = list.first().toObject();
    const QJsonValue finish = first.value("finish_reason"_L1);
    if (finish.isString()) {
        const QString reason = finish.toString();
        if (reason == "length"_L1 || reason == "error"_L1 || reason == "content_filter"_L1)
            return std::nullopt;
    }
    const QJsonValue message = first.value("message"_L1);
    if (!message.isObject())
        return std::nullopt;
    const QJsonValue content = message.toObject().value("content"_L1);
    if (!content.isString())
        return std::nullopt;
    return content.toString();
}

} // namespace CompletionReply
