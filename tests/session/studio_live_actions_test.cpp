/*
 * Checks the actions a user takes in a live session: asking for help, having an answer redone
 * shorter, in detail or again, moving on, picking another story, correcting the question and
 * clearing the session. Most tests put a Studio into a state by setting its fields, call one
 * action and compare the fields afterwards, above all question, answeredQuestion, liveNotice,
 * error and overlayVisible. The split between question, the text now on view, and
 * answeredQuestion, the one an answer was asked for, decides what an action sends. Tests that need
 * speech listen through the rig's scripted capture, and those that need a finished answer queue a
 * reply first.
 */
#include "session/studio.h"

#include "session/answer_prompt.h"
#include "support/async_test.h"
#include "support/qt_printers.h"
#include "support/studio_rig.h"

#include <gtest/gtest.h>

#include <functional>

using namespace Qt::StringLiterals;

namespace {

const QString screenBusy = u"Finish screen capture or close its review first."_s;
const QString noKeys = u"Add your API keys in Connection first."_s;
const QString noAnswerYet = u"Get an answer first, then use this action."_s;

struct LiveActions : ::testing::Test
{
    // Declared before the Studio, which is made from it and must be destroyed first.
    StudioRig rig;
    std::unique_ptr<Studio> studio = rig.make(false);

    // Left to the tests instead of being done for each Studio, because some refusals depend on
    // there being no connection.
    void connect() { studio->pool().add(APIProvider::groq, u"k"_s, u"m"_s, false); }

    // Whether an answer was asked for `asked` (it is the running answer's question).
    bool answering(const QString& asked) const { return studio->busy && studio->answeredQuestion == asked; }
};

// Each refusal sets one sentence, shows the overlay where the action does, and starts
// nothing.
TEST_F(LiveActions, RefusalsSayWhy)
{
    struct Case
    {
        const char* name;
        std::function<void(Studio&)> before;
        bool connected;
        std::function<void(Studio&)> act;
        // A refusal speaks through liveNotice or through error. Each row fills one of the two and
        // leaves the other empty, so a sentence that ends up in the wrong place fails as well.
        std::optional<QString> notice;
        std::optional<QString> error;
        bool showsOverlay;
    };
    const auto helpNow = [](Studio& s) { s.helpNow(); };
    const auto action = [](LiveAction a) { return [a](Studio& s) { s.performLiveAction(a); }; };
    const auto asked = [](Studio& s) { s.question = u"Why this role?"_s; };
    const auto answered = [](Studio& s) { s.answeredQuestion = u"Why this role?"_s; };
    // Each row gives the Studio what the action needs apart from the one thing under test, so that
    // the expected sentence can have just one cause. Texts made of spaces and line breaks count as
    // empty, for the question, the correction and the story bank alike. Retry as a live action
    // needs an answered question, even though retryAnswer() itself gets by with a failed one.
    const QList<Case> cases{
        {"help now while the screen is read", [](Studio& s) { s.readingScreen = true; }, true, helpNow,
            screenBusy, {}, true},
        {"an action while the review is open",
            [](Studio& s) {
                // The answered question is there so that the open review is the reason for the
                // refusal, not the lack of an answer.
                s.showingScreenPreview = true;
                s.answeredQuestion = u"Why this role?"_s;
            },
            true, action(LiveAction::shorter), screenBusy, {}, true},
        {"help now without a question", [](Studio& s) { s.question = u" \n\t"_s; }, true, helpNow,
            u"No question yet. Start listening or enter a question in Interview view."_s, {}, true},
        {"help now without a connection", asked, false, helpNow, noKeys, {}, true},
        {"details before any answer", asked, true, action(LiveAction::details), noAnswerYet, {}, true},
        {"retry with only a failed question", [](Studio& s) { s.failedQuestion = u"Why this role?"_s; }, true,
            action(LiveAction::retry), noAnswerYet, {}, true},
        {"shorter without a connection", answered, false, action(LiveAction::shorter), noKeys, {}, true},
        {"a blank correction",
            [](Studio& s) {
                s.correctingQuestion = true;
                s.editedQuestion = u"  "_s;
            },
            true, [](Studio& s) { s.applyQuestionCorrection(); }, u"Enter the corrected question first."_s,
            {}, false},
        {"help now with a blank correction open",
            [](Studio& s) {
                // A usable question is present, yet the blank editor still wins: help now does not
                // fall back to the old text while a correction is open.
                s.question = u"Why this role?"_s;
                s.correctingQuestion = true;
                s.editedQuestion = u"\n"_s;
            },
            true, helpNow, u"Enter the corrected question first."_s, {}, true},
        {"another example without stories", [](Studio& s) { s.stories = u"\n\n  \n\n"_s; }, true,
            [](Studio& s) { s.anotherExample(); }, {},
            u"Add real examples to your story bank first. Mivo will not invent a different experience."_s,
            false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        studio = rig.make(false);
        if (c.connected)
            connect();
        c.before(*studio);
        // Taken after the row's setup and before the action, since some rows open the editor or
        // set a question themselves.
        const bool correcting = studio->correctingQuestion;
        const QString question = studio->question;
        c.act(*studio);
        EXPECT_EQ(studio->liveNotice.value(), c.notice);
        EXPECT_EQ(studio->error.value(), c.error);
        EXPECT_EQ(studio->overlayVisible.value(), c.showsOverlay);
        EXPECT_FALSE(studio->busy);
        EXPECT_EQ(studio->correctingQuestion.value(), correcting) << "the editor stays as it was";
        EXPECT_EQ(studio->question.value(), question);
        // -1 means that no story is picked; a refused request for another example must not move on
        // to the first one.
        EXPECT_EQ(studio->selectedStory.value(), -1);
    }
}

TEST_F(LiveActions, WhileAnAnswerRunsOnlyTheOverlayShows)
{
    connect();
    studio->question = u"Why this role?"_s;
    studio->answeredQuestion = u"What do you do?"_s;
    // Set by hand, so no request is running and nothing can end the busy state during the test.
    studio->busy = true;
    const QString status = studio->status;
    for (const auto& act : std::initializer_list<std::function<void()>>{[&] { studio->helpNow(); },
             [&] { studio->performLiveAction(LiveAction::details); },
             [&] { studio->performLiveAction(LiveAction::capture); }}) {
        // Hidden again before each action, otherwise the first one would make the check pass for
        // the others.
        studio->overlayVisible = false;
        act();
        EXPECT_TRUE(studio->overlayVisible);
    }
    studio->overlayVisible = false;
    studio->retryAnswer();
    studio->clearSessionMaterial();
    EXPECT_FALSE(studio->overlayVisible) << "retry and clearing say nothing and show nothing";
    EXPECT_FALSE(studio->liveNotice->has_value());
    EXPECT_EQ(studio->status.value(), status);
    EXPECT_EQ(studio->question.value(), u"Why this role?"_s);
    EXPECT_EQ(studio->answeredQuestion.value(), u"What do you do?"_s);
    // The capture action came while busy, so it must not even have made a selector for the screen.
    EXPECT_EQ(rig.services.selectors->made, 0);
}

TEST_F(LiveActions, ActionsAskTheAnsweredQuestionAgain)
{
    connect();
    // The overlay's Retry button works from a failed question alone.
    studio->failedQuestion = u"What went wrong?"_s;
    // Called directly, a retry accepts the failed question with no answered one beside it and
    // leaves the overlay hidden. The same retry through performLiveAction() does neither.
    studio->retryAnswer();
    EXPECT_TRUE(answering(u"What went wrong?"_s));
    EXPECT_FALSE(studio->overlayVisible);

    // Each asks the answered question again, at its own length.
    for (const auto& [action, length] : {std::pair{LiveAction::shorter, u"Brief"_s},
             std::pair{LiveAction::details, u"Detailed"_s}, std::pair{LiveAction::retry, u"Concise"_s}}) {
        SCOPED_TRACE(rawValue(action));
        studio = rig.make(false);
        connect();
        // The reply has to be queued before the action, because the loop waits for the answer to
        // end before it reads the request.
        rig.provider.enqueue(FakeReply::events({chatChunk(u"An answer."_s), "[DONE]"}));
        // Differs from the answered question on purpose: if the action took the text on view, the
        // wrong question would be asked.
        studio->question = u"Something newer?"_s;
        studio->answeredQuestion = u"Why this role?"_s;
        studio->performLiveAction(action);
        EXPECT_TRUE(studio->overlayVisible);
        EXPECT_TRUE(answering(u"Why this role?"_s));
        ASSERT_TRUE(waitUntil([&] { return !studio->busy; }));
        // The rig's provider keeps the requests of the earlier rounds, so the last one belongs to
        // this action. Its length is recognised by the word range in the prompt, which must be the
        // band for Brief, Detailed or Concise.
        const QString body = QString::fromUtf8(rig.provider.requests().last().body);
        EXPECT_TRUE(body.contains(u"within "_s + AnswerPrompt::band(length).toString() + u" words"_s))
            << length.toStdString();
    }

    // Next question forgets the question and closes the editor, without a notice.
    studio = rig.make(false);
    studio->question = u"Why this role?"_s;
    studio->followUp = true;
    studio->lastQuestion = u"Why this role?"_s;
    studio->correctingQuestion = true;
    studio->liveNotice = u"Old notice."_s;
    // This Studio has no connection, and moving on works all the same, since it asks for nothing.
    studio->performLiveAction(LiveAction::next);
    EXPECT_TRUE(studio->question->isEmpty());
    EXPECT_FALSE(studio->followUp);
    EXPECT_TRUE(studio->lastQuestion.isEmpty());
    EXPECT_FALSE(studio->correctingQuestion);
    EXPECT_FALSE(studio->liveNotice->has_value());
    EXPECT_EQ(studio->status.value(), u"Ready for the next question"_s);
}

// Stories are separated by a blank line. The pick starts at -1 and moves by one with each press,
// so three stories give 0, 1, 2 and then 0 again. It moves even when the press cannot start an
// answer because one is already running.
TEST_F(LiveActions, AnotherExampleCyclesThroughTheStories)
{
    connect();
    studio->stories = u"Led a migration.\n\nCut costs by a third.\n\nMentored two juniors."_s;
    studio->question = u"Tell me about a success."_s;
    QList<int> picked;
    for (int press = 0; press < 4; ++press) {
        studio->anotherExample();
        picked.append(studio->selectedStory);
    }
    EXPECT_EQ(picked, (QList<int>{0, 1, 2, 0}));
    EXPECT_TRUE(answering(u"Tell me about a success."_s))
        << "the first press asked; the others found it busy";

    // An index beyond a shorter story bank wraps as well.
    studio = rig.make(false);
    studio->stories = u"One.\n\nTwo."_s;
    // An index like this is left over when the story bank has been shortened. With two stories, 5
    // leads back to 0 rather than past the end of the list. The Studio has no connection or
    // question here, and the pick still changes.
    studio->selectedStory = 5;
    studio->anotherExample();
    EXPECT_EQ(studio->selectedStory.value(), 0);
}

TEST_F(LiveActions, CorrectingTheQuestion)
{
    connect();
    awaitTask(studio->toggleListening());
    ScriptedAudioCapture& capture = *rig.services.captures.last();
    studio->automatic = true;
    capture.hear(u"What about the team"_s);
    // Makes sure there is a wait to drop; without it the zero expected after opening the editor
    // would prove nothing.
    ASSERT_EQ(rig.clock.pendingSleeps(), 1);

    studio->beginQuestionCorrection();
    EXPECT_EQ(studio->editedQuestion.value(), u"What about the team"_s);
    EXPECT_TRUE(studio->correctingQuestion);
    EXPECT_EQ(rig.clock.pendingSleeps(), 0) << "the automatic answer is dropped";

    // Help now applies an open correction and answers it in the same call.
    studio->editedQuestion = u"  And what about the team size?\n"_s;
    // The edited text loses its outer spaces and line break before it becomes the question. The
    // words heard so far are marked as used up, so a further update with the same words does not
    // undo the correction.
    studio->helpNow();
    EXPECT_FALSE(studio->correctingQuestion);
    EXPECT_EQ(studio->question.value(), u"And what about the team size?"_s);
    EXPECT_EQ(studio->consumedTranscript, u"What about the team"_s);
    EXPECT_EQ(capture.commits, 2) << "by the correction, then by the answer's start";
    EXPECT_TRUE(answering(u"And what about the team size?"_s));
    studio->cancelAnswer();

    // Applied alone, it only sets the question.
    studio->beginQuestionCorrection();
    studio->editedQuestion = u"Why did you leave?"_s;
    studio->liveNotice = u"Old notice."_s;
    studio->applyQuestionCorrection();
    EXPECT_EQ(studio->question.value(), u"Why did you leave?"_s);
    EXPECT_TRUE(studio->followUp);
    EXPECT_FALSE(studio->liveNotice->has_value());
    EXPECT_EQ(studio->status.value(), u"Question corrected · use Help now when ready"_s);
    EXPECT_FALSE(studio->busy);

    studio->nextQuestion();
    // The capture is still running here, so the status speaks of listening; a Studio that is not
    // listening says "Ready for the next question" instead.
    EXPECT_EQ(studio->status.value(), u"Listening for the next question"_s);
}

TEST_F(LiveActions, ClearingSessionMaterialKeepsThePreparation)
{
    awaitTask(studio->toggleListening());
    ScriptedAudioCapture& capture = *rig.services.captures.last();
    capture.hear(u"Tell me about yourself."_s);
    studio->cv = u"CV text"_s;
    studio->stories = u"A story."_s;
    studio->selectedStory = 0;
    // This and the lines around it fill each field that clearing has to empty, next to the CV and
    // the stories it has to keep. A field left empty here would pass the check without being
    // cleared.
    studio->sessionReferences.modify([](SessionReferences& r) { r.add(u"A passage."_s); });
    studio->requestReferences = u"References"_s;
    studio->previousInterviewerQuestion = u"Earlier?"_s;
    studio->requestPreviousQuestion = u"Earlier?"_s;
    studio->requestPreviousAnswer = u"Earlier answer."_s;
    studio->history = QList<Turn>{Turn{.question = u"Earlier?"_s, .answer = u"Earlier answer."_s}};
    studio->answer = u"An answer."_s;
    studio->answeredQuestion = u"Earlier?"_s;
    studio->recoveryDraft = u"A draft."_s;
    studio->followUp = true;

    // Not while an answer runs or the screen is read.
    for (Published<bool>* blocking : {&studio->busy, &studio->readingScreen}) {
        *blocking = true;
        studio->clearSessionMaterial();
        EXPECT_EQ(studio->answer.value(), u"An answer."_s);
        EXPECT_EQ(capture.commits, 0);
        *blocking = false;
    }

    studio->clearSessionMaterial();
    EXPECT_TRUE(studio->sessionReferences->passages().isEmpty());
    EXPECT_TRUE(studio->transcript->entries().isEmpty());
    EXPECT_TRUE(studio->history->isEmpty());
    for (const QString& text :
        {studio->question.value(), studio->answer.value(), studio->answeredQuestion.value(),
            studio->recoveryDraft.value(), studio->previousInterviewerQuestion.value(),
            studio->requestReferences, studio->requestPreviousQuestion, studio->requestPreviousAnswer})
        EXPECT_TRUE(text.isEmpty()) << text.toStdString();
    EXPECT_FALSE(studio->followUp);
    // Clearing also uses up the words heard so far, so that old speech does not come back as the
    // next question.
    EXPECT_EQ(capture.commits, 1);
    EXPECT_EQ(studio->status.value(), u"Session material and answer history cleared · CV preserved"_s);
    EXPECT_EQ(studio->cv.value(), u"CV text"_s);
    EXPECT_EQ(studio->stories.value(), u"A story."_s);
    EXPECT_EQ(studio->selectedStory.value(), 0);

    // Entering the live workspace is the same once or twice.
    studio->enterLiveWorkspace();
    studio->enterLiveWorkspace();
    EXPECT_TRUE(studio->interviewMode);
    EXPECT_TRUE(studio->overlayVisible);
}

} // namespace
