#include "connections/byte_channel.h"

#include "model/errors.h"

void ByteChannel::push(QByteArray chunk)
{
    if (chunk.isEmpty())
        return;
    {
        const std::lock_guard lock(m_lock);
        if (m_closed)
            return;
        m_chunks.push_back(std::move(chunk));
    }
    m_changed.notify_all();
}

void ByteChannel::close()
{
    {
        const std::lock_guard lock(m_lock);
        m_closed = true;
    }
    m_changed.notify_all();
}

void ByteChannel::fail(std::exception_ptr failure)
{
    {
        const std::lock_guard lock(m_lock);
        if (m_closed)
            return;
        m_closed = true;
        m_failure = std::move(failure);
    }
    m_changed.notify_all();
}

void ByteChannel::interrupt()
{
    // Taking the lock orders this after a reader that has just found the token clear
    // and is about to wait, so the notification cannot slip past it.
    {
        const std::lock_guard lock(m_lock);
    }
    m_changed.notify_all();
}

std::optional<QByteArray> ByteChannel::next(const CancellationToken& token)
{
    std::unique_lock lock(m_lock);
    m_changed.wait(lock, [&] { return token.isCancelled() || !m_chunks.empty() || m_closed; });
    if (token.isCancelled())
        throw CancellationError();
    if (!m_chunks.empty()) {
        QByteArray chunk = std::move(m_chunks.front());
        m_chunks.pop_front();
        return chunk;
    }
    if (m_failure)
        std::rethrow_exception(m_failure);
    return std::nullopt;
}
