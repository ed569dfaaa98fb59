/*
 * Drives the studio's screen capture from the key press to the question it yields, with a scripted
 * selector, recogniser, workspace and clock in place of the desktop. A capture hides the overlay,
 * hands an image to the recogniser and then splits. The quick path answers the text at once, while
 * the review path opens a sheet where the text waits to be edited and used. Selection and
 * recognition finish asynchronously, so the tests wait for readingScreen to drop before they look
 * at results. The fakes live in the rig and are shared by the studios a test makes in turn, so
 * their counters and settings carry over from one studio to the next.
 */
#include "session/studio.h"

#include "support/async_test.h"
#include "support/qt_printers.h"
#include "support/studio_rig.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

const FrontApplication meetingApp{.handle = 7, .thisProcess = false};

// A session with a connection, in the live workspace with the overlay showing, while
// the meeting app is in front and the setup window is open.
struct ScreenQuestions : ::testing::Test
{
    // Declared before the studio because make() uses it during member initialisation, and because
    // members are destroyed in reverse, which lets the studio go while its services still exist.
    StudioRig rig;
    std::unique_ptr<Studio> studio = make();

    // Also called in the middle of a test to start again with a fresh studio. It puts the front
    // application and the setup window back, but leaves the recogniser's script and the selector
    // count as they are.
    std::unique_ptr<Studio> make()
    {
        auto made = rig.make(false);
        // Without a connection, captureAndAnswer stops before it makes a selector, as the end of
        // FailuresSayWhereThePathShows checks.
        made->pool().add(APIProvider::groq, u"k"_s, u"m"_s, false);
        made->interviewMode = true;
        made->overlayVisible = true;
        rig.services.workspace->front = meetingApp;
        rig.services.setupWindow->visible = true;
        return made;
    }

    // The selector of the capture in progress. Call it after a capture has started, since that is
    // what creates one.
    ScriptedScreenSelector& selector() const
    {
        EXPECT_NE(rig.services.selectors->live, nullptr);
        return *rig.services.selectors->live;
    }

    // Drags a region whose text the recogniser then reads, and waits for the reading.
    void select(const QStringList& reading, QSize size = {320, 80})
    {
        // Set before the selection, because the selection is what sets the recogniser going.
        rig.services.recognizer->reading = reading;
        // The pixels are left uninitialised. The text comes from the script, so the size is the
        // one thing about the image that matters.
        selector().select(QImage(size, QImage::Format_RGB32));
        EXPECT_TRUE(waitUntil([&] { return !studio->readingScreen; }));
    }

    // Both halves are needed: busy says that an answer is running, and answeredQuestion says that
    // it runs for this text and not an earlier one.
    bool answering(const QString& asked) const { return studio->busy && studio->answeredQuestion == asked; }
};

// Follows one quick capture through: what is hidden at the start, the text that is answered and
// stored, and what comes back afterwards.
TEST_F(ScreenQuestions, QuickPathAnswersTheTextRead)
{
    // Set beforehand so that the check further down shows the capture ending a correction, not a
    // flag that was false from the start.
    studio->correctingQuestion = true;
    studio->captureAndAnswer();
    EXPECT_TRUE(studio->readingScreen);
    EXPECT_FALSE(studio->overlayVisible);
    EXPECT_EQ(rig.services.setupWindow->hidden, 1);
    EXPECT_TRUE(rig.services.selectors->discreet);

    // The recognised lines are joined with a line break and the outer blanks dropped, so the two
    // pieces become "What is your greatest\nstrength?". That same text is answered, shown as the
    // question and stored as a passage.
    select({u"  What is your greatest"_s, u"strength?  "_s});
    const QString asked = u"What is your greatest\nstrength?"_s;
    EXPECT_TRUE(answering(asked));
    EXPECT_EQ(studio->question.value(), asked);
    EXPECT_FALSE(studio->correctingQuestion);
    ASSERT_EQ(studio->sessionReferences->passages().size(), 1);
    EXPECT_EQ(studio->sessionReferences->passages().first().text, asked);
    // Comparing the whole list shows that the meeting app was brought to the front exactly once
    // and that nothing else was.
    EXPECT_EQ(rig.services.workspace->activations, QList<FrontApplication>{meetingApp});
    EXPECT_TRUE(studio->overlayVisible);
    EXPECT_FALSE(rig.services.setupWindow->visible) << "the setup window stays hidden";
    EXPECT_EQ(studio->setupRequest.value(), 0);
    EXPECT_FALSE(studio->screenSelector);
}

// Text that does not ask anything is wrapped in an instruction to summarise it. Only the prompt
// carries the instruction; the stored passage is the bare text.
TEST_F(ScreenQuestions, QuickPathSummarisesAPassage)
{
    const QString passage = u"And the revenue grew by 12% in 2024."_s;
    studio->captureAndAnswer();
    select({passage});
    const QString asked
        = u"Summarize this captured passage briefly, using only facts stated in the text:\n"_s + passage;
    EXPECT_TRUE(answering(asked));
    EXPECT_EQ(studio->sessionReferences->passages().first().text, passage);
    // A running answer blocks the next capture, so it has to be cancelled before the key is used
    // again.
    studio->cancelAnswer();

    // A passage already stored is answered again, stored once, and says nothing.
    studio->captureAndAnswer();
    select({passage});
    EXPECT_TRUE(answering(asked));
    EXPECT_EQ(studio->sessionReferences->passages().size(), 1);
    EXPECT_FALSE(studio->liveNotice->has_value());
    studio->cancelAnswer();

    // With the session material full the capture is answered, not kept, and the notice
    // outlasts the answer's start.
    studio->sessionReferences.modify([](SessionReferences& r) {
        // One passage is stored already, so as many further distinct texts as the maximum are sure
        // to reach the limit. The number in the text keeps them distinct, since a repeated passage
        // is stored once.
        for (int i = 0; i < SessionReferences::maximumPassages; ++i)
            r.add(u"Passage %1."_s.arg(i));
    });
    studio->captureAndAnswer();
    select({u"What is working capital?"_s});
    EXPECT_TRUE(answering(u"What is working capital?"_s));
    EXPECT_EQ(studio->liveNotice.value(),
        u"Session material is full. This capture can be answered now but was not saved for later. Clear "
        u"session material before capturing another passage."_s);
}

// The review sheet lives in the setup window, hidden while live: opening it asks for
// that window whatever it showed before, and leaves the page alone.
TEST_F(ScreenQuestions, ReviewPathOpensTheSheetInTheSetupWindow)
{
    // The two passes differ in the number of setup requests. A window that was open is first
    // brought back and then asked for the sheet, which makes 2; a closed one is only asked for the
    // sheet, which makes 1.
    for (const bool setupWasOpen : {false, true}) {
        SCOPED_TRACE(setupWasOpen);
        studio = make();
        // Has to follow make(), which opens the setup window.
        rig.services.setupWindow->visible = setupWasOpen;
        studio->section = u"Session setup"_s;
        studio->readScreenQuestion(false);
        EXPECT_FALSE(rig.services.selectors->discreet);
        EXPECT_FALSE(studio->overlayVisible);

        // Scripted by hand instead of through select(), because here the wait is for the sheet to
        // appear.
        rig.services.recognizer->reading = {u" Why this company? "_s};
        selector().select(QImage(QSize(300, 90), QImage::Format_RGB32));
        ASSERT_TRUE(waitUntil([&] { return studio->showingScreenPreview.value(); }));
        EXPECT_EQ(studio->setupRequest.value(), setupWasOpen ? 2 : 1)
            << "brought back, then asked for the sheet";
        EXPECT_EQ(studio->section.value(), u"Session setup"_s);
        EXPECT_TRUE(studio->interviewMode);
        EXPECT_TRUE(studio->overlayVisible) << "back as it was";
        // Unlike the quick path, the meeting app is not brought forward, as the user goes on in
        // the setup window.
        EXPECT_TRUE(rig.services.workspace->activations.isEmpty());
        EXPECT_FALSE(studio->readingScreen);
        EXPECT_EQ(studio->screenText.value(), u"Why this company?"_s);
        EXPECT_EQ(
            studio->screenReadStatus.value(), u"Text read on this computer · review and edit before using"_s);
        ASSERT_TRUE(studio->screenPreview->has_value());
        EXPECT_EQ(studio->screenPreview.value()->deviceIndependentSize(), QSizeF(300, 90));
        EXPECT_FALSE(studio->busy);
    }

    // Using it sets the question for Help now and goes live.
    studio->interviewMode = false;
    // The studio of the last pass is still showing its sheet. Live mode and the overlay are
    // switched off so that finding them on below is the work of useScreenQuestion.
    studio->overlayVisible = false;
    studio->screenText = u"  Why this company, really?\n"_s;
    studio->useScreenQuestion();
    EXPECT_EQ(studio->question.value(), u"Why this company, really?"_s);
    EXPECT_EQ(studio->status.value(), u"Screen question ready · use Help now when ready"_s);
    // The text as read and the text as edited differ, yet a single passage is kept.
    EXPECT_EQ(studio->sessionReferences->passages().size(), 1);
    EXPECT_FALSE(studio->showingScreenPreview);
    EXPECT_FALSE(studio->screenPreview->has_value());
    EXPECT_TRUE(studio->screenText->isEmpty());
    EXPECT_TRUE(studio->interviewMode);
    EXPECT_TRUE(studio->overlayVisible);
    EXPECT_FALSE(studio->busy);

    // A blank review leaves the sheet open.
    studio->showingScreenPreview = true;
    // The sheet was closed by the use above, so it is opened by hand, this time holding nothing
    // but blanks.
    studio->screenText = u" \n "_s;
    studio->useScreenQuestion();
    EXPECT_TRUE(studio->showingScreenPreview);
}

// Cancelling must put the overlay back as it was, shown or hidden, on both paths. It leaves a
// status line but no notice or error, and the recogniser is not called.
TEST_F(ScreenQuestions, CancelledSelectionSaysOnlySo)
{
    for (const bool quick : {true, false}) {
        for (const bool overlayShown : {true, false}) {
            SCOPED_TRACE(testing::Message() << "quick " << quick << ", overlay " << overlayShown);
            studio = make();
            studio->overlayVisible = overlayShown;
            const QString question = studio->question;
            QList<bool> overlay;
            // Records the values published during the capture, so that a brief wrong state shows
            // up even when the final one is right.
            const Subscription watching
                = studio->overlayVisible.subscribe([&](bool v) { overlay.append(v); });
            studio->readScreenQuestion(quick);
            // An assertion, because the capture key ends a selection only while one is running.
            ASSERT_TRUE(studio->readingScreen);
            // The capture key pressed again ends the selection without touching the overlay.
            studio->performLiveAction(LiveAction::capture);
            EXPECT_FALSE(studio->overlayVisible);
            ASSERT_TRUE(waitUntil([&] { return !studio->readingScreen; }));
            EXPECT_EQ(studio->status.value(), u"Screen capture cancelled"_s);
            EXPECT_EQ(studio->overlayVisible.value(), overlayShown);
            EXPECT_EQ(overlay.last(), overlayShown);
            // With the overlay shown before, the false that hides it has to fall within the first
            // two entries, and from the third on only true is accepted.
            EXPECT_FALSE(overlay.mid(2).contains(!overlayShown)) << "no flash on the way back";
            EXPECT_FALSE(studio->liveNotice->has_value());
            EXPECT_FALSE(studio->error->has_value());
            EXPECT_EQ(studio->question.value(), question);
            EXPECT_FALSE(studio->screenSelector);
            EXPECT_EQ(rig.services.recognizer->calls(), 0);
        }
    }
}

// The same refusal goes to liveNotice on the quick path, which is seen over the meeting, and to
// error on the review path, which belongs to the setup window.
TEST_F(ScreenQuestions, FailuresSayWhereThePathShows)
{
    const QString refused = u"No display was found."_s;
    studio->captureAndAnswer();
    selector().refuse(refused);
    ASSERT_TRUE(waitUntil([&] { return !studio->readingScreen; }));
    EXPECT_EQ(studio->liveNotice.value(), refused);
    EXPECT_EQ(studio->status.value(), u"Screen capture unavailable"_s);
    EXPECT_TRUE(studio->overlayVisible);

    // A fresh studio, so that the notice of the quick path cannot be taken for one from the review
    // path.
    studio = make();
    studio->readScreenQuestion(false);
    selector().refuse(refused);
    ASSERT_TRUE(waitUntil([&] { return !studio->readingScreen; }));
    EXPECT_EQ(studio->error.value(), refused);
    EXPECT_FALSE(studio->liveNotice->has_value());

    // Recognition failing on the review path opens the sheet for typing.
    studio = make();
    // With the window closed there is nothing to bring back, so the single request counted below
    // is the one for the sheet.
    rig.services.setupWindow->visible = false;
    rig.services.recognizer->fails = true;
    studio->readScreenQuestion(false);
    select({});
    EXPECT_TRUE(studio->showingScreenPreview);
    EXPECT_EQ(studio->screenReadStatus.value(),
        u"On-device text recognition is unavailable. Type the question from the preview or try again."_s);
    EXPECT_TRUE(studio->screenText->isEmpty());
    EXPECT_EQ(studio->setupRequest.value(), 1) << "asked for the sheet";
    // The recogniser belongs to the rig and would go on failing for the next studio.
    rig.services.recognizer->fails = false;

    // Nothing readable on the quick path.
    studio = make();
    studio->captureAndAnswer();
    // Lines were recognised, but both are blank, which counts as no text at all.
    select({u"  "_s, u""_s});
    EXPECT_EQ(studio->liveNotice.value(),
        u"No readable text was found. Select a larger, clearer question area or type it from the preview."_s);
    EXPECT_EQ(studio->status.value(), u"Screen question unavailable"_s);
    EXPECT_FALSE(studio->busy);

    // Capture and answer without a connection shows why and hides nothing.
    studio = rig.make(false);
    // This studio comes straight from the rig, not from make(), so it has no connection.
    studio->captureAndAnswer();
    EXPECT_TRUE(studio->overlayVisible);
    EXPECT_EQ(studio->liveNotice.value(), u"Add an API key before using Capture and answer."_s);
    EXPECT_FALSE(studio->readingScreen);
    // Four captures in this test got as far as a selector: two refused, one unrecognised and one
    // blank. The attempt without a connection adds none.
    EXPECT_EQ(rig.services.selectors->made, 4);
}

TEST_F(ScreenQuestions, ReadingLimitEndsTheWaitNotTheRecognition)
{
    rig.services.recognizer->hold();
    rig.services.recognizer->reading = {u"What is your greatest strength?"_s};
    studio->captureAndAnswer();
    selector().select(QImage(QSize(320, 80), QImage::Format_RGB32));
    // The clock is moved only after the recogniser has been called, so that the advance falls
    // within the reading and not the selection.
    ASSERT_TRUE(waitUntil([&] { return rig.services.recognizer->calls() == 1; }));
    EXPECT_EQ(studio->status.value(), u"Reading selected question on this computer…"_s);
    rig.clock.advance(29.9);
    EXPECT_TRUE(studio->readingScreen);
    rig.clock.advance(0.1);
    ASSERT_TRUE(waitUntil([&] { return !studio->readingScreen; }));
    EXPECT_EQ(
        studio->liveNotice.value(), u"Text recognition did not respond. Try selecting a clearer question."_s);
    EXPECT_EQ(studio->status.value(), u"Screen question unavailable"_s);

    // The late text changes nothing.
    rig.services.recognizer->release();
    // Success here means that the wait runs out, so this line takes the full 300 ms of real time
    // when the test passes.
    EXPECT_FALSE(waitUntil([&] { return !studio->question->isEmpty() || studio->busy; }, 300ms));
}

// The studio is destroyed while the recogniser still holds its text. The reading has to finish
// without its owner and leave no sleep behind on the clock.
TEST_F(ScreenQuestions, ReadingOutlivedByItsSession)
{
    rig.services.recognizer->hold();
    studio->captureAndAnswer();
    selector().select(QImage(QSize(320, 80), QImage::Format_RGB32));
    ASSERT_TRUE(waitUntil([&] { return rig.services.recognizer->calls() == 1; }));
    studio.reset();
    rig.services.recognizer->release();
    EXPECT_TRUE(waitUntil([&] { return rig.clock.pendingSleeps() == 0; })) << "the reading ran to its end";
}

// A capture is refused while another is being read, while an answer runs and while the review
// sheet is open.
TEST_F(ScreenQuestions, OneAtATime)
{
    // Each flag is raised alone and lowered again, so that each is shown to block without help
    // from the other two.
    for (Published<bool>* blocking : {&studio->readingScreen, &studio->busy, &studio->showingScreenPreview}) {
        *blocking = true;
        studio->readScreenQuestion(false);
        *blocking = false;
    }
    EXPECT_EQ(rig.services.selectors->made, 0);
    EXPECT_TRUE(studio->overlayVisible);

    studio->readScreenQuestion(false);
    // Comes while the first selection is open and is dropped, even though it asks for the other
    // path.
    studio->readScreenQuestion(true);
    EXPECT_EQ(rig.services.selectors->made, 1);
    // Ends the open selection, so that the test does not finish with a capture still under way.
    selector().escape();
    ASSERT_TRUE(waitUntil([&] { return !studio->readingScreen; }));
}

} // namespace
