/*
 * Exercises a Studio's path from a question to a finished, failed or stopped answer, against a
 * scripted HTTP provider and a clock moved by hand. Tests queue replies under a provider's path,
 * ask, and wait on the event loop until the studio is no longer busy or enough requests have
 * arrived. They then compare the studio's observable values, the pool's health for a connection
 * and the recorded request bodies. Stall limits and cool-downs pass when a test advances the
 * clock, whereas the millisecond delays inside replies pass in real time.
 */
#include "session/studio.h"

#include "connections/answer_reply.h"
#include "connections/api_provider.h"
#include "model/json_support.h"
#include "support/async_test.h"
#include "support/qt_printers.h"
#include "support/scripted_audio_capture.h"
#include "support/studio_rig.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QJsonArray>
#include <QLocale>

#include <clocale>
#include <string>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

const QString ready0 = u"Answer ready · 0.0 seconds"_s;
const QString interrupted = u"Answer interrupted · review before using"_s;
const QString unavailable = u"Answer unavailable"_s;
const QString keyRejected = u"Key rejected or model access denied. Check this connection."_s;

// The path depends on the provider alone, so two connections of one provider draw their replies
// from the same queue, in the order they were enqueued.
QByteArray pathOf(APIProvider provider)
{
    return "/" + rawValue(provider).toUtf8() + "/chat/completions";
}

// Each piece travels as an event of its own, and the closing "[DONE]" marks the stream as
// complete. Tests that need a broken stream build their events without it.
FakeReply streamed(const QStringList& pieces)
{
    QList<QByteArray> payloads;
    for (const QString& piece : pieces)
        payloads.append(chatChunk(piece));
    payloads.append("[DONE]");
    return FakeReply::events(payloads);
}

FakeReply failing(int status)
{
    return FakeReply::json(QJsonObject{{u"error"_s, u"no"_s}}, status);
}

const QByteArray wholeHead = R"({"choices":[{"message":{"content":")";
const QByteArray wholeTail = R"("}}]})";

// A whole JSON reply of exactly `size` bytes whose content is as many "a" as fit.
QByteArray wholeBodyOfSize(qsizetype size)
{
    // Head and tail take 35 and 5 bytes, so a size of 2,000,000 leaves room for 1,999,960 letters.
    // The size must be at least 40.
    return wholeHead + QByteArray(size - wholeHead.size() - wholeTail.size(), 'a') + wholeTail;
}

// The process's default locales for one test, put back at its end.
struct GermanLocale
{
    QLocale before;
    // Passing a null pointer only queries the locale. The result is copied into a string because a
    // later setlocale call may overwrite the buffer it points to. Both members are initialized
    // before the constructor body changes anything, so they hold the previous locales.
    std::string numeric = std::setlocale(LC_NUMERIC, nullptr);

    GermanLocale()
    {
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        std::setlocale(LC_NUMERIC, "de_DE.UTF-8"); // where the machine has it
    }
    ~GermanLocale()
    {
        std::setlocale(LC_NUMERIC, numeric.c_str());
        QLocale::setDefault(before);
    }
};

// Stands in for a wait before an automatic answer. The clock is taken by reference and must
// outlive the task, while the token is copied into the coroutine.
QCoro::Task<void> idle(Clock& clock, CancellationToken token)
{
    try {
        // The cancellation is swallowed so that a cancelled wait ends as a normally finished task.
        co_await clock.sleep(600, token);
    } catch (const CancellationError&) {
    }
}

// A Studio without persistence on fakes, and the helpers of an answer.
struct Answering
{
    // Declared first and therefore destroyed last, so the provider and the clock are still there
    // while the studio is torn down.
    StudioRig rig;
    std::unique_ptr<Studio> studio = rig.make(false);
    QStringList statuses;
    // Declared after the list and the studio, so the subscription ends before either is destroyed
    // and its callback cannot append to a dead list.
    Subscription statusWatch = studio->status.subscribe([this](const QString& s) { statuses.append(s); });

    // A connection with a key of its own; OpenRouter only takes free models.
    APIAccount connect(APIProvider provider)
    {
        const QString model = provider == APIProvider::openrouter ? u"m:free"_s : u"m"_s;
        // The number of existing accounts goes into the key, giving key-0, key-1 and so on, so
        // that two connections of one provider differ. The next line relies on a new account being
        // added at the end.
        studio->pool().add(provider, u"key-%1"_s.arg(studio->pool().accounts()->size()), model, false);
        return studio->pool().accounts()->last();
    }
    void reply(APIProvider provider, FakeReply reply)
    {
        rig.provider.enqueue(pathOf(provider), std::move(reply));
    }
    void ask(const QString& text)
    {
        studio->question = text;
        studio->startAnswer();
    }
    bool finished()
    {
        return waitUntil([this] { return !studio->busy; });
    }
    // Counts the requests since the rig was built, not since the last call: a test waiting for its
    // second request passes 2.
    bool sent(qsizetype requests)
    {
        return waitUntil([&] { return rig.provider.requests().size() >= requests; });
    }
    APIHealth health(const APIAccount& account) const { return studio->pool().health()->value(account.id); }
    QJsonObject body(qsizetype request) const
    {
        return Json::parseObject(rig.provider.requests().at(request).body);
    }
    // Index 0 is the system message and index 1 the user message with the question.
    QString message(qsizetype request, int index) const
    {
        return body(request)[u"messages"_s].toArray().at(index)[u"content"_s].toString();
    }
};

} // namespace

TEST(StudioAnswers, StreamsTheAnswerIntoTheHistoryWithItsConnection)
{
    Answering a;
    const APIAccount groq = a.connect(APIProvider::groq);
    a.reply(APIProvider::groq, streamed({u"Hel"_s, u"lo."_s}));

    a.ask(u"  What is a mutex?\n"_s);
    // The studio is busy as soon as startAnswer() returns. Without that, finished() could succeed
    // before the answer had begun.
    EXPECT_TRUE(a.studio->busy);
    ASSERT_TRUE(a.finished());

    // The two pieces are joined with nothing between them, and the question is stored and sent
    // without its surrounding whitespace.
    EXPECT_EQ(a.studio->answer.value(), u"Hello."_s);
    EXPECT_EQ(a.studio->answeredQuestion.value(), u"What is a mutex?"_s);
    EXPECT_EQ(a.studio->lastModel.value(), u"Groq · m"_s);
    EXPECT_EQ(a.studio->activeProvider.value(), u"Groq"_s);
    EXPECT_FALSE(a.studio->incomplete);
    EXPECT_FALSE(a.studio->error->has_value());
    EXPECT_TRUE(a.studio->failedQuestion.isEmpty());
    EXPECT_FALSE(a.studio->generation.has_value());
    // The first recorded status is left out of the comparison; the rest must match in order and
    // number, repeats included.
    EXPECT_EQ(a.statuses.mid(1),
        (QStringList{
            u"Waiting for the first words…"_s, u"Answer arriving…"_s, u"Answer arriving…"_s, ready0}));

    ASSERT_EQ(a.studio->history->size(), 1);
    const Turn& turn = a.studio->history->first();
    EXPECT_EQ(turn.question, u"What is a mutex?"_s);
    EXPECT_EQ(turn.answer, u"Hello."_s);
    EXPECT_EQ(turn.model, u"Groq · m"_s);
    EXPECT_EQ(turn.created, a.rig.clock.now());
    EXPECT_EQ(a.health(groq).state, u"Healthy"_s);

    ASSERT_EQ(a.rig.provider.requests().size(), 1);
    const QJsonObject body = a.body(0);
    EXPECT_EQ(body[u"model"_s], u"m"_s);
    EXPECT_EQ(body[u"max_tokens"_s], 1536);
    EXPECT_EQ(body[u"stream"_s], true);
    EXPECT_EQ(a.message(0, 0), AnswerPrompt::systemMessage(u"Concise"_s, false));
    EXPECT_TRUE(a.message(0, 1).endsWith(u"Interviewer’s question:\nWhat is a mutex?"_s));
}

TEST(StudioAnswers, EachFailureGetsThePoolsVerdictAndTheNextConnectionIsTried)
{
    Answering a;
    const APIAccount first = a.connect(APIProvider::groq);
    const APIAccount gemini = a.connect(APIProvider::gemini);
    const APIAccount mistral = a.connect(APIProvider::mistral);
    const APIAccount openrouter = a.connect(APIProvider::openrouter);
    const APIAccount last = a.connect(APIProvider::groq);
    // The redirect's target would answer: following it would end the chain there.
    a.rig.provider.enqueue("/elsewhere", streamed({u"Redirected"_s}));
    a.reply(APIProvider::groq, FakeReply::redirect(a.rig.provider.url(u"elsewhere"_s).toEncoded()));
    a.reply(APIProvider::gemini, failing(500));
    a.reply(APIProvider::mistral, failing(429).withHeader("Retry-After", "20"));
    a.reply(APIProvider::openrouter, failing(401));
    a.reply(APIProvider::groq, streamed({u"Answer."_s}));
    // The clock is not advanced in this test, so the retry times below can be compared exactly
    // with this moment.
    const QDateTime now = a.rig.clock.now();

    a.ask(u"Why this team?"_s);
    ASSERT_TRUE(a.finished());

    EXPECT_EQ(a.studio->answer.value(), u"Answer."_s);
    EXPECT_EQ(a.studio->lastModel.value(), u"Groq · m"_s);
    EXPECT_FALSE(a.studio->error->has_value());
    QList<QByteArray> paths;
    for (const RecordedRequest& request : a.rig.provider.requests())
        paths.append(request.path);
    // The connections are tried in the order they were added, each one once. The absence of
    // "/elsewhere" shows that the redirect was not followed.
    EXPECT_EQ(paths,
        (QList<QByteArray>{pathOf(APIProvider::groq), pathOf(APIProvider::gemini),
            pathOf(APIProvider::mistral), pathOf(APIProvider::openrouter), pathOf(APIProvider::groq)}));
    // Only the presence of these lines is checked, not their order.
    for (const QString& line :
        {u"Switching to Google Gemini…"_s, u"Switching to Mistral…"_s, u"Switching to OpenRouter…"_s,
            u"Switching to Groq…"_s, u"Switching to the next API connection…"_s})
        EXPECT_TRUE(a.statuses.contains(line)) << line.toStdString();

    struct Verdict
    {
        APIAccount account;
        QString state;
        bool blocked;
        std::optional<QDateTime> retryAt;
    };
    // The redirect and the HTTP 500 get a wait of 30 seconds, while the 429 takes its 20 seconds
    // from Retry-After. The 401 blocks the connection without a retry time, since waiting does not
    // mend a rejected key.
    const Verdict verdicts[] = {
        {first, u"Unavailable"_s, false, now.addSecs(30)},
        {gemini, u"Unavailable"_s, false, now.addSecs(30)},
        {mistral, u"Quota / rate limited"_s, false, now.addSecs(20)},
        {openrouter, u"Key / access rejected"_s, true, std::nullopt},
        {last, u"Healthy"_s, false, std::nullopt},
    };
    for (const Verdict& v : verdicts) {
        SCOPED_TRACE(v.state.toStdString());
        const APIHealth health = a.health(v.account);
        EXPECT_EQ(health.state, v.state);
        EXPECT_EQ(health.blocked, v.blocked);
        EXPECT_EQ(health.retryAt, v.retryAt);
    }
}

TEST(StudioAnswers, AStalledConnectionFailsOverAndTheReadyLineUsesTheCLocale)
{
    // Declared before the studio so that the German locale is in force for its whole life. A
    // number formatted by that locale would read "3,2" and fail the status check below.
    const GermanLocale german;
    Answering a;
    const APIAccount groq = a.connect(APIProvider::groq);
    a.connect(APIProvider::gemini);
    a.reply(APIProvider::groq, FakeReply::silence());
    a.reply(APIProvider::gemini,
        FakeReply::json(
            QJsonObject{{u"choices"_s,
                QJsonArray{QJsonObject{{u"message"_s, QJsonObject{{u"content"_s, u"Fine."_s}}}}}}})
            .withHeadDelay(50ms));

    a.ask(u"Why this team?"_s);
    // The clock may move only once the request has reached the provider, so that the stall is that
    // of a request under way.
    ASSERT_TRUE(a.sent(1));
    a.rig.clock.advance(3.05); // no first text within 3 s
    // The switch is expected as soon as advance() returns, with no further wait on the event loop.
    EXPECT_TRUE(a.studio->switchingProvider);
    EXPECT_EQ(a.studio->status.value(), u"Switching to Google Gemini…"_s);
    ASSERT_TRUE(a.sent(2));
    // The elapsed time spans both connections: 3.05 + 0.15 = 3.2 seconds. The reply's head is held
    // back for 50 ms of real time, which leaves room for this step before the answer ends.
    a.rig.clock.advance(0.15); // while the second reply's head is on its way
    ASSERT_TRUE(a.finished());

    EXPECT_EQ(a.studio->answer.value(), u"Fine."_s);
    EXPECT_EQ(a.studio->lastModel.value(), u"Google Gemini · m"_s);
    EXPECT_FALSE(a.studio->switchingProvider);
    EXPECT_EQ(a.studio->status.value(), u"Answer ready · 3.2 seconds"_s);
    EXPECT_NEAR(a.studio->history->first().seconds, 3.2, 1e-9);
    EXPECT_EQ(a.health(groq).state, u"Interrupted"_s);
    EXPECT_TRUE(waitUntil([&] { return a.rig.provider.closedByClient() >= 1; }))
        << "the stalled request is abandoned";
}

TEST(StudioAnswers, WhenEveryConnectionFailsTheLastSentenceShowsAndVisibleTextStays)
{
    struct Case
    {
        const char* name;
        FakeReply first;
        QString answer;
        QString status;
    };
    const Case cases[] = {
        {"text, then a stall", FakeReply::events({chatChunk(u"Partial"_s)}).thenStall(), u"Partial"_s,
            interrupted},
        {"no text", FakeReply::silence(), u""_s, unavailable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Answering a;
        a.connect(APIProvider::groq);
        a.connect(APIProvider::gemini);
        a.reply(APIProvider::groq, c.first);
        a.reply(APIProvider::gemini, failing(401));

        a.ask(u"Tell me about a conflict."_s);
        ASSERT_TRUE(a.sent(1));
        // The partial text has to be visible before the clock moves, or this case would turn into
        // the one without text.
        if (!c.answer.isEmpty()) {
            ASSERT_TRUE(waitUntil([&] { return a.studio->answer.value() == c.answer; }));
        }
        // The same step past three seconds ends both cases: the wait for the first words and the
        // silence after "Partial".
        a.rig.clock.advance(3.05);
        ASSERT_TRUE(a.finished());

        EXPECT_EQ(a.studio->answer.value(), c.answer);
        // Text and error come from different connections: the partial answer is what the first one
        // delivered, and the error is that of the second one's 401. A failure without text must
        // not wipe what is already on screen.
        EXPECT_EQ(a.studio->incomplete.value(), !c.answer.isEmpty());
        EXPECT_EQ(a.studio->recoveryDraft.value(), c.answer);
        EXPECT_EQ(a.studio->status.value(), c.status);
        EXPECT_EQ(a.studio->error.value(), keyRejected);
        EXPECT_EQ(a.studio->failedQuestion, u"Tell me about a conflict."_s);
        EXPECT_TRUE(a.studio->history->isEmpty());
    }
}

// A partial answer comes back for a retry of its own question, never under another one.
TEST(StudioAnswers, TheRecoveryDraftBelongsToItsQuestion)
{
    Answering a;
    a.connect(APIProvider::groq);
    const auto askFailing = [&](const QString& text, bool retry) {
        // An HTTP 500 holds a connection back for 30 seconds. Without this step the only
        // connection would not be ready, and the question would be refused before a request was
        // made.
        a.rig.clock.advance(31); // past the cool-down of the previous failure
        a.reply(APIProvider::groq, failing(500));
        if (retry)
            a.studio->startAnswer(false, text);
        else
            a.ask(text);
        return a.finished();
    };

    // The stream breaks off after one piece, which leaves "Half of A" as the draft for this
    // question.
    a.reply(APIProvider::groq, FakeReply::events({chatChunk(u"Half of A"_s)}).thenDrop());
    a.ask(u"Question A?"_s);
    ASSERT_TRUE(a.finished());
    ASSERT_EQ(a.studio->answer.value(), u"Half of A"_s);
    ASSERT_EQ(a.studio->status.value(), interrupted);

    // The retry fails without delivering any text, so the answer checked next can only be the
    // draft of the first attempt.
    ASSERT_TRUE(askFailing(u"Question A?"_s, true));
    EXPECT_EQ(a.studio->answer.value(), u"Half of A"_s);
    EXPECT_TRUE(a.studio->incomplete);
    EXPECT_EQ(a.studio->status.value(), interrupted);

    // With another question the old text must go from both the answer and the draft, so this
    // failure counts as unavailable and not as interrupted.
    ASSERT_TRUE(askFailing(u"Question B?"_s, false));
    EXPECT_EQ(a.studio->answer.value(), u""_s);
    EXPECT_EQ(a.studio->recoveryDraft.value(), u""_s);
    EXPECT_FALSE(a.studio->incomplete);
    EXPECT_EQ(a.studio->status.value(), unavailable);
    EXPECT_EQ(a.studio->error.value(), u"Provider temporarily unavailable (HTTP 500)."_s);
    EXPECT_EQ(a.studio->answeredQuestion.value(), u"Question B?"_s);
}

TEST(StudioAnswers, ARefusedQuestionChangesNothingButItsSentence)
{
    Answering a;
    // Asked while a wait for an automatic answer is pending, which goes all the same.
    const auto pend = [&] {
        // One token goes to both the pending entry and its sleeping task, so cancelling the entry
        // ends the sleep. The 600 seconds cannot run out by themselves, because the clock moves
        // only by hand.
        const CancellationToken token;
        a.studio->pending.emplace(token, idle(a.rig.clock, token));
    };

    pend();
    a.ask(u" \n "_s);
    EXPECT_EQ(a.studio->error.value(), u"Enter a question or start listening first."_s);
    EXPECT_TRUE(a.studio->pending->isCancelled());

    pend();
    a.ask(u"Why this team?"_s);
    EXPECT_EQ(a.studio->error.value(), u"Add an API key in Connection first."_s);
    EXPECT_EQ(a.studio->section.value(), u"Connection"_s);
    EXPECT_TRUE(a.studio->pending->isCancelled());

    // The only connection cools down after its failure.
    a.connect(APIProvider::groq);
    // The 60 seconds keep the only connection out of use for the next question; the step of 61
    // seconds further down makes it ready again.
    a.reply(APIProvider::groq, failing(429).withHeader("Retry-After", "60"));
    a.ask(u"Why this team?"_s);
    ASSERT_TRUE(a.finished());
    // Moved away from Connection so that the check below proves the refusal itself brings that
    // section back.
    a.studio->section = u"Preparation"_s;
    // Taken after the failed answer and compared after the refusal. A refused question must be
    // turned away before any of this state is replaced, so the earlier question can still be
    // retried.
    const QUuid token = a.studio->generationID;
    const QString note = a.studio->evidenceNote;

    a.ask(u"Your biggest achievement?"_s);
    EXPECT_EQ(a.studio->error.value(),
        u"No connection is ready. Check keys, models and cooldown reset times in Connection."_s);
    EXPECT_EQ(a.studio->section.value(), u"Connection"_s);
    EXPECT_FALSE(a.studio->busy);
    EXPECT_EQ(a.studio->generationID, token);
    EXPECT_EQ(a.studio->previousInterviewerQuestion.value(), u"Why this team?"_s);
    EXPECT_EQ(a.studio->failedQuestion, u"Why this team?"_s);
    EXPECT_EQ(a.studio->evidenceNote.value(), note);
    EXPECT_EQ(a.studio->answeredQuestion.value(), u"Why this team?"_s);
    // The count is still that of the first question: the refused one never reached the provider.
    EXPECT_EQ(a.rig.provider.requests().size(), 1);

    // While an answer runs, asking again does nothing at all.
    a.rig.clock.advance(61);
    a.reply(APIProvider::groq, FakeReply::events({chatChunk(u"Hi"_s)}).thenStall());
    a.ask(u"Why this team?"_s);
    ASSERT_TRUE(a.studio->busy);
    const QUuid running = a.studio->generationID;
    a.studio->startAnswer(true, u"Another question?"_s);
    EXPECT_EQ(a.studio->generationID, running);
    EXPECT_EQ(a.studio->answeredQuestion.value(), u"Why this team?"_s);
    a.studio->cancelAnswer();
}

TEST(StudioAnswers, AWholeBodyIsReadUpToItsLimit)
{
    struct Case
    {
        const char* name;
        QByteArray body;
        QString status;
        std::optional<QString> error;
        QString answer;
    };
    // The limit is inclusive: 2,000,000 bytes are read and 2,000,001 are refused with no text
    // kept. The third case is short and well-formed, but its finish reason "length" marks the
    // answer as incomplete while its text stays.
    const QByteArray largest = wholeBodyOfSize(AnswerReply::maximumBytes);
    const Case cases[] = {
        {"2,000,000 bytes", largest, ready0, std::nullopt,
            QString(largest.size() - wholeHead.size() - wholeTail.size(), u'a')},
        {"one byte more", wholeBodyOfSize(AnswerReply::maximumBytes + 1), unavailable,
            u"The response exceeded Karvo’s size limit."_s, u""_s},
        {"cut off", R"({"choices":[{"message":{"content":"Half"},"finish_reason":"length"}]})", interrupted,
            AnswerReply::stoppedEarlyMessage(), u"Half"_s},
    };
    ASSERT_EQ(largest.size(), 2'000'000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Answering a;
        a.connect(APIProvider::groq);
        a.reply(APIProvider::groq, FakeReply::text(c.body, 200, "application/json; charset=utf-8"));
        a.ask(u"Why this team?"_s);
        ASSERT_TRUE(a.finished());
        EXPECT_EQ(a.studio->status.value(), c.status);
        EXPECT_EQ(a.studio->error.value(), c.error);
        EXPECT_EQ(a.studio->answer->size(), c.answer.size());
        // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of nearly two
        // million characters.
        EXPECT_TRUE(a.studio->answer.value() == c.answer);
    }
}

TEST(StudioAnswers, CancellingMidStreamStopsTheReplyAndLeavesNothingStale)
{
    Answering a;
    const APIAccount groq = a.connect(APIProvider::groq);
    // The second piece follows 300 ms after the first, so the cancellation falls between them and
    // "lo" would show up if the old reply were still being read.
    a.reply(APIProvider::groq,
        FakeReply::events({chatChunk(u"Hel"_s)})
            .then("data: " + chatChunk(u"lo"_s) + "\n\n", 300ms)
            .thenStall());
    a.ask(u"Why this team?"_s);
    ASSERT_TRUE(waitUntil([&] { return a.studio->answer.value() == u"Hel"_s; }));

    // Cancelling takes effect within the call: the state below is checked before the event loop
    // runs again.
    a.studio->cancelAnswer();
    EXPECT_FALSE(a.studio->busy);
    EXPECT_FALSE(a.studio->generation.has_value());
    EXPECT_TRUE(a.studio->incomplete);
    EXPECT_EQ(a.studio->status.value(), u"Answer stopped"_s);
    EXPECT_TRUE(waitUntil([&] { return a.rig.provider.closedByClient() >= 1; }));
    a.rig.clock.advance(5); // the old watchdog's limits pass unnoticed
    EXPECT_EQ(a.studio->answer.value(), u"Hel"_s);
    EXPECT_EQ(a.studio->status.value(), u"Answer stopped"_s);
    EXPECT_FALSE(a.studio->error->has_value());
    EXPECT_EQ(a.health(groq).state, u"Responding"_s) << "the pool hears nothing of a stopped answer";

    // A stopped answer puts no cool-down on its connection, so the next question can use it at
    // once and must show nothing of the old text.
    a.reply(APIProvider::groq, streamed({u"New"_s}));
    a.ask(u"Next one?"_s);
    ASSERT_TRUE(a.finished());
    EXPECT_EQ(a.studio->answer.value(), u"New"_s);
    EXPECT_EQ(a.studio->status.value(), ready0);
}

TEST(StudioAnswers, AnAnswerOutlivedByItsStudioTouchesNothing)
{
    // Kept apart from the studio, which is destroyed halfway through while the provider and the
    // clock must live on to show what happens afterwards.
    StudioRig rig;
    auto studio = rig.make(false);
    studio->pool().add(APIProvider::groq, u"k"_s, u"m"_s, false);
    rig.provider.enqueue(pathOf(APIProvider::groq),
        FakeReply::events({chatChunk(u"Hel"_s)})
            .then("data: " + chatChunk(u"lo"_s) + "\n\n", 20ms)
            .thenStall());
    studio->question = u"Why this team?"_s;
    studio->startAnswer();
    ASSERT_TRUE(waitUntil([&] { return studio->answer.value() == u"Hel"_s; }));

    // The reply is half delivered here and its second piece is 20 ms behind the first, so data may
    // arrive for a studio that no longer exists. Destroying the studio also has to close the
    // connection.
    studio.reset();
    EXPECT_TRUE(waitUntil([&] { return rig.provider.closedByClient() >= 1; }));
    // Moves past the time limits of the abandoned answer, so that a timer still tied to the dead
    // studio would fire now.
    rig.clock.advance(31);
    // The condition never holds and the result is ignored: the call only keeps the event loop
    // running for 100 ms, longer than the delay of the second piece.
    waitUntil([] { return false; }, 100ms); // whatever is still on its way arrives
}

TEST(StudioAnswers, TheHistoryKeepsTheNewestHundredTurns)
{
    Answering a;
    a.connect(APIProvider::groq);
    QList<Turn> turns;
    // "old 0" is the newest turn and "old 99" the oldest. The new answer goes in front as the
    // 101st turn, so "old 99" drops out and "old 98" becomes the last.
    for (int i = 0; i < 100; ++i)
        turns.append(Turn{.question = u"old %1"_s.arg(i)}); // newest first
    a.studio->history = turns;
    a.reply(APIProvider::groq, streamed({u"Yes."_s}));

    a.ask(u"Anything else?"_s);
    ASSERT_TRUE(a.finished());

    ASSERT_EQ(a.studio->history->size(), 100);
    EXPECT_EQ(a.studio->history->first().question, u"Anything else?"_s);
    EXPECT_EQ(a.studio->history->first().model, u"Groq · m"_s);
    EXPECT_EQ(a.studio->history->at(1).question, u"old 0"_s);
    EXPECT_EQ(a.studio->history->last().question, u"old 98"_s);
}

// A follow-up carries the previous question and the start of its answer; a re-ask of
// the visible answer's question keeps that context.
TEST(StudioAnswers, AFollowUpCarriesItsContextAndAReAskKeepsIt)
{
    Answering a;
    a.connect(APIProvider::groq);
    // Longer than the 1,800 characters of a previous answer that go into the prompt, so the cut is
    // tested too.
    const QString earlier = QString(5000, u'x');
    // The matching turn is deliberately not the first one: the previous answer has to be found by
    // its question and not by taking the newest turn.
    a.studio->history = QList<Turn>{Turn{.question = u"Other"_s, .answer = u"no"_s},
        Turn{.question = u"What is RAII?"_s, .answer = earlier}};
    a.studio->previousInterviewerQuestion = u"What is RAII?"_s;
    a.studio->followUp = true;
    a.studio->contextMode = u"General knowledge"_s;
    a.reply(APIProvider::groq, streamed({u"One."_s}));
    a.reply(APIProvider::groq, streamed({u"Two."_s}));

    a.ask(u"Why does it matter?"_s);
    ASSERT_TRUE(a.finished());
    // The first argument asks for the brief form, which shows in the second system message. By now
    // the question itself has been asked, so a plain lookup of the previous question could make it
    // its own context.
    a.studio->startAnswer(true, u"Why does it matter?"_s);
    ASSERT_TRUE(a.finished());

    const QString expected = AnswerPrompt::userMessage({
        .references = SessionReferences().prompt(),
        .previousQuestion = u"What is RAII?"_s,
        .previousAnswer = earlier.left(1800),
        .preferredStory = u"Automatic selection"_s,
        .question = u"Why does it matter?"_s,
    });
    ASSERT_EQ(a.rig.provider.requests().size(), 2);
    // Both requests must carry the same user message, so the re-ask still refers to "What is
    // RAII?" and its shortened answer.
    EXPECT_EQ(a.message(0, 1), expected);
    EXPECT_EQ(a.message(1, 1), expected);
    EXPECT_EQ(a.message(1, 0), AnswerPrompt::systemMessage(u"Brief"_s, false));
    EXPECT_EQ(a.studio->evidenceNote.value(), u"General knowledge · no CV or story bank sent"_s);
    EXPECT_EQ(a.studio->previousInterviewerQuestion.value(), u"Why does it matter?"_s);
    EXPECT_FALSE(a.studio->followUp);
}

TEST(StudioAnswers, AQueuedAutomaticQuestionIsAskedWhenTheAnswerEnds)
{
    struct Case
    {
        const char* name;
        bool paused;
        QString questionAtTheEnd;
        bool asked;
        bool stillQueued;
    };
    const Case cases[] = {
        {"asked", false, u"And why?"_s, true, false},
        {"the question moved on", false, u"Something else"_s, false, false},
        {"paused", true, u"And why?"_s, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Answering a;
        a.connect(APIProvider::groq);
        const auto capture = std::make_shared<ScriptedAudioCapture>();
        a.studio->capture = capture;
        a.studio->listening = true;
        a.studio->automatic = true;
        a.studio->rawTranscript = u"what is a mutex and why"_s;
        a.reply(APIProvider::groq, streamed({u"One."_s}));
        a.reply(APIProvider::groq, streamed({u"Two."_s}));

        a.ask(u"What is a mutex?"_s);
        // Starting an answer marks the whole transcript so far as consumed and commits the audio
        // capture once, so the same speech is not taken for a new question.
        EXPECT_EQ(a.studio->consumedTranscript, u"what is a mutex and why"_s);
        EXPECT_EQ(capture->commits, 1);
        ASSERT_TRUE(a.studio->busy);
        // Set by hand while the first answer is running. When that answer ends, the queued
        // question is asked only if the question field still holds the same text and listening is
        // not paused.
        a.studio->queuedAutomatic = u"And why?"_s;
        a.studio->question = c.questionAtTheEnd;
        a.studio->paused = c.paused;

        if (c.asked) {
            // Waiting for busy to clear is not enough, since that could be seen between the two
            // answers; the second turn in the history shows that both are done.
            ASSERT_TRUE(waitUntil([&] { return a.studio->history->size() == 2 && !a.studio->busy; }));
            EXPECT_EQ(a.studio->history->first().question, u"And why?"_s);
            EXPECT_EQ(a.studio->lastQuestion, u"And why?"_s);
            EXPECT_EQ(a.studio->lastQuestionDate, a.rig.clock.now());
            EXPECT_EQ(capture->commits, 2);
        } else {
            ASSERT_TRUE(a.finished());
            // A few more rounds of the event loop give a follow-up that was wrongly scheduled the
            // chance to start before the checks.
            for (int turn = 0; turn < 3; ++turn)
                QCoreApplication::processEvents();
            EXPECT_FALSE(a.studio->busy);
            EXPECT_EQ(a.rig.provider.requests().size(), 1);
        }
        // A question that no longer matches the field is dropped from the queue, whereas a pause
        // keeps it there.
        EXPECT_EQ(a.studio->queuedAutomatic.has_value(), c.stillQueued);
    }
}
