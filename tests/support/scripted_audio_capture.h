#pragma once

#include "connections/wakeup.h"
#include "model/audio_capture.h"

#include <QString>

#include <memory>
#include <optional>
#include <vector>

class Wakeup;

// An audio capture that plays a script instead of listening: the test says what is
// heard, and the capture reports it as a recogniser would, the committed text first.
class ScriptedAudioCapture : public AudioCapture
{
public:
    struct Script
    {
        std::optional<QString> startFailure; // start() throws KarvoError with it
        bool startWaits = false;             // start() ends only with stop(), cancelled
        bool holdStart = false;              // start() waits for finishStart()
        bool holdStop = false;               // stop() waits for finishStop()
    };

    ScriptedAudioCapture();
    explicit ScriptedAudioCapture(Script script);

    QCoro::Task<void> start() override;
    QCoro::Task<void> stop() override;
    void commitTranscript() override;

    // Let a held start() or every held stop() return; start() then fails as scripted.
    void finishStart();
    void finishStop();

    // What the test makes the capture report; nothing once stopped or failed.
    void hear(const QString& segment, bool isFinal = false);
    void level(double value);
    void status(const QString& message);
    void fail(const QString& message);

    int starts = 0;
    int stops = 0;
    int commits = 0;

private:
    Script m_script;
    bool m_finished = false; // stopped or failed: silent from then on
    QString m_committed;
    QString m_segment;
    Wakeup m_stopped;
    std::shared_ptr<Wakeup> m_startGate;
    std::vector<std::shared_ptr<Wakeup>> m_stopGates; // every stop() still held
};
