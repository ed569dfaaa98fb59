#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The body of a whole (not streamed) chat-completions reply.
namespace CompletionReply {

// The first choice's "message" "content" when the body is a JSON object whose "choices"
// is a non-empty list of objects, whose first choice did not stop early (a
// "finish_reason" of "length", "error" or "content_filter") and whose content is text.
// Absent for every other body: a reply cut short is no complete answer.
std::optional<QString> completeContent(const QByteArray& body);

} // namespace CompletionReply
