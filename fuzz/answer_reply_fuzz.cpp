// A provider's whole-body chat completion, as an answer reads it.
// fuzz-options: -max_len=8192 -dict=json.dict

#include "fuzz/support/fuzzing.h"

#include "connections/answer_reply.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

// Holds AnswerReply::read() to what QJsonDocument makes of the same bytes, for refusals as well as
// accepted replies. An exception of another type escapes and ends the run.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray body = Fuzz::bytes(data, size);
    std::optional<AnswerReply> reply;
    try {
        reply = AnswerReply::read(body);
    } catch (const KarvoError& error) {
        FUZZ_CHECK(error.message() == AnswerReply::noReadableAnswerMessage());
        // The two refusals must not mix: KarvoError is for a body that parses as JSON but gives no
        // answer, DecodingError for one that does not parse.
        FUZZ_CHECK(!QJsonDocument::fromJson(body).isNull());
    } catch (const DecodingError&) {
        FUZZ_CHECK(QJsonDocument::fromJson(body).isNull());
    }
    if (!reply)
        return 0;

    // What was accepted is exactly the first choice's message content.
    const QJsonObject first
        = QJsonDocument::fromJson(body).object()[QStringLiteral("choices")].toArray().at(0).toObject();
    const QJsonValue content = first[QStringLiteral("message")].toObject()[QStringLiteral("content")];
    FUZZ_CHECK(content.isString() && content.toString() == reply->content);
    // A missing or non-string reason becomes an empty string here, so stoppedEarly must then be
    // false.
    const QString reason = first[QStringLiteral("finish_reason")].toString();
    FUZZ_CHECK(reply->stoppedEarly
        == (reason == QStringLiteral("length") || reason == QStringLiteral("error")
            || reason == QStringLiteral("content_filter")));
    return 0;
}
