#pragma once

#include "connections/byte_channel.h"
#include "connections/cancellation_token.h"
#include "connections/clock.h"

#include <QString>

#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

// Reads the body of one streamed chat completion and hands the answer text to the
// main thread while it arrives.
namespace AnswerTransport {

inline constexpr qsizetype maximumTextBytes = 100'000;
inline constexpr double batchSeconds = 0.1;

// Reads `bytes` on a thread of its own, byte by byte, through a CompletionStream, and
// calls deliver on the calling thread with each batch of new text (never empty): the
// first piece at once, then at most one batch per batchSeconds of uptime, and the
// last one right after the end marker or the end of the body. The reader waits for
// each deliver() to return. Ends normally after "[DONE]" (the rest of the body is
// never read); otherwise fails with the stream's error, the body's failure,
// CancellationError (the token is looked at before every byte), the size-limit error
// past maximumTextBytes of text, or a missing end marker. Every piece of text
// received reaches deliver() before the failure is thrown.
//
// Call it from a thread with an event loop (the main thread); deliver runs there.
QCoro::Task<void> consume(std::shared_ptr<ByteChannel> bytes, std::function<void(const QString&)> deliver,
    CancellationToken token, const Clock& clock = Clock::system());

} // namespace AnswerTransport
