#pragma once

#include "connections/cancellation_token.h"

#include <QByteArray>

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>

// A response body on its way from the thread that receives it (the main thread, where
// the network reply lives) to a reader on another thread. The producer pushes chunks
// as they arrive and then closes the channel or fails it; the reader takes them in
// order and blocks while none is there. Every method may be called from any thread.
class ByteChannel
{
public:
    void push(QByteArray chunk);
    // The body ended normally.
    void close();
    // The body ended with this failure; chunks pushed before it are still read first.
    void fail(std::exception_ptr failure);

    // The next chunk, or absent at the end of the body. Throws the failure, and throws
    // CancellationError once the token is cancelled (also with chunks still queued).
    // Blocks until one of these; interrupt() makes it look at the token again.
    std::optional<QByteArray> next(const CancellationToken& token);
    void interrupt();

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<QByteArray> m_chunks;
    bool m_closed = false;
    std::exception_ptr m_failure;
};
