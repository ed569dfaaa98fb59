#pragma once

#include <QImage>

#include <atomic>
#include <exception>
#include <functional>
#include <memory>

// One region selection on the screen: the user drags a rectangle and gets its picture.
// The selector is made on the main thread, serves one selection and is then dropped.
//
// The completion is called exactly once, on the main thread, with either the picture
// (failure null) or the failure (picture null): a CancellationError when the user
// escapes, makes a selection too small or cancel() is called, otherwise a KarvoError.
// It always runs from the event loop, never from within begin() or cancel(), so the
// owner may drop the selector in it. A selector dropped before that never calls it.
class ScreenRegionSelector
{
public:
    using Completion = std::function<void(const QImage& picture, std::exception_ptr failure)>;

    ScreenRegionSelector();
    virtual ~ScreenRegionSelector();
    ScreenRegionSelector(const ScreenRegionSelector&) = delete;
    ScreenRegionSelector& operator=(const ScreenRegionSelector&) = delete;

    // Starts the selection and returns at once. discreet only makes its drawing less
    // conspicuous. A second call gets a cancellation.
    void begin(bool discreet, Completion completion);
    // Ends the selection in progress with a cancellation; does nothing once the
    // outcome is known.
    void cancel();

protected:
    // Shows the selection; called once, by begin().
    virtual void present(bool discreet) = 0;
    // Hides the selection and stops its time limit; called by cancel() while the
    // selection runs.
    virtual void dismiss() = 0;

    // The outcome, from any thread: the first one counts and later ones are ignored.
    void finish(const QImage& picture);
    void fail(std::exception_ptr failure);
    bool settled() const { return m_settled.load(); }

private:
    void deliver(Completion completion, const QImage& picture, std::exception_ptr failure);
    void settle(const QImage& picture, std::exception_ptr failure);

    Completion m_completion;
    bool m_begun = false;
    std::atomic<bool> m_settled = false;
    std::shared_ptr<char> m_alive; // a queued completion runs only while this lives
};
