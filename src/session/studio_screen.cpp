/*
 * Turns a selected region of the screen into a question. A request hides the overlay and setup
 * window and starts a region selector; its callback puts the desktop back and hands the picture to
 * text recognition on a worker pool. The text then goes either straight to an answer or into a
 * review sheet, where it waits to be used or discarded. The quick flag is carried through every
 * step and chooses between these two paths. readingScreen covers the time up to the end of
 * recognition and showingScreenPreview the review after it; either one turns a new request away.
 */
#include "session/studio.h"

#include "connections/deadline.h"
#include "model/background_threads.h"
#include "model/errors.h"
#include "model/question_policy.h"
#include "model/text.h"
#include "session/detached_work.h"

#include <QThreadPool>

using namespace Qt::StringLiterals;

namespace {

// Only the wait ends at this limit; a recognition still running finishes on its thread
// and its result is dropped.
constexpr double readingLimitSeconds = 30;

// Text recognition runs here, at the priority of work the user waits for.
QThreadPool& readingThreads()
{
    static QThreadPool& pool = BackgroundThreads::make(QThread::idealThreadCount());
    return pool;
}

} // namespace

void Studio::captureAndAnswer()
{
    readScreenQuestion(true);
}

void Studio::readScreenQuestion(bool quick)
{
    // The resets below would wipe the text and picture that an open review still needs, so a
    // request made then is dropped without a message.
    if (readingScreen || busy || showingScreenPreview)
        return;
    // The quick path goes on to an answer without stopping, so it needs a connection up front; the
    // reviewed path can read and edit text without one.
    if (quick && !hasConnections()) {
        overlayVisible = true;
        liveNotice = u"Add an API key before using Capture and answer."_s;
        return;
    }
    dropAutomaticAnswer();
    readingScreen = true;
    screenText = QString();
    screenPreview = std::nullopt;
    liveNotice = std::nullopt;

    // The overlay state is recorded before anything is hidden, because endScreenSelection could
    // not read it back afterwards.
    ScreenRestore restore{.quick = quick, .overlayWasVisible = overlayVisible};
    overlayVisible = false;
    if (m_services.workspace)
        restore.front = m_services.workspace->frontApplication();
    if (m_services.setupWindow)
        restore.setupWasVisible = m_services.setupWindow->orderOut();

    // The selector is held in a member so that it outlives this call. Its callback carries a copy
    // of restore for the same reason.
    screenSelector = m_services.screenSelector();
    screenSelector->begin(
        quick, [this, alive = guard(), restore](const QImage& picture, std::exception_ptr failure) {
            if (alive)
                endScreenSelection(picture, std::move(failure), restore);
        });
}

void Studio::endScreenSelection(
    const QImage& picture, std::exception_ptr failure, const ScreenRestore& restore)
{
    screenSelector.reset();
    // A cancelled selection also arrives as an exception. It is told apart here because it is
    // reported as a status, not as an error.
    const bool cancelled = isCancellation(failure);
    if (restore.quick) {
        if (restore.front && !restore.front->thisProcess && m_services.workspace)
            m_services.workspace->activate(*restore.front);
        // A cancelled selection puts the overlay back as it was, without showing it first.
        if (!cancelled)
            overlayVisible = true;
    } else {
        // The request is a counter, not a flag, so that each one gives a new value even if the
        // last was never reset.
        if (restore.setupWasVisible)
            setupRequest = setupRequest + 1;
        overlayVisible = restore.overlayWasVisible;
    }

    if (failure) {
        // No later step runs after a failed selection, so the flag is cleared here; left set, it
        // would refuse every further capture.
        readingScreen = false;
        if (cancelled) {
            status = u"Screen capture cancelled"_s;
            overlayVisible = restore.overlayWasVisible;
        } else if (restore.quick) {
            liveNotice = friendly(failure);
            status = u"Screen capture unavailable"_s;
        } else {
            error = friendly(failure);
        }
        return;
    }

    if (!restore.quick) {
        // One point for each pixel of the capture.
        QImage preview = picture;
        // At a ratio of 2, a picture 800 pixels wide would be laid out 400 points wide; at 1 it
        // takes 800. Changing the copy leaves the picture given to recognition as it was.
        preview.setDevicePixelRatio(1);
        screenPreview = preview;
    }
    readScreenText(picture, restore.quick);
}

// The picture is taken by value because the coroutine goes on after the caller has returned, when
// a reference could have ended.
QCoro::Task<void> Studio::readScreenText(QImage picture, bool quick)
{
    const Guard alive = guard();
    status = u"Reading selected question on this computer…"_s;
    const ScreenTextReader reader = m_services.textReader;

    std::optional<QString> text;
    std::exception_ptr failure;
    try {
        // detached moves the reading to the pool, and the deadline limits the wait for it. The
        // empty braces give a token that nothing here cancels, so the end of the session is caught
        // by the alive check after the wait.
        QCoro::Task<QString> reading = Deadline::run(
            readingLimitSeconds,
            [reader, picture](CancellationToken) {
                return detached(readingThreads(), [reader, picture] { return reader.read(picture); });
            },
            {}, u"Text recognition did not respond. Try selecting a clearer question."_s, m_clock);
        text = co_await reading;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!alive)
        co_return;

    if (text) {
        finishScreenText(*text, quick);
        co_return;
    }
    readingScreen = false;
    if (quick) {
        liveNotice = friendly(failure);
        status = u"Screen question unavailable"_s;
    } else {
        // The sheet opens with the picture alone, for the question to be typed.
        screenReadStatus = friendly(failure);
        openScreenReview();
    }
}

void Studio::finishScreenText(const QString& text, bool quick)
{
    readingScreen = false;
    const QString read = Text::trimmed(text);
    // Text of white space alone counts as none. Returning here leaves the current question and the
    // transcript untouched.
    if (read.isEmpty()) {
        liveNotice = u"No text found. Select a clearer question."_s;
        return;
    }
    if (!quick) {
        screenText = read;
        screenReadStatus = u"Text read on this computer · review and edit before using"_s;
        openScreenReview();
        return;
    }

    // Selection and recognition take time, so the drop made when the capture began does not cover
    // an automatic answer that came up since.
    dropAutomaticAnswer();
    correctingQuestion = false;
    consumeTranscript();
    screenPreview = std::nullopt;
    screenText = QString();
    showingScreenPreview = false;
    SessionReferences::AddResult stored = SessionReferences::AddResult::empty;
    sessionReferences.modify([&](SessionReferences& references) { stored = references.add(read); });
    // A passage that is not a question becomes a request to summarize it. The instruction goes
    // into question alone: the saved reference and the follow-up test use the bare text.
    question = QuestionPolicy::isQuestion(read)
        ? read
        : u"Summarize this captured passage briefly, using only facts stated in the text:\n"_s + read;
    followUp = QuestionPolicy::isFollowUp(read);
    helpNow();
    // After the answer's start, which clears the notice, so that it stays in view.
    if (stored == SessionReferences::AddResult::full)
        liveNotice
            = u"Session material is full. This capture can be answered now but was not saved for later. "
              u"Clear session material before capturing another passage."_s;
}

void Studio::openScreenReview()
{
    showingScreenPreview = true;
    // The sheet lives in the setup window, which is hidden while live: without this
    // the review would wait, unseen, and block every answer.
    setupRequest = setupRequest + 1;
}

void Studio::discardScreenPreview()
{
    showingScreenPreview = false;
    screenPreview = std::nullopt;
    screenText = QString();
}

void Studio::useScreenQuestion()
{
    const QString reviewed = Text::trimmed(screenText);
    // Nothing has changed yet at this point, so a review with empty text simply stays open.
    if (reviewed.isEmpty())
        return;
    dropAutomaticAnswer();
    SessionReferences::AddResult stored = SessionReferences::AddResult::empty;
    sessionReferences.modify([&](SessionReferences& references) { stored = references.add(reviewed); });
    question = reviewed;
    status = u"Screen question ready · use Help now when ready"_s;
    if (stored == SessionReferences::AddResult::full)
        liveNotice = u"Session material is full. This question was not saved for later."_s;
    // This clears screenText, so it must come after the text has been copied into reviewed. It
    // also lifts the block on new captures.
    discardScreenPreview();
    interviewMode = true;
    overlayVisible = true;
}
