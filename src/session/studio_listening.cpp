#include "session/studio.h"

#include "connections/deadline.h"
#include "model/errors.h"
#include "model/question_policy.h"

#include <QMetaObject>

using namespace Qt::StringLiterals;

namespace {

// A restatement of the question last answered automatically is dropped for this long.
constexpr qint64 restatementWindowMilliseconds = 25'000;

} // namespace

QCoro::Task<void> Studio::toggleListening()
{
    if (!starting && !listening) {
        QCoro::Task<void> start = startListening();
        co_await start;
        co_return;
    }
    const std::shared_ptr<AudioCapture> stopped = leaveListening();
    if (stopped) {
        QCoro::Task<void> stopping = stopped->stop();
        co_await stopping;
    }
}

QCoro::Task<void> Studio::startListening()
{
    const Guard alive = guard();
    paused = false;
    const QUuid token = QUuid::createUuid();
    audioAttempt = token;
    starting = true;
    consumedTranscript.clear();
    rawTranscript.clear();
    m_heardQuestion.clear();
    lastQuestion.clear();
    transcript.modify([](RecentTranscript& window) { window.beginCapture(); });
    const std::shared_ptr<AudioCapture> made = m_services.audioFactory();
    capture = made;
    listenTo(made);

    std::exception_ptr failure;
    try {
        QCoro::Task<void> startup = Deadline::run(
            m_audioStartupTimeout, [made](CancellationToken) { return made->start(); }, {},
            Deadline::defaultTimeoutMessage(), m_clock);
        co_await startup;
    } catch (...) {
        failure = std::current_exception();
    }
    // A capture that runs for nobody is stopped whatever became of the session, so the
    // audio source is released.
    const bool current = alive && audioAttempt == token && capture == made;
    if (!failure && current) {
        listening = true;
        status = u"Listening · system audio only"_s;
        starting = false;
        co_return;
    }
    QCoro::Task<void> stopping = made->stop();
    co_await stopping;
    if (!alive || audioAttempt != token)
        co_return;
    if (failure) {
        capture.reset();
        listening = false;
        error = friendly(failure);
        status = u"Audio capture unavailable"_s;
    }
    starting = false;
}

std::shared_ptr<AudioCapture> Studio::leaveListening()
{
    audioAttempt = QUuid::createUuid();
    starting = false;
    listening = false;
    paused = false;
    audioLevel = 0;
    dropAutomaticAnswer();
    std::shared_ptr<AudioCapture> stopped = std::move(capture);
    capture.reset();
    status = u"Listening stopped"_s;
    return stopped;
}

QCoro::Task<void> Studio::togglePause()
{
    if (paused) {
        paused = false;
        QCoro::Task<void> resume = toggleListening();
        co_await resume;
        co_return;
    }
    if (!listening && !starting)
        co_return;
    const Guard alive = guard();
    const std::shared_ptr<AudioCapture> stopped = leaveListening();
    const QUuid token = audioAttempt;
    if (stopped) {
        QCoro::Task<void> stopping = stopped->stop();
        co_await stopping;
    }
    // The user may have started again while the capture stopped: that run is not paused.
    if (!alive || audioAttempt != token || starting || listening)
        co_return;
    paused = true;
    status = u"Paused · system audio capture stopped"_s;
}

void Studio::listenTo(const std::shared_ptr<AudioCapture>& made)
{
    // Each callback holds the session and its capture weakly and acts only while that
    // capture is still the current one.
    const std::weak_ptr<AudioCapture> weak = made;
    const Guard alive = guard();
    auto isCurrent = [this, alive, weak] { return alive && capture && capture == weak.lock(); };

    made->onText = [this, isCurrent](const QString& text, bool isFinal) {
        if (isCurrent() && listening)
            receiveTranscript(text, isFinal);
    };
    made->onLevel = [this, isCurrent](double level) {
        if (isCurrent())
            noteAudioLevel(level);
    };
    made->onStatus = [this, isCurrent](const QString& message) {
        if (isCurrent() && !busy)
            status = message;
    };
    made->onError = [this, isCurrent](const QString& message) {
        // Deferred: the capture reports from inside its own work, which must not see
        // itself stopped and dropped before it returns.
        QMetaObject::invokeMethod(
            this,
            [this, isCurrent, message] {
                if (isCurrent())
                    endFailedCapture(message);
            },
            Qt::QueuedConnection);
    };
}

QCoro::Task<void> Studio::endFailedCapture(QString message)
{
    const Guard alive = guard();
    audioAttempt = QUuid::createUuid();
    starting = false;
    listening = false;
    if (pending)
        pending->cancel();
    const std::shared_ptr<AudioCapture> failed = std::move(capture);
    capture.reset();
    QCoro::Task<void> stopping = failed->stop();
    co_await stopping;
    if (!alive)
        co_return;
    error = message;
    // A run the user started meanwhile is not "stopped".
    if (!starting && !listening)
        status = u"Listening stopped"_s;
}

void Studio::receiveTranscript(const QString& text, bool final)
{
    if (!listening || paused)
        return;
    rawTranscript = text;
    transcript.modify([&](RecentTranscript& window) { window.receive(text, final); });
    if (correctingQuestion || readingScreen || showingScreenPreview)
        return;
    const QString unanswered = QuestionPolicy::unconsumed(text, consumedTranscript);
    // Only an update that changes the unanswered text restarts the wait: a recogniser
    // repeating itself must not hold the answer back. The comparison is with what was
    // heard since the transcript was last consumed, not with `question`, which still
    // holds the last question when the interviewer asks it again in the same words.
    if (unanswered.isEmpty() || unanswered == m_heardQuestion)
        return;
    m_heardQuestion = unanswered;
    question = unanswered;
    followUp = QuestionPolicy::isFollowUp(unanswered);
    if (pending)
        pending->cancel();
    if (!automatic)
        return;
    const double delay
        = QuestionPolicy::waitInterval(unanswered, final, pauseSeconds, adaptiveQuestionTiming);
    if (!busy)
        status
            = delay > pauseSeconds ? u"Waiting for the rest of the question…"_s : u"Waiting for a pause…"_s;
    const CancellationToken token;
    pending.emplace(token, answerAfterPause(unanswered, delay, token));
}

QCoro::Task<void> Studio::answerAfterPause(QString asked, double delay, CancellationToken token)
{
    const Guard alive = guard();
    try {
        QCoro::Task<void> pause = m_clock.sleep(delay, token);
        co_await pause;
    } catch (const CancellationError&) {
        co_return;
    }
    if (!alive || token.isCancelled())
        co_return;
    if (!listening || !automatic || paused || readingScreen || showingScreenPreview || correctingQuestion)
        co_return;
    if (QuestionPolicy::words(asked).isEmpty() || question.value() != asked)
        co_return;
    if (!QuestionPolicy::isQuestion(asked) && !QuestionPolicy::isFollowUp(asked)) {
        status = u"Waiting for a question · use Answer for other prompts"_s;
        co_return;
    }
    const QDateTime now = m_clock.now();
    if (lastQuestionDate.msecsTo(now) < restatementWindowMilliseconds
        && QuestionPolicy::isRevision(asked, lastQuestion))
        co_return;
    if (busy) {
        queuedAutomatic = asked;
        co_return;
    }
    lastQuestion = asked;
    lastQuestionDate = now;
    startAnswer();
}

void Studio::dropAutomaticAnswer()
{
    if (pending)
        pending->cancel();
    queuedAutomatic.reset();
}

void Studio::consumeTranscript()
{
    consumedTranscript = rawTranscript;
    m_heardQuestion.clear();
    if (capture)
        capture->commitTranscript();
}
