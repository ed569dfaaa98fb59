/*
 * Drives a Studio through listening: scripted speech arrives through a capture, becomes the
 * question, starts a wait on the rig's clock and, when that wait ends, an automatic answer. The
 * tests share the Listening fixture, whose rig holds the clock, the provider and the captures made
 * so far. Waits and time limits are stepped with advance(), so they can be checked just before and
 * at their end, while replies and failures are awaited with waitUntil(). The later tests hold
 * starts and stops open, so that a second action can arrive in the middle of the first.
 */
#include "session/studio.h"

#include "support/async_test.h"
#include "support/qt_printers.h"
#include "support/studio_rig.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

const QString timedOut
    = u"Audio setup timed out. Check Linux audio and Speech Recognition permissions, then try again."_s;

// A session with a usable connection and automatic answering on, listening through the
// rig's scripted capture once listen() has run.
struct Listening : ::testing::Test
{
    // Has to stand before studio: members are initialised in this order, and make() already uses
    // the rig. It also outlives the Studio, since members are destroyed in reverse.
    StudioRig rig;
    std::unique_ptr<Studio> studio = make();

    // Tests call this again for a fresh Studio with no question or answer behind it. The rig stays
    // the same, so its clock runs on and its list of captures keeps growing.
    std::unique_ptr<Studio> make()
    {
        auto made = rig.make(false);
        made->pool().add(APIProvider::groq, u"k"_s, u"m"_s, false);
        made->automatic = true;
        return made;
    }

    // Waits for the start to finish, then returns the newest capture, which belongs to the Studio
    // just started. The check is an EXPECT because gtest's ASSERT macros cannot be used in a
    // function that returns a value.
    ScriptedAudioCapture& listen()
    {
        awaitTask(studio->toggleListening());
        EXPECT_TRUE(studio->listening);
        return *rig.services.captures.last();
    }

    // Whether an answer was asked for `asked` (it is the running answer's question).
    bool answering(const QString& asked) const { return studio->busy && studio->answeredQuestion == asked; }
};

TEST_F(Listening, AnswersOnceAfterThePauseItsEndingAsksFor)
{
    struct Case
    {
        const char* name;
        QStringList updates; // heard 0.5 s apart
        double pause;        // the user's pause
        bool adaptive;
        double wait; // after the last update
        QString status;
    };
    const QString pause = u"Waiting for a pause…"_s;
    const QString rest = u"Waiting for the rest of the question…"_s;
    const QList<Case> cases{
        {"closed question", {u"Tell"_s, u"Tell me"_s, u"Tell me about"_s, u"Tell me about yourself."_s}, 1.2,
            true, 1.2, pause},
        {"open ending", {u"Can you"_s, u"Can you explain"_s}, 1.2, true, 2.4, rest},
        {"no ending mark", {u"Tell me about yourself"_s}, 1.2, true, 1.55, rest},
        {"fixed pause", {u"Can you explain"_s}, 2.0, false, 2.0, pause},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new Studio for each case, because two cases ask nearly the same question and a Studio
        // that remembers the first would drop the second as a restatement.
        studio = make();
        studio->pauseSeconds = c.pause;
        studio->adaptiveQuestionTiming = c.adaptive;
        ScriptedAudioCapture& capture = listen();
        for (qsizetype i = 0; i < c.updates.size(); ++i) {
            // Half a second is shorter than each wait in the table, so an update finds the
            // previous wait still running. In "open ending" the second update comes at 0.5 s and
            // the answer is due at 0.5 + 2.4 = 2.9 s.
            if (i > 0)
                rig.clock.advance(0.5);
            capture.hear(c.updates[i]);
            EXPECT_FALSE(studio->busy);
        }
        const QString asked = c.updates.last();
        // An update carries the whole text so far, so the question equals the last one rather than
        // all of them joined.
        EXPECT_EQ(studio->question.value(), asked);
        EXPECT_EQ(studio->status.value(), c.status);
        EXPECT_EQ(rig.clock.pendingSleeps(), 1) << "one wait, restarted by each update";

        // The two steps close in on the deadline: for a wait of 1.2 s nothing may have started at
        // 1.199 s, and the answer must be running at 1.2 s.
        rig.clock.advance(c.wait - 0.001);
        EXPECT_FALSE(studio->busy);
        rig.clock.advance(0.001);
        EXPECT_TRUE(answering(asked));
        EXPECT_EQ(studio->lastQuestion, asked);
        // The date is the moment the answer started, not the moment the words were heard; the
        // restatement test below counts from it.
        EXPECT_EQ(studio->lastQuestionDate, rig.clock.now());
        EXPECT_EQ(capture.commits, 1) << "the words heard so far are used up";
        EXPECT_TRUE(studio->pending->isDone());
        studio->cancelAnswer();
    }
}

// The repeats come 1.0 s into a wait of 1.2 s. If they restarted it, the answer would be due at
// 2.2 s; instead it starts after another 0.2 s.
TEST_F(Listening, OnlyUpdatesWithNewWordsRestartTheWait)
{
    ScriptedAudioCapture& capture = listen();
    const QString asked = u"Tell me about yourself."_s;
    capture.hear(asked);
    rig.clock.advance(1.0);
    capture.hear(asked);       // the recogniser repeats itself
    capture.hear(asked, true); // and finishes the segment
    rig.clock.advance(0.2);
    ASSERT_TRUE(answering(asked)) << "1.2 s after the words were heard";
    studio->cancelAnswer();

    // Once answered, the words are used up: the capture still sends them, but they make
    // no question and no wait.
    const QString status = studio->status;
    capture.hear(u""_s);
    EXPECT_EQ(studio->question.value(), asked);
    EXPECT_EQ(rig.clock.pendingSleeps(), 0);
    EXPECT_EQ(studio->status.value(), status);

    // The next words are a question of their own.
    capture.hear(u" Why this role?"_s);
    // The words that were already answered are left out, and so is the space that separates the
    // new ones from them.
    EXPECT_EQ(studio->question.value(), u"Why this role?"_s);
    rig.clock.advance(1.2);
    EXPECT_TRUE(answering(u"Why this role?"_s));
}

// What counts is the time from the start of the first answer to the end of the second wait. A gap
// of 23.7 s gives 23.7 + 1.2 = 24.9 s and the question is dropped; 23.8 s gives exactly 25.0 s,
// which is already outside the window.
TEST_F(Listening, RestatementWithin25SecondsIsDroppedSilently)
{
    // The restatement is heard `gap` seconds after the first answer started; its wait
    // ends 1.2 s later. Asked again in the very same words, it is a new question all
    // the same once the first was taken up.
    for (const QString& again :
        {u"So why do you want to join our team?"_s, u"Why do you want to join our team?"_s})
        for (const auto& [gap, answered] : {std::pair{23.7, false}, std::pair{23.8, true}}) {
            SCOPED_TRACE(gap);
            SCOPED_TRACE(again.toStdString());
            studio = make();
            ScriptedAudioCapture& capture = listen();
            capture.hear(u"Why do you want to join our team?"_s);
            rig.clock.advance(1.2);
            ASSERT_TRUE(studio->busy);
            // With the answer cancelled, a busy Studio cannot be the reason why the restatement
            // goes unanswered. It also shows that a question counts as asked once its answer has
            // started, finished or not.
            studio->cancelAnswer();

            rig.clock.advance(gap);
            capture.hear(u" "_s + again);
            const QString waiting = studio->status;
            EXPECT_EQ(waiting, u"Waiting for a pause…"_s);
            rig.clock.advance(1.2);
            EXPECT_EQ(answering(again), answered);
            if (!answered) {
                // Dropped silently means that the status still reads as it did during the wait,
                // nothing is queued for later and no error is set.
                EXPECT_EQ(studio->status.value(), waiting);
                EXPECT_FALSE(studio->queuedAutomatic);
                EXPECT_FALSE(studio->error->has_value());
            }
            studio->cancelAnswer();
        }
}

TEST_F(Listening, QuestionDuringAnAnswerIsAskedAfterIt)
{
    // The replies are used in the order they are queued, so the first belongs to "What do you do?"
    // and the second to the question that has to wait.
    rig.provider.enqueue(FakeReply::events({chatChunk(u"I build payment systems."_s), "[DONE]"}));
    rig.provider.enqueue(FakeReply::events({chatChunk(u"Because of the product."_s), "[DONE]"}));
    ScriptedAudioCapture& capture = listen();
    capture.hear(u"What do you do?"_s);
    rig.clock.advance(1.2);
    ASSERT_TRUE(answering(u"What do you do?"_s));

    capture.hear(u" Why this role?"_s);
    EXPECT_EQ(studio->status.value(), u"Waiting for the first words…"_s) << "the answer's status stays";
    rig.clock.advance(1.2);
    // The second wait ended while the first answer was still running, so its question is parked
    // here instead of replacing the one being answered.
    EXPECT_EQ(studio->queuedAutomatic, u"Why this role?"_s);
    EXPECT_EQ(studio->answeredQuestion.value(), u"What do you do?"_s);

    // The clock is not advanced again: the parked question is asked as soon as the first answer is
    // done, without a wait of its own. The history has the newest turn first, so the later
    // question is at index 0.
    ASSERT_TRUE(waitUntil([&] { return studio->history->size() == 2; }));
    EXPECT_EQ(studio->history->at(1).question, u"What do you do?"_s);
    EXPECT_EQ(studio->history->at(0).question, u"Why this role?"_s);
    EXPECT_EQ(studio->history->at(0).answer, u"Because of the product."_s);
    EXPECT_EQ(studio->lastQuestion, u"Why this role?"_s);
    EXPECT_EQ(rig.provider.requests().size(), 2);
}

TEST_F(Listening, TextThatIsNoQuestionWaitsForHelpNow)
{
    ScriptedAudioCapture& capture = listen();
    capture.hear(u"I led the migration at my last company"_s);
    // The text has no ending mark, so its wait is 1.55 s as in the table above. When the wait
    // ends, no answer starts, but the text stays as the question.
    rig.clock.advance(1.55);
    EXPECT_FALSE(studio->busy);
    EXPECT_EQ(studio->status.value(), u"Waiting for a question · use Answer for other prompts"_s);
    EXPECT_EQ(studio->question.value(), u"I led the migration at my last company"_s);
    EXPECT_FALSE(studio->followUp);
}

TEST_F(Listening, UpdatesThatLeaveTheQuestionAlone)
{
    // Without automatic answering the question follows the transcript, nothing more.
    studio->automatic = false;
    ScriptedAudioCapture& capture = listen();
    const QString status = studio->status;
    capture.hear(u"And what about the budget?"_s);
    EXPECT_EQ(studio->question.value(), u"And what about the budget?"_s);
    EXPECT_TRUE(studio->followUp);
    EXPECT_EQ(studio->status.value(), status);
    EXPECT_EQ(rig.clock.pendingSleeps(), 0);
    // Longer than the longest wait in these tests, so an automatic answer would have started by
    // now if one were coming.
    rig.clock.advance(5);
    EXPECT_FALSE(studio->busy);

    // While the question is corrected or the screen read, lines are recorded and the
    // running wait goes on for the question as it stood.
    studio->automatic = true;
    capture.hear(u"What is your biggest weakness?"_s);
    const QString asked = studio->question;
    QString heard = asked;
    // Each flag blocks on its own. The text grows by " and" each time, and the transcript's last
    // entry follows it while the question keeps the words it had before the loop.
    for (Published<bool>* blocking :
        {&studio->correctingQuestion, &studio->readingScreen, &studio->showingScreenPreview}) {
        *blocking = true;
        heard += u" and"_s;
        capture.hear(heard);
        EXPECT_EQ(studio->question.value(), asked);
        EXPECT_EQ(studio->transcript->entries().last().text, heard);
        *blocking = false;
    }
    // The clock stood still during the loop, so the full 1.2 s of the wait begun by the question
    // are still to run. The answer is for the question without the added words.
    rig.clock.advance(1.2);
    EXPECT_TRUE(answering(asked));
    studio->cancelAnswer();

    // Paused or stopped, nothing is taken in.
    awaitTask(studio->togglePause());
    // Called on the Studio directly, because pausing has already let go of the capture.
    studio->receiveTranscript(u"Are you there?"_s, false);
    EXPECT_EQ(studio->question.value(), asked);
}

TEST_F(Listening, CaptureCallbacks)
{
    ScriptedAudioCapture& capture = listen();
    capture.level(0.4);
    EXPECT_EQ(studio->audioLevel.value(), 0.4);
    EXPECT_EQ(studio->peakAudio, 0.0) << "no audio test runs";

    // While this flag is set, peakAudio keeps the highest level, 0.6, though audioLevel has gone
    // on to 0.1. The earlier 0.4 came before the flag and did not count.
    studio->checkingAudio = true;
    capture.level(0.6);
    capture.level(0.1);
    EXPECT_EQ(studio->audioLevel.value(), 0.1);
    EXPECT_EQ(studio->peakAudio, 0.6);
    studio->checkingAudio = false;

    capture.status(u"Recogniser reconnecting…"_s);
    EXPECT_EQ(studio->status.value(), u"Recogniser reconnecting…"_s);
    studio->busy = true;
    capture.status(u"Recogniser ready"_s);
    EXPECT_EQ(studio->status.value(), u"Recogniser reconnecting…"_s) << "the answer's status stays";
    studio->busy = false;

    // A failure ends listening and keeps what was heard.
    capture.hear(u"What is your notice period?"_s);
    // Set by hand, to show that a failing capture ends the running wait but leaves a question that
    // was already queued.
    studio->queuedAutomatic = u"Earlier question?"_s;
    capture.fail(u"Speech recognition stopped working."_s);
    ASSERT_TRUE(waitUntil([&] { return !studio->listening; }));
    EXPECT_FALSE(studio->capture);
    EXPECT_EQ(capture.stops, 1);
    EXPECT_EQ(studio->error.value(), u"Speech recognition stopped working."_s);
    EXPECT_EQ(studio->status.value(), u"Listening stopped"_s);
    EXPECT_EQ(studio->question.value(), u"What is your notice period?"_s);
    EXPECT_EQ(studio->queuedAutomatic, u"Earlier question?"_s);
    EXPECT_FALSE(studio->transcript->entries().isEmpty());
    rig.clock.advance(5);
    EXPECT_FALSE(studio->busy) << "the wait ended with the capture";
}

// Listening states as the flags show them, after each way a start or stop can go.
TEST_F(Listening, StartsAndStopsLeaveConsistentFlags)
{
    const auto expectOff = [&](const QString& status) {
        EXPECT_FALSE(studio->starting);
        EXPECT_FALSE(studio->listening);
        EXPECT_FALSE(studio->paused);
        EXPECT_FALSE(studio->capture);
        EXPECT_EQ(studio->status.value(), status);
    };

    {
        SCOPED_TRACE("stopped while starting");
        // The hold keeps the start pending until finishStart(). This script stays in force for the
        // next block too, whose start has to hang in order to time out.
        rig.services.audioScript = {.holdStart = true};
        TaskProbe<void> start(studio->toggleListening());
        EXPECT_TRUE(studio->starting);
        // A second toggle during a start means stop. The flags are off at once, and the start that
        // finishes later must not turn them on again.
        awaitTask(studio->toggleListening());
        expectOff(u"Listening stopped"_s);
        ScriptedAudioCapture& capture = *rig.services.captures.last();
        capture.finishStart();
        start.wait();
        expectOff(u"Listening stopped"_s);
        EXPECT_EQ(capture.stops, 2) << "stopped by the user, and again as a start nobody wants";
    }
    {
        SCOPED_TRACE("start timed out");
        studio = make();
        TaskProbe<void> start(studio->toggleListening());
        ScriptedAudioCapture& capture = *rig.services.captures.last();
        // The limit is 20 s on the rig's clock: at 19.9 s the start is still pending, and the last
        // 0.1 s ends it.
        rig.clock.advance(19.9);
        EXPECT_TRUE(studio->starting);
        rig.clock.advance(0.1);
        start.wait();
        expectOff(u"Audio capture unavailable"_s);
        EXPECT_EQ(studio->error.value(), timedOut);
        EXPECT_EQ(capture.stops, 1);
        capture.finishStart();
    }
    {
        SCOPED_TRACE("start failed");
        studio = make();
        rig.services.audioScript = {.startFailure = u"No audio output device was found."_s};
        awaitTask(studio->toggleListening());
        expectOff(u"Audio capture unavailable"_s);
        EXPECT_EQ(studio->error.value(), u"No audio output device was found."_s);
    }
    {
        SCOPED_TRACE("an old start fails after a new one");
        studio = make();
        // Failure and hold together make the failure show up at finishStart(), which the test
        // calls when another capture is already running.
        rig.services.audioScript = {.startFailure = u"Late failure."_s, .holdStart = true};
        TaskProbe<void> first(studio->toggleListening());
        ScriptedAudioCapture& old = *rig.services.captures.last();
        awaitTask(studio->toggleListening());
        rig.services.audioScript = {};
        ScriptedAudioCapture& current = listen();
        old.finishStart();
        first.wait();
        EXPECT_TRUE(studio->listening);
        EXPECT_FALSE(studio->starting);
        EXPECT_FALSE(studio->error->has_value());
        EXPECT_EQ(studio->capture.get(), &current);
        EXPECT_EQ(studio->status.value(), u"Listening · system audio only"_s);

        // The replaced capture's callbacks change nothing.
        old.onText(u"Are you still there?"_s, false);
        // Called after onText to go past the new capture: each of the three carries a value that
        // would be visible in the Studio if it were taken in, such as 0.9 against the level of
        // 0.0.
        old.onLevel(0.9);
        old.onStatus(u"Old status"_s);
        EXPECT_TRUE(studio->question->isEmpty());
        EXPECT_EQ(studio->audioLevel.value(), 0.0);
        EXPECT_EQ(studio->status.value(), u"Listening · system audio only"_s);
    }
}

TEST_F(Listening, PauseAndResume)
{
    ScriptedAudioCapture& first = listen();
    first.hear(u"Tell me about yourself."_s);
    awaitTask(studio->togglePause());
    EXPECT_TRUE(studio->paused);
    EXPECT_FALSE(studio->listening);
    EXPECT_FALSE(studio->capture);
    EXPECT_EQ(studio->status.value(), u"Paused · system audio capture stopped"_s);
    rig.clock.advance(5);
    EXPECT_FALSE(studio->busy) << "the wait ended with the pause";

    awaitTask(studio->togglePause());
    EXPECT_FALSE(studio->paused);
    EXPECT_TRUE(studio->listening);
    EXPECT_EQ(rig.services.captures.size(), 2);
    // Nothing counts as used up after resuming. If the words from before the pause did, the same
    // question heard again would bring no new words and get no answer.
    EXPECT_TRUE(studio->consumedTranscript.isEmpty());

    // The interviewer repeats the question the pause cut off: it is answered this time.
    rig.services.captures.last()->hear(u"Tell me about yourself."_s);
    rig.clock.advance(1.2);
    EXPECT_TRUE(answering(u"Tell me about yourself."_s));
}

// While a pause waits for the capture to stop, the user can start again: the new run
// must not end up paused.
TEST_F(Listening, StartingAgainDuringAPauseWins)
{
    rig.services.audioScript = {.holdStop = true};
    ScriptedAudioCapture& first = listen();
    TaskProbe<void> pause(studio->togglePause());
    EXPECT_FALSE(pause.done());
    // The flag falls before the capture has finished stopping, which is what lets the user start
    // again while the pause is still pending.
    EXPECT_FALSE(studio->listening);

    rig.services.audioScript = {};
    ScriptedAudioCapture& second = listen();
    first.finishStop();
    pause.wait();
    EXPECT_FALSE(studio->paused);
    EXPECT_TRUE(studio->listening);
    EXPECT_EQ(studio->capture.get(), &second);
    EXPECT_EQ(studio->status.value(), u"Listening · system audio only"_s);

    // A capture failing while the user starts again leaves the new run's status alone.
    rig.services.audioScript = {.holdStop = true};
    // The second capture was made under an empty script, so this stop goes through at once. The
    // capture made by the next toggle gets the held stop.
    awaitTask(studio->toggleListening());
    awaitTask(studio->toggleListening());
    ScriptedAudioCapture& third = *rig.services.captures.last();
    third.fail(u"Speech recognition stopped working."_s);
    ASSERT_TRUE(waitUntil([&] { return !studio->listening; }));
    rig.services.audioScript = {};
    ScriptedAudioCapture& fourth = listen();
    third.finishStop();
    EXPECT_EQ(studio->error.value(), u"Speech recognition stopped working."_s);
    EXPECT_EQ(studio->status.value(), u"Listening · system audio only"_s);
    EXPECT_EQ(studio->capture.get(), &fourth);
}

} // namespace
