// Answers: from a request to answer a question to a finished answer on screen, trying
// the connections in backup order until one of them delivers.

#include "session/studio.h"

#include "connections/answer_reply.h"
#include "connections/answer_transport.h"
#include "connections/api_provider.h"
#include "connections/response_deadline.h"
#include "model/errors.h"
#include "model/interview_context.h"
#include "model/question_policy.h"
#include "model/text.h"

#include <QJsonObject>

#include <array>
#include <charconv>

using namespace Qt::StringLiterals;

namespace {

constexpr qsizetype previousAnswerCharacters = 1800;
constexpr qsizetype historyTurns = 100;
constexpr int answerTokens = 1536;

QString emptyAnswerMessage()
{
    return u"The model returned an empty answer. Try the alternate model."_s;
}

// As "%.1f" writes it in the C locale, whatever the user's locale says.
QString oneDecimal(double value)
{
    std::array<char, 512> buffer{};
    const auto written
        = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed, 1);
    return QString::fromLatin1(buffer.data(), written.ptr - buffer.data());
}

// One connection's try at the answer, shared by the attempt and its delivery callback.
// Lives on the main thread; the studio is touched only while `alive` holds.
struct Attempt
{
    Studio* studio;
    Studio::Guard alive;
    Clock* clock;
    QUuid id; // the answer's token
    APIAccount account;
    QString label; // "Provider · model"
    QJsonObject body;
    double answerStarted; // uptime at the start of the answer task
    bool delivered = false;

    // The attempt's results no longer belong on screen.
    bool stale(const ResponseProgress& progress) const
    {
        return !alive || !progress.isActive() || studio->generationID != id;
    }

    // Shows the connection's first text in place of whatever was visible.
    void takeScreen()
    {
        studio->lastModel = label;
        studio->switchingProvider = false;
        studio->incomplete = false;
    }

    void deliver(ResponseProgress& progress, const QString& batch)
    {
        if (stale(progress))
            return;
        progress.textReceived();
        if (!delivered) {
            studio->answer = QString();
            delivered = true;
            takeScreen();
        }
        studio->answer.modify([&](QString& text) { text += batch; });
        studio->status = u"Answer arriving…"_s;
        studio->elapsed = clock->uptime() - answerStarted;
    }

    // A reply read whole: its text replaces the visible one.
    void showWhole(ResponseProgress& progress, const AnswerReply& reply)
    {
        if (stale(progress))
            throw CancellationError();
        progress.textReceived();
        studio->answer = reply.content;
        delivered = !reply.content.isEmpty();
        takeScreen();
        if (reply.stoppedEarly)
            throw KarvoError(AnswerReply::stoppedEarlyMessage());
    }

    void requireText() const
    {
        if (!delivered || Text::trimmed(studio->answer).isEmpty())
            throw KarvoError(emptyAnswerMessage());
    }
};

// The operation under the watchdog: one request, its head recorded by the pool, its
// body read as an event stream or, when the provider sent JSON, whole.
QCoro::Task<void> runAttempt(
    std::shared_ptr<Attempt> attempt, std::shared_ptr<ResponseProgress> progress, CancellationToken token)
{
    MivoPool& pool = attempt->studio->pool();
    const QDateTime started = attempt->clock->now();
    HttpRequest request = pool.request(attempt->account, u"chat/completions"_s, attempt->body);
    QCoro::Task<HttpResponse> sending = attempt->studio->session().send(std::move(request), token);
    HttpResponse response = co_await sending;
    if (token.isCancelled() || attempt->stale(*progress))
        throw CancellationError();
    pool.record(response.head, attempt->account.id, started);

    if (response.head.header("Content-Type").value_or(QString()).contains("application/json"_L1)) {
        QCoro::Task<std::optional<QByteArray>> reading = response.readAll(AnswerReply::maximumBytes);
        const std::optional<QByteArray> body = co_await reading;
        if (token.isCancelled() || !attempt->alive)
            throw CancellationError();
        if (!body)
            throw KarvoError(AnswerReply::tooLargeMessage());
        attempt->showWhole(*progress, AnswerReply::read(*body));
    } else {
        const std::function<void(const QString&)> deliver
            = [attempt, progress](const QString& batch) { attempt->deliver(*progress, batch); };
        QCoro::Task<void> reading
            = AnswerTransport::consume(response.stream(), deliver, token, *attempt->clock);
        co_await reading;
        if (token.isCancelled() || !attempt->alive)
            throw CancellationError();
    }
    attempt->requireText();
}

} // namespace

void Studio::startAnswer(
    bool shorter, std::optional<QString> questionOverride, std::optional<QString> lengthOverride)
{
    if (busy || readingScreen || showingScreenPreview)
        return;
    dropAutomaticAnswer();

    const QString asked = Text::trimmed(questionOverride.value_or(question.value()));
    if (asked.isEmpty()) {
        error = u"Enter a question or start listening first."_s;
        return;
    }
    if (!m_pool->hasConnections()) {
        section = u"Connection"_s;
        error = u"Add an API key in Connection first."_s;
        return;
    }
    // Asked before anything changes: a question no connection can take is refused
    // whole, and must not become the context of the next one.
    const QList<APIAccount> candidates = m_pool->chain(fallback, m_clock.now());
    if (candidates.isEmpty()) {
        section = u"Connection"_s;
        error = u"No connection is ready. Check keys, models and cooldown reset times in Connection."_s;
        return;
    }

    generationID = QUuid::createUuid();
    const bool isFollowUp = followUp || QuestionPolicy::isFollowUp(asked);
    // A re-ask of the visible answer's question (shorter, more detail, retry) keeps the
    // context the first request had.
    if (!(questionOverride && asked == answeredQuestion.value())) {
        requestPreviousQuestion = isFollowUp ? previousInterviewerQuestion.value() : QString();
        requestPreviousAnswer.clear();
        if (!requestPreviousQuestion.isEmpty()) {
            for (const Turn& turn : history.value()) {
                if (turn.question == requestPreviousQuestion) {
                    requestPreviousAnswer = Text::characterPrefix(turn.answer, previousAnswerCharacters);
                    break;
                }
            }
        }
    }
    requestReferences = sessionReferences->prompt();

    const QString withPrevious = requestPreviousQuestion + u' ' + asked;
    const bool personal = InterviewContext::usePersonalContext(withPrevious, contextMode);
    Preparation context;
    if (personal) {
        context.cv = cv.value();
        context.role = role.value();
        context.stories = stories.value();
        evidence = PersonalEvidence::relevant(withPrevious, cv, stories);
    } else {
        evidence = QList<PersonalEvidence>();
    }
    QString note;
    if (!personal)
        note = u"General knowledge · no CV or story bank sent"_s;
    else if (cv->isEmpty() && stories->isEmpty())
        note = u"Personal evidence is missing. Proposed actions can be answered directly; past experience "
               "must not be invented."_s;
    else
        note = u"Relevant source excerpts · matching text is not factual verification"_s;
    if (personal && selectedStory >= 0 && selectedStory < PersonalEvidence::stories(stories).size())
        note += u" · selected story "_s + QString::number(selectedStory + 1);
    evidenceNote = note;

    // A partial answer is kept only for its own question: another question's text must
    // never come back as this one's answer.
    recoveryDraft
        = incomplete && !answer->isEmpty() && asked == answeredQuestion.value() ? answer.value() : QString();
    error = std::nullopt;
    liveNotice = std::nullopt;
    failedQuestion = asked;
    if (!questionOverride)
        previousInterviewerQuestion = asked;
    followUp = false;

    const QString length = lengthOverride.value_or(shorter ? u"Brief"_s : answerSize.value());
    busy = true;
    incomplete = false;
    answer = QString();
    answeredQuestion = asked;
    lastModel = QString();
    elapsed = 0.0;
    if (!questionOverride && listening)
        consumeTranscript();

    const CancellationToken token;
    QCoro::Task<void> task = generate(asked, context, candidates, length, generationID, personal, token);
    // The task may have ended before its first wait; its end step has run then.
    if (!task.isReady())
        generation.emplace(token, std::move(task));
}

QCoro::Task<void> Studio::generate(QString question, Preparation context, QList<APIAccount> candidates,
    QString length, QUuid id, bool personal, CancellationToken token)
{
    const Guard alive = guard();
    // Durations on the monotonic clock: a wall clock set back mid-answer changes nothing.
    const double started = m_clock.uptime();
    const QString system = AnswerPrompt::systemMessage(length, personal);
    const QString preferredStory = AnswerPrompt::preferredStory(context.stories, selectedStory);

    for (qsizetype position = 0; position < candidates.size(); ++position) {
        if (token.isCancelled() || generationID != id)
            break;
        const APIAccount& account = candidates[position];
        const QString provider = name(account.provider);
        activeProvider = provider;
        switchingProvider = position > 0;
        status = position == 0 ? u"Waiting for the first words…"_s : u"Switching to "_s + provider + u"…"_s;

        const QString user = AnswerPrompt::userMessage({
            .references = requestReferences,
            .cv = context.cv,
            .role = context.role,
            .stories = context.stories,
            .previousQuestion = requestPreviousQuestion,
            .previousAnswer = requestPreviousAnswer,
            .preferredStory = preferredStory,
            .question = question,
        });
        auto attempt = std::make_shared<Attempt>(Attempt{
            .studio = this,
            .alive = alive,
            .clock = &m_clock,
            .id = id,
            .account = account,
            .label = provider + u" · "_s + account.model,
            .body = QJsonObject{
                {u"model"_s, account.model},
                {u"max_tokens"_s, answerTokens},
                {u"stream"_s, true},
                {u"messages"_s, AnswerPrompt::messages(system, user)},
            },
            .answerStarted = started,
        });
        const auto operation = [attempt](std::shared_ptr<ResponseProgress> progress, CancellationToken work) {
            return runAttempt(attempt, std::move(progress), std::move(work));
        };

        std::exception_ptr failure;
        try {
            QCoro::Task<void> trying = ResponseDeadline::run(operation, token, {}, m_clock);
            co_await trying;
        } catch (...) {
            failure = std::current_exception();
        }
        if (!alive)
            co_return;

        if (!failure) {
            if (generationID == id) {
                m_pool->complete(account.id);
                incomplete = false;
                failedQuestion.clear();
                elapsed = m_clock.uptime() - started;
                const Turn turn{
                    .id = QUuid::createUuid(),
                    .question = question,
                    .answer = answer,
                    .model = lastModel,
                    .seconds = elapsed,
                    .created = m_clock.now(),
                };
                history.modify([&](QList<Turn>& turns) {
                    turns.prepend(turn);
                    if (turns.size() > historyTurns)
                        turns.removeLast();
                });
                status = u"Answer ready · "_s + oneDecimal(elapsed) + u" seconds"_s;
            }
            break;
        }
        // Stopped or replaced: the newer state owns every field now.
        if (token.isCancelled() || generationID != id)
            break;
        m_pool->failed(account.id, failure);
        if (position + 1 < candidates.size()) {
            if (!answer->isEmpty()) {
                recoveryDraft = answer.value();
                incomplete = true;
            }
            status = u"Switching to the next API connection…"_s;
            continue;
        }
        if (answer->isEmpty() && !recoveryDraft->isEmpty())
            answer = recoveryDraft.value();
        incomplete = !answer->isEmpty();
        error = friendly(failure);
        status = incomplete ? u"Answer interrupted · review before using"_s : u"Answer unavailable"_s;
    }

    if (!alive || generationID != id)
        co_return;
    busy = false;
    generation.reset();
    switchingProvider = false;
    if (queuedAutomatic && listening && automatic && !paused) {
        const QString queued = *std::exchange(queuedAutomatic, std::nullopt);
        // Asked once this task has ended, and only while the studio exists.
        QMetaObject::invokeMethod(
            this,
            [this, queued] {
                if (busy || !listening || !automatic || paused || readingScreen || showingScreenPreview
                    || this->question.value() != queued)
                    return;
                lastQuestion = queued;
                lastQuestionDate = m_clock.now();
                startAnswer();
            },
            Qt::QueuedConnection);
    }
}

void Studio::cancelAnswer()
{
    // First: a task woken by the cancellation below must already find itself replaced.
    generationID = QUuid::createUuid();
    if (generation) {
        generation->cancel();
        generation.reset();
    }
    busy = false;
    switchingProvider = false;
    incomplete = !answer->isEmpty();
    status = u"Answer stopped"_s;
    dropAutomaticAnswer();
}
