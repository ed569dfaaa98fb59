#pragma once

#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <atomic>
#include <memory>
#include <utility>

// The signal behind a CancellationToken; only the token emits it.
class CancellationSignal : public QObject
{
    Q_OBJECT

public:
    std::atomic<bool> cancelled{false};

signals:
    void fired();
};

// Cancellation for coroutines, which QCoro tasks do not have: a shared flag plus a
// signal. Copies share one state, so whoever holds a copy can cancel the work and
// whoever does the work can look. Awaiting code checks the token after every await;
// code waiting on something that can be stopped (a network reply, a timer) links
// that to onCancel() so the wait ends at once.
//
// cancel(), isCancelled() and throwIfCancelled() may be called from any thread.
class CancellationToken
{
public:
    // A new, uncancelled token with its own state.
    CancellationToken();

    // Sets the flag and notifies the linked actions; later calls do nothing.
    void cancel() const;
    bool isCancelled() const noexcept { return m_state->cancelled.load(std::memory_order_acquire); }
    // Throws CancellationError once the token is cancelled.
    void throwIfCancelled() const;

    // Runs action once, on context's thread, when the token is cancelled: directly when
    // cancel() runs on that thread, queued otherwise. A token cancelled already runs it
    // now (queued when called from another thread). The link ends with context, or
    // through QObject::disconnect on the returned connection.
    template <typename Action> QMetaObject::Connection onCancel(QObject* context, Action action) const;

    // Whether both handles share one state.
    bool operator==(const CancellationToken&) const = default;

private:
    std::shared_ptr<CancellationSignal> m_state;
};

template <typename Action>
QMetaObject::Connection CancellationToken::onCancel(QObject* context, Action action) const
{
    // Connect first and look at the flag afterwards, so that a cancel() from another
    // thread in between is not missed; the shared guard keeps the action to one run.
    auto ran = std::make_shared<std::atomic<bool>>(false);
    auto once = [ran, action = std::move(action)]() mutable {
        if (!ran->exchange(true))
            action();
    };
    QMetaObject::Connection connection
        = QObject::connect(m_state.get(), &CancellationSignal::fired, context, once);
    if (isCancelled()) {
        if (context->thread() == QThread::currentThread())
            once();
        else
            QMetaObject::invokeMethod(context, once, Qt::QueuedConnection);
    }
    return connection;
}
