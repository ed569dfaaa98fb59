/*
 * Stands in for a live recogniser under the test's control. start() and stop() can suspend on
 * gates that finishStart() and finishStop() open, while hear(), level(), status() and fail() drive
 * the callbacks. Stopping or failing sets one flag that silences later reports and commits.
 */
#include "support/scripted_audio_capture.h"

#include "connections/wakeup.h"
#include "model/errors.h"

#include <utility>

ScriptedAudioCapture::ScriptedAudioCapture()
    : ScriptedAudioCapture(Script{})
{
}

ScriptedAudioCapture::ScriptedAudioCapture(Script script)
    : AudioCapture(Level::reported)
    , m_script(std::move(script))
{
}

// The script applies in order: hold, failure, then waiting for stop().
QCoro::Task<void> ScriptedAudioCapture::start()
{
    ++starts;
    if (m_script.holdStart) {
        const auto gate = m_startGate = std::make_shared<Wakeup>();
        co_await gate->wait();
    }
    if (m_script.startFailure)
        throw KarvoError(*m_script.startFailure);
    if (m_script.startWaits) {
        co_await m_stopped.wait();
        throw CancellationError();
    }
}

QCoro::Task<void> ScriptedAudioCapture::stop()
{
    ++stops;
    // Set before the hold, so a stop() still held already silences reports.
    m_finished = true;
    m_stopped.wake();
    if (m_script.holdStop) {
        // Each call gets its own gate, as several may be held together.
        const auto gate = std::make_shared<Wakeup>();
        m_stopGates.push_back(gate);
        co_await gate->wait();
    }
}

void ScriptedAudioCapture::finishStart()
{
    if (m_startGate)
        m_startGate->wake();
}

void ScriptedAudioCapture::finishStop()
{
    // Emptied before any gate opens, so a resumed coroutine calling stop() again does not alter
    // the list being walked.
    for (const std::shared_ptr<Wakeup>& gate : std::exchange(m_stopGates, {}))
        gate->wake();
}

void ScriptedAudioCapture::commitTranscript()
{
    if (m_finished)
        return;
    ++commits;
    m_committed += m_segment;
    m_segment.clear();
}

void ScriptedAudioCapture::hear(const QString& segment, bool isFinal)
{
    if (m_finished)
        return;
    // Replaces the uncommitted segment: "he" then "hello" reports "hello"; after a commit, " you"
    // reports "hello you".
    m_segment = segment;
    if (onText)
        onText(m_committed + m_segment, isFinal);
}

void ScriptedAudioCapture::level(double value)
{
    if (!m_finished)
        onLevel(value);
}

void ScriptedAudioCapture::status(const QString& message)
{
    if (!m_finished && onStatus)
        onStatus(message);
}

void ScriptedAudioCapture::fail(const QString& message)
{
    if (m_finished)
        return;
    m_finished = true; // a failed capture delivers nothing more
    if (onError)
        onError(message);
}
