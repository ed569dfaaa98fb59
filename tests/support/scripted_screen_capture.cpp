/*
 * Lets a test drive region selection and text recognition. A selector counts its events in a
 * record shared with the test, which reaches the newest one through the live pointer to end it.
 * The recogniser notes the picture, then blocks while held, so release() has to come from a
 * different thread than lines().
 */
#include "support/scripted_screen_capture.h"

#include "model/errors.h"

#include <stdexcept>
#include <utility>

ScriptedScreenSelector::ScriptedScreenSelector(std::shared_ptr<Record> record)
    : m_record(std::move(record))
{
    ++m_record->made;
    m_record->live = this;
}

ScriptedScreenSelector::~ScriptedScreenSelector()
{
    // A newer selector may have taken over live, and the end of an older one must not clear it.
    if (m_record->live == this)
        m_record->live = nullptr;
}

ScreenSelectorFactory ScriptedScreenSelector::factory(std::shared_ptr<Record> record)
{
    return [record] { return std::make_unique<ScriptedScreenSelector>(record); };
}

void ScriptedScreenSelector::escape()
{
    fail(std::make_exception_ptr(CancellationError()));
}

void ScriptedScreenSelector::refuse(const QString& message)
{
    fail(std::make_exception_ptr(KarvoError(message)));
}

void ScriptedScreenSelector::present(bool discreet)
{
    ++m_record->presented;
    m_record->discreet = discreet;
}

void ScriptedScreenSelector::dismiss()
{
    ++m_record->dismissed;
}

QStringList ScriptedTextRecognizer::lines(const QImage& picture) const
{
    std::unique_lock lock(m_mutex);
    // Counted before the wait, so calls() already includes a held call.
    ++m_calls;
    m_lastPicture = picture;
    // The wait gives up the mutex, which lets release() and calls() take it meanwhile.
    m_released.wait(lock, [this] { return !m_held; });
    if (fails)
        throw std::runtime_error("recognition failed");
    return reading;
}

void ScriptedTextRecognizer::hold()
{
    const std::lock_guard lock(m_mutex);
    m_held = true;
}

void ScriptedTextRecognizer::release()
{
    {
        const std::lock_guard lock(m_mutex);
        m_held = false;
    }
    m_released.notify_all();
}

int ScriptedTextRecognizer::calls() const
{
    const std::lock_guard lock(m_mutex);
    return m_calls;
}

QImage ScriptedTextRecognizer::lastPicture() const
{
    const std::lock_guard lock(m_mutex);
    return m_lastPicture;
}
