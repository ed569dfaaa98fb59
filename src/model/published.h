#pragma once

#include <QtGlobal>

#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

// Keeps one subscriber of a Published field attached; delivery stops when the handle
// is destroyed or reset. Either side may go first: a handle outliving its field does
// nothing when it ends.
class Subscription
{
public:
    Subscription() = default;
    explicit Subscription(std::function<void()> cancel)
        : m_cancel(std::move(cancel))
    {
    }
    Subscription(Subscription&& other) noexcept
        : m_cancel(std::exchange(other.m_cancel, {}))
    {
    }
    Subscription& operator=(Subscription&& other) noexcept
    {
        if (this != &other) {
            reset();
            m_cancel = std::exchange(other.m_cancel, {});
        }
        return *this;
    }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription() { reset(); }

    void reset()
    {
        if (std::function<void()> cancel = std::exchange(m_cancel, {}))
            cancel();
    }

private:
    std::function<void()> m_cancel;
};

// An observable field of a main-thread object. Assigning it, even the value it already
// holds, first calls the owner's willChange(), then hands the new value to the field's
// subscribers, and only then stores it: observers of the owner see the old state and
// re-read after the store, subscribers get the new value as an argument.
//
// The owner is any object with a callable willChange() (a Qt signal in practice). A
// field is not copied: its subscribers belong to it. Not thread-safe.
template <typename T> class Published
{
public:
    template <typename Owner>
    explicit Published(Owner* owner, T initial = T{})
        : m_value(std::move(initial))
        , m_state(std::make_shared<State>())
    {
        m_state->notifyOwner = [owner] { owner->willChange(); };
    }
    Published(const Published&) = delete;
    Published& operator=(const Published&) = delete;
    ~Published() { m_state->alive = false; }

    const T& value() const { return m_value; }
    operator const T&() const { return m_value; }
    const T* operator->() const { return &m_value; }

    Published& operator=(T value)
    {
        // Held here so that a subscriber dropping its handle, or the field's owner going
        // away during the delivery, leaves the loop below on valid state.
        const std::shared_ptr<State> state = m_state;
        state->notifyOwner();
        if (state->alive)
            deliver(*state, value);
        if (state->alive)
            m_value = std::move(value);
        return *this;
    }

    // Changes a copy and assigns it: one notification for the whole change.
    template <typename Change> void modify(Change&& change)
    {
        T copy = m_value;
        std::forward<Change>(change)(copy);
        *this = std::move(copy);
    }

    // The receiver gets the current value at once, then every assigned value before the
    // field holds it.
    [[nodiscard]] Subscription subscribe(std::function<void(const T&)> receiver) const
    {
        const quint64 id = m_state->nextID++;
        m_state->receivers.emplace(id, receiver);
        receiver(m_value);
        return Subscription([weak = std::weak_ptr<State>(m_state), id] {
            if (const std::shared_ptr<State> state = weak.lock())
                state->receivers.erase(id);
        });
    }

private:
    struct State
    {
        std::function<void()> notifyOwner;
        std::map<quint64, std::function<void(const T&)>> receivers;
        quint64 nextID = 0;
        bool alive = true;
    };

    // Those subscribed when the assignment began, each once, unless it unsubscribed on
    // the way; a receiver may drop its own handle while it runs.
    static void deliver(State& state, const T& value)
    {
        std::vector<quint64> ids;
        ids.reserve(state.receivers.size());
        for (const auto& entry : state.receivers)
            ids.push_back(entry.first);
        for (const quint64 id : ids) {
            const auto found = state.receivers.find(id);
            if (found == state.receivers.end())
                continue;
            const std::function<void(const T&)> receiver = found->second;
            receiver(value);
            if (!state.alive)
                return;
        }
    }

    T m_value;
    std::shared_ptr<State> m_state;
};
