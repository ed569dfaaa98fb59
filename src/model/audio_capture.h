#pragma once

#include <QCoroTask>
#include <QString>

#include <functional>
#include <utility>

// The level callback of a capture. A capture that reports no level declines it: an
// assigned callback is then dropped and the slot stays empty, so nobody waits for a
// level that never comes.
class LevelCallback
{
public:
    using Function = std::function<void(double level)>;

    explicit LevelCallback(bool accepted)
        : m_accepted(accepted)
    {
    }
    LevelCallback(const LevelCallback&) = delete;
    LevelCallback& operator=(const LevelCallback&) = delete;

    LevelCallback& operator=(Function callback)
    {
        if (m_accepted)
            m_function = std::move(callback);
        return *this;
    }

    explicit operator bool() const { return bool(m_function); }
    void operator()(double level) const
    {
        if (m_function)
            m_function(level);
    }

private:
    bool m_accepted;
    Function m_function;
};

// A live transcription source as the session drives it. Conformers are compared by
// identity, serve one run each, and call every callback on the main thread; once stop()
// has been called they call none. An empty callback means nobody listens.
class AudioCapture
{
public:
    virtual ~AudioCapture();

    AudioCapture(const AudioCapture&) = delete;
    AudioCapture& operator=(const AudioCapture&) = delete;

    // The whole transcript since start(): the committed text followed by the current
    // segment; isFinal when the recogniser has finished that segment.
    std::function<void(const QString& transcript, bool isFinal)> onText;
    // The capture has failed for good; a complete sentence for the user.
    std::function<void(const QString& message)> onError;
    // A short progress line for the status bar.
    std::function<void(const QString& message)> onStatus;
    // Loudness of the latest audio, 0 (silence) to 1 (loud).
    LevelCallback onLevel;

    // Returns once the capture runs; throws an error whose message is a sentence for
    // the user. Called at most once per object.
    virtual QCoro::Task<void> start() = 0;
    // Ends capture and recognition and releases the audio source. Never throws, in any
    // state: before or during start(), after it failed or was abandoned, after onError.
    virtual QCoro::Task<void> stop() = 0;
    // The text reported so far has been consumed: fix it and begin a fresh segment.
    // Does nothing on a stopped capture, and nothing at all unless a conformer says so.
    virtual void commitTranscript();

protected:
    enum class Level { notReported, reported };
    explicit AudioCapture(Level level = Level::notReported);
};
