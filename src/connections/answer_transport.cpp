#include "connections/answer_transport.h"

#include "model/background_threads.h"

#include "connections/completion_stream.h"
#include "model/errors.h"
#include "model/text.h"

#include <QObject>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

using namespace Qt::StringLiterals;

namespace {

QThreadPool& readerThreads()
{
    // A reader holds its thread for the whole answer, so readers get threads of their
    // own rather than the global pool's.
    static QThreadPool& pool = BackgroundThreads::make(16);
    return pool;
}

// The reading loop of one body, on a reader thread.
class Reader
{
public:
    Reader(ByteChannel& bytes, QObject& home, const std::function<void(const QString&)>& deliver,
        const CancellationToken& token, const Clock& clock)
        : m_bytes(bytes)
        , m_home(home)
        , m_deliver(deliver)
        , m_token(token)
        , m_clock(clock)
        , m_lastDelivery(clock.uptime())
    {
    }

    void run()
    {
        try {
            read();
        } catch (...) {
            const std::exception_ptr failure = std::current_exception();
            // What arrived before the failure is the user's to see.
            if (!m_pending.isEmpty()) {
                try {
                    deliverPending();
                } catch (...) {
                }
            }
            std::rethrow_exception(failure);
        }
    }

private:
    void read()
    {
        while (const std::optional<QByteArray> chunk = m_bytes.next(m_token)) {
            for (const char byte : *chunk) {
                if (m_token.isCancelled())
                    throw CancellationError();
                const StreamEvent event = m_stream.feed(std::uint8_t(byte));
                if (event.kind == StreamEvent::Kind::ignored)
                    continue;
                if (event.kind == StreamEvent::Kind::token) {
                    m_pending += event.text;
                    m_total += Text::utf8Size(event.text);
                } else {
                    m_done = true;
                }
                if (!m_pending.isEmpty() && (!m_deliveredOnce || m_done || batchDue()))
                    deliverPending();
                if (m_total > AnswerTransport::maximumTextBytes)
                    throw KarvoError(u"The response exceeded Karvo’s size limit."_s);
                if (m_done)
                    return; // the rest of the body is never read
            }
            // The time only moves on between chunks: looking at it once a chunk, rather
            // than once a byte, keeps the clock off the per-byte path.
            if (!m_pending.isEmpty() && batchDue())
                deliverPending();
        }

        const StreamEvent last = m_stream.finish();
        if (last.kind == StreamEvent::Kind::token)
            m_pending += last.text;
        else if (last.kind == StreamEvent::Kind::done)
            m_done = true;
        if (!m_pending.isEmpty())
            deliverPending();
        if (!m_done)
            throw KarvoError(
                u"The connection ended before the answer finished. Visible text may be incomplete."_s);
    }

    // Measured on the monotonic clock: a wall clock set back mid-answer must not hold
    // the text back.
    bool batchDue() const { return m_clock.uptime() - m_lastDelivery >= AnswerTransport::batchSeconds; }

    void deliverPending()
    {
        m_lastDelivery = m_clock.uptime();
        const QString text = std::exchange(m_pending, QString());
        std::exception_ptr failure;
        // Blocking: the reader reads no further while the main thread handles a batch.
        // Should the home object go before the call runs, Qt releases the reader.
        QMetaObject::invokeMethod(
            &m_home,
            [&] {
                try {
                    m_deliver(text);
                } catch (...) {
                    failure = std::current_exception();
                }
            },
            Qt::BlockingQueuedConnection);
        m_deliveredOnce = true;
        if (failure)
            std::rethrow_exception(failure);
    }

    ByteChannel& m_bytes;
    QObject& m_home;
    const std::function<void(const QString&)>& m_deliver;
    const CancellationToken m_token;
    const Clock& m_clock;

    CompletionStream m_stream;
    QString m_pending;
    double m_lastDelivery;
    bool m_deliveredOnce = false;
    qsizetype m_total = 0;
    bool m_done = false;
};

} // namespace

namespace AnswerTransport {

QCoro::Task<void> consume(std::shared_ptr<ByteChannel> bytes, std::function<void(const QString&)> deliver,
    CancellationToken token, const Clock& clock)
{
    // Deliveries run in this frame's thread; the frame outlives the reader, which it awaits.
    QObject home;
    token.onCancel(&home, [bytes] { bytes->interrupt(); });
    QFuture<std::exception_ptr> reading = QtConcurrent::run(
        &readerThreads(), [&home, &deliver, &clock, bytes, token]() -> std::exception_ptr {
            try {
                Reader(*bytes, home, deliver, token, clock).run();
                return nullptr;
            } catch (...) {
                return std::current_exception();
            }
        });
    const std::exception_ptr failure = co_await reading;
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace AnswerTransport
