/*
 * Drives a ScreenRegionSelector through a scripted implementation and checks when, how often and
 * on which thread its completion runs. Tests begin a selection through the owning pointer, settle
 * it through the scripted reference to the same object, and then pump the event loop, because the
 * completion is delivered from there and not from the settling call. A record shared with the
 * scripted selector counts what was presented and dismissed and outlives the selector, and Outcome
 * collects what the completion received.
 */
#include "session/screen_region_selector.h"

#include "model/errors.h"
#include "support/scripted_screen_capture.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <thread>

using namespace Qt::StringLiterals;

namespace {

// What the completion was called with.
struct Outcome
{
    int calls = 0;
    QImage picture;
    bool cancelled = false;
    QString karvoMessage;
    bool onMainThread = false;

    // The closure captures this, so the Outcome has to stay alive and in place for as long as the
    // completion may still run.
    ScreenRegionSelector::Completion completion()
    {
        return [this](const QImage& picturePart, std::exception_ptr failure) {
            ++calls;
            picture = picturePart;
            onMainThread = QThread::currentThread() == QCoreApplication::instance()->thread();
            if (!failure)
                return;
            // An exception_ptr can only be examined by rethrowing it. Cancellation and a
            // KarvoError are recorded apart, and an exception of another type would leave the
            // completion uncaught.
            try {
                std::rethrow_exception(failure);
            } catch (const CancellationError&) {
                cancelled = true;
            } catch (const KarvoError& error) {
                karvoMessage = error.message();
            }
        };
    }
};

QImage region()
{
    QImage picture(64, 32, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    return picture;
}

class ScreenSelector : public ::testing::Test
{
protected:
    std::shared_ptr<ScriptedScreenSelector::Record> record
        = std::make_shared<ScriptedScreenSelector::Record>();
    // Member order matters: record must exist before the factory runs, and the factory must have
    // run before the next member dereferences record->live.
    std::unique_ptr<ScreenRegionSelector> owned = ScriptedScreenSelector::factory(record)();
    ScriptedScreenSelector& selector = *record->live;
    Outcome outcome;
};

} // namespace

TEST_F(ScreenSelector, CompletesOnceFromTheEventLoop)
{
    owned->begin(true, outcome.completion());
    EXPECT_EQ(record->presented, 1);
    EXPECT_TRUE(record->discreet);

    selector.select(region());
    EXPECT_EQ(outcome.calls, 0); // never from within the call that settles it
    selector.escape();
    selector.refuse(u"No display was found."_s);
    owned->cancel();
    QCoreApplication::processEvents();

    EXPECT_EQ(outcome.calls, 1);
    EXPECT_EQ(outcome.picture, region());
    EXPECT_FALSE(outcome.cancelled);
    EXPECT_TRUE(outcome.karvoMessage.isEmpty());
    EXPECT_EQ(record->dismissed, 0); // the outcome was known: nothing to end
}

TEST_F(ScreenSelector, CancelEndsTheSelectionWithACancellation)
{
    owned->begin(false, outcome.completion());
    EXPECT_FALSE(record->discreet);
    owned->cancel();
    owned->cancel();
    // The second cancel and this late picture find the selection already settled, so dismissed
    // stays at 1 and no picture arrives.
    selector.select(region());
    QCoreApplication::processEvents();

    EXPECT_EQ(record->dismissed, 1);
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_TRUE(outcome.cancelled);
    EXPECT_TRUE(outcome.picture.isNull());
}

TEST_F(ScreenSelector, FailuresReachTheCompletion)
{
    owned->begin(false, outcome.completion());
    selector.refuse(u"Select a valid screen region."_s);
    QCoreApplication::processEvents();
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_EQ(outcome.karvoMessage, u"Select a valid screen region."_s);
    EXPECT_TRUE(outcome.picture.isNull());
}

TEST_F(ScreenSelector, OwnerMayDropTheSelectorInTheCompletion)
{
    bool called = false;
    owned->begin(false, [&](const QImage&, std::exception_ptr) {
        // This destroys the selector while its own completion is still on the stack, so an
        // implementation must not touch its members after calling the completion.
        owned.reset();
        called = true;
    });
    owned->cancel();
    QCoreApplication::processEvents();
    EXPECT_TRUE(called);
    EXPECT_EQ(record->live, nullptr);
}

TEST_F(ScreenSelector, DroppedSelectorNeverCompletes)
{
    owned->begin(false, outcome.completion());
    selector.select(region());
    // The outcome is settled but not yet delivered here, so destroying the selector has to void
    // the delivery that is still waiting.
    owned.reset();
    QCoreApplication::processEvents();
    EXPECT_EQ(outcome.calls, 0);
}

TEST_F(ScreenSelector, OutcomeFromAnotherThreadCompletesOnTheMainThread)
{
    owned->begin(false, outcome.completion());
    // Joining first guarantees that the outcome is settled before the main thread pumps its
    // events.
    std::thread([&] { selector.select(region()); }).join();
    QCoreApplication::processEvents();
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_TRUE(outcome.onMainThread);
    EXPECT_EQ(outcome.picture, region());
}

TEST_F(ScreenSelector, SecondBeginIsCancelledAndTheFirstGoesOn)
{
    owned->begin(false, outcome.completion());
    Outcome second;
    owned->begin(true, second.completion());
    QCoreApplication::processEvents();
    EXPECT_EQ(record->presented, 1);
    EXPECT_EQ(second.calls, 1);
    EXPECT_TRUE(second.cancelled);
    EXPECT_EQ(outcome.calls, 0);

    selector.select(region());
    QCoreApplication::processEvents();
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_EQ(second.calls, 1);
}
