/*
 * Funnels every ending of a selection into one queued completion call. finish(), fail() and
 * cancel() meet in settle(), where an atomic flag lets the first outcome through, and deliver()
 * then posts it to the main thread's event loop.
 */
#include "session/screen_region_selector.h"

#include "model/errors.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <utility>

ScreenRegionSelector::ScreenRegionSelector()
    : m_alive(std::make_shared<char>())
{
}

ScreenRegionSelector::~ScreenRegionSelector() = default;

void ScreenRegionSelector::begin(bool discreet, Completion completion)
{
    if (m_begun) {
        deliver(std::move(completion), {}, std::make_exception_ptr(CancellationError()));
        return;
    }
    m_begun = true;
    // Stored before present(), because an implementation may report its outcome from inside that
    // call.
    m_completion = std::move(completion);
    present(discreet);
}

void ScreenRegionSelector::cancel()
{
    if (!m_begun || settled())
        return;
    dismiss();
    fail(std::make_exception_ptr(CancellationError()));
}

void ScreenRegionSelector::finish(const QImage& picture)
{
    settle(picture, nullptr);
}

void ScreenRegionSelector::fail(std::exception_ptr failure)
{
    settle({}, std::move(failure));
}

void ScreenRegionSelector::settle(const QImage& picture, std::exception_ptr failure)
{
    // The exchange tests and sets the flag in one step, so of two threads arriving together just
    // one delivers. Before begin() the flag stays untouched, leaving the later selection able to
    // settle.
    if (!m_begun || m_settled.exchange(true))
        return;
    deliver(std::move(m_completion), picture, std::move(failure));
}

void ScreenRegionSelector::deliver(Completion completion, const QImage& picture, std::exception_ptr failure)
{
    if (!completion)
        return;
    // Queued to the application object, which lives on the main thread, and dropped if
    // the selector has gone by then.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [alive = std::weak_ptr<char>(m_alive), completion = std::move(completion), picture,
            failure = std::move(failure)] {
            if (alive.lock())
                completion(picture, failure);
        },
        Qt::QueuedConnection);
}
