#pragma once

#include <coroutine>
#include <utility>

// Resumes one suspended coroutine from a callback (a timer, a reply's signal, a
// cancellation). The first wake() resumes the waiter there and then; a wake() before
// the coroutine awaits lets it pass without suspending; later calls do nothing.
// Everything happens on one thread: the waiter's. Hold it in a shared_ptr that the
// callbacks copy, so it outlives whichever side finishes last.
//
//     co_await wakeup->wait();
class Wakeup
{
public:
    Wakeup() = default;
    Wakeup(const Wakeup&) = delete;
    Wakeup& operator=(const Wakeup&) = delete;

    void wake()
    {
        if (m_woken)
            return;
        m_woken = true;
        if (const std::coroutine_handle<> waiter = std::exchange(m_waiter, nullptr))
            waiter.resume();
    }

    bool isWoken() const noexcept { return m_woken; }

    // What to co_await. It only points at the wake-up: GCC 12 copies the object handed
    // to co_await (through QCoro's await_transform), so the state cannot live in it.
    struct Awaiter
    {
        Wakeup* wakeup;

        bool await_ready() const noexcept { return wakeup->m_woken; }
        void await_suspend(std::coroutine_handle<> waiter) const noexcept { wakeup->m_waiter = waiter; }
        void await_resume() const noexcept { }
    };

    Awaiter wait() noexcept { return Awaiter{this}; }

private:
    bool m_woken = false;
    std::coroutine_handle<> m_waiter;
};
