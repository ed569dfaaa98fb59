/*
 * Folds a body that can't be read, an early stop and a choice that is not an object into one
 * absent result; other exceptions pass through.
 */
#include "connections/completion_reply.h"

#include "connections/answer_reply.h"
#include "model/errors.h"

namespace CompletionReply {

std::optional<QString> completeContent(const QByteArray& body)
{
    try {
        const AnswerReply reply = AnswerReply::read(body);
        if (reply.everyChoiceIsAnObject && !reply.stoppedEarly)
            return reply.content;
    } catch (const DecodingError&) {
    } catch (const KarvoError&) {
    }
    return std::nullopt;
}

} // namespace CompletionReply
