#include "connections/clock.h"

#include "connections/wakeup.h"

#include <QTimer>

#include <chrono>
#include <climits>
#include <cmath>

namespace {

class SystemClock final : public Clock
{
public:
    QDateTime now() const override { return QDateTime::currentDateTimeUtc(); }

    double uptime() const override
    {
        using namespace std::chrono;
        return duration<double>(steady_clock::now().time_since_epoch()).count();
    }

    QCoro::Task<void> sleep(double seconds, CancellationToken token) override
    {
        token.throwIfCancelled();
        if (!(seconds > 0))
            co_return;
        // Rounded up so that a sleep never ends early; held to what a timer can take.
        const double milliseconds = std::min(std::ceil(seconds * 1000.0), double(INT_MAX));

        auto wakeup = std::make_shared<Wakeup>();
        // The timer may fire while this frame ends: delete it from the event loop.
        const std::unique_ptr<QTimer, void (*)(QTimer*)> timer(new QTimer, [](QTimer* t) {
            t->stop();
            t->deleteLater();
        });
        timer->setTimerType(Qt::PreciseTimer);
        timer->setSingleShot(true);
        QObject::connect(timer.get(), &QTimer::timeout, timer.get(), [wakeup] { wakeup->wake(); });
        token.onCancel(timer.get(), [wakeup] { wakeup->wake(); });
        timer->start(int(milliseconds));
        co_await wakeup->wait();
        token.throwIfCancelled();
    }
};

} // namespace

Clock& Clock::system()
{
    static SystemClock clock;
    return clock;
}
