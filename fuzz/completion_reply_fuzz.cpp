// A whole-body chat completion as the highlights run checks it before decoding the
// highlights: only a JSON object whose "choices" is a non-empty list of objects, whose
// first choice did not stop early and has a "message" object with a "content" string,
// gives that content. What it accepts, the answer's own reader of the same body
// accepts too, with the same text and not stopped early.
// fuzz-options: -max_len=8192 -dict=json.dict

#include "fuzz/support/fuzzing.h"

#include "connections/answer_reply.h"
#include "connections/completion_reply.h"
#include "model/errors.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

using namespace Qt::StringLiterals;

namespace {

// The content that counts, read here step by step from the parsed body.
std::optional<QString> expectedContent(const QByteArray& body)
{
    const QJsonDocument document = QJsonDocument::fromJson(body);
    const QJsonValue choices = document.object().value("choices"_L1);
    const QJsonArray list = choices.toArray();
    if (!document.isObject() || !choices.isArray() || list.isEmpty())
        return std::nullopt;
    for (const QJsonValue& choice : list) {
        if (!choice.isObject())
            return std::nullopt;
    }
    const QJsonObject first = list.at(0).toObject();
    static const QStringList stoppedEarly{u"length"_s, u"error"_s, u"content_filter"_s};
    const QJsonValue reason = first.value("finish_reason"_L1);
    if (reason.isString() && stoppedEarly.contains(reason.toString()))
        return std::nullopt;
    const QJsonValue message = first.value("message"_L1);
    const QJsonValue content = message.toObject().value("content"_L1);
    if (!message.isObject() || !content.isString())
        return std::nullopt;
    return content.toString();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray body = Fuzz::bytes(data, size);
    const std::optional<QString> content = CompletionReply::completeContent(body);
    FUZZ_CHECK(content == expectedContent(body));
    if (!content)
        return 0;

    std::optional<AnswerReply> answer;
    try {
        answer = AnswerReply::read(body);
    } catch (const KarvoError&) {
    } catch (const DecodingError&) {
    }
    FUZZ_CHECK(answer && answer->content == *content && !answer->stoppedEarly);
    return 0;
}
