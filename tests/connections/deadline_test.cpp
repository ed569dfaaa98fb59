/*
 * Races operations against time limits on a manual clock, where seconds pass only when a test
 * advances it, and checks which side decides the result. Work and Attempt are the timed
 * operations, a TaskProbe holds the running race, and outcome() turns its state into text for
 * comparison. Many checks also count the pending sleeps afterwards, since the losing side must not
 * leave one behind. The last test asks ResponseProgress directly, without a race.
 */
#include "connections/deadline.h"
#include "connections/response_deadline.h"
#include "support/async_test.h"
#include "support/failure_text.h"
#include "support/manual_clock.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

const QString tooSlow = u"The connection was too slow. Trying the next API connection."_s;

// An operation that takes `seconds` on the clock and then gives 7, or throws; it
// notes whether it saw its cancellation.
struct Work
{
    // A reference, so the operation sleeps on the very clock that the test advances.
    ManualClock& clock;
    double seconds;
    bool fails = false;
    bool cancelled = false;
    bool ignoresCancellation = false;
    bool finished = false;

    // The coroutine goes on using this object after each suspension, so the object has to outlive
    // the task. The tests therefore declare it before the probe.
    QCoro::Task<int> operator()(CancellationToken token)
    {
        // Chosen outside the co_await: GCC 12 destroys a temporary made by ?: inside a
        // co_await expression twice.
        const CancellationToken sleepToken = ignoresCancellation ? CancellationToken() : token;
        try {
            // With ignoresCancellation set, the sleep gets a fresh token that nobody cancels, so
            // the operation runs on after it has lost the race.
            co_await clock.sleep(seconds, sleepToken);
        } catch (const CancellationError&) {
            // Noted for the test and thrown on, so that the operation still ends as cancelled.
            cancelled = true;
            throw;
        }
        // Set before the failure is thrown, so it means that the sleep ran its full time, not that
        // the operation succeeded.
        finished = true;
        if (fails)
            throw KarvoError(u"The operation failed."_s);
        co_return 7;
    }
};

// The order matters: the error is asked for only once the task is done, and the result only when
// there is no error.
QString outcome(const TaskProbe<int>& probe)
{
    if (!probe.done())
        return u"running"_s;
    if (probe.error())
        return failureText(probe.error());
    return QString::number(probe.result());
}

} // namespace

TEST(Deadline, FirstOutcomeWins)
{
    ManualClock clock;
    struct Case
    {
        const char* name;
        double limit;
        double takes;
        bool fails;
        QString outcome;
        bool operationCancelled;
    };
    const QString late = u"Took too long."_s;
    // A limit of 2 s stops a sleep of 3 s, which then sees its cancellation. A limit of 0 still
    // lets an operation win that does not wait, but a wait of 0.001 s already loses. A limit of -5
    // gives the same result as 0.
    const Case cases[] = {
        {"finishes in 1 s under 2 s", 2, 1, false, u"7"_s, false},
        {"takes 3 s under 2 s", 2, 3, false, late, true},
        {"fails at once", 2, 0, true, u"The operation failed."_s, false},
        {"fails in 1 s", 2, 1, true, u"The operation failed."_s, false},
        {"a zero limit, an operation that does not wait", 0, 0, false, u"7"_s, false},
        {"a zero limit, an operation that waits", 0, 0.001, false, late, true},
        {"a negative limit counts as zero", -5, 0.001, false, late, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Work work{.clock = clock, .seconds = c.takes, .fails = c.fails};
        // The operation is copied into the race: look at it through a reference.
        TaskProbe<int> probe(Deadline::run(
            c.limit, [&work](CancellationToken token) { return work(token); }, {}, late, clock));
        // One step beyond every limit and duration in the table, so the winner depends on which
        // sleep falls due first, not on how far the clock moved.
        clock.advance(5);
        EXPECT_EQ(outcome(probe), c.outcome);
        EXPECT_EQ(work.cancelled, c.operationCancelled);
        EXPECT_EQ(clock.pendingSleeps(), 0) << "the loser's sleep was cancelled";
    }
}

TEST(Deadline, DefaultMessage)
{
    ManualClock clock;
    // Longer than the limit of 20 s, so only the deadline can end this race.
    Work work{.clock = clock, .seconds = 30};
    TaskProbe<int> probe(Deadline::run(
        20, [&work](CancellationToken token) { return work(token); }, {}, Deadline::defaultTimeoutMessage(),
        clock));
    // Stops just short of the limit; the next step reaches 20.1 s and passes it.
    clock.advance(19.9);
    EXPECT_FALSE(probe.done());
    clock.advance(0.2);
    EXPECT_EQ(outcome(probe),
        u"Audio setup timed out. Check Linux audio and Speech Recognition permissions, then try again."_s);
}

TEST(Deadline, LateOutcomeIsDropped)
{
    ManualClock clock;
    // Its sleep of 3 s outlives the limit of 2 s because it does not see the cancellation.
    Work work{.clock = clock, .seconds = 3, .ignoresCancellation = true};
    TaskProbe<int> probe(Deadline::run(
        2, [&work](CancellationToken token) { return work(token); }, {}, u"Late."_s, clock));
    clock.advance(2);
    EXPECT_EQ(outcome(probe), u"Late."_s);
    // Brings the clock to 4 s, past the end of the operation at 3 s.
    clock.advance(2);
    // Shows that a late result really was produced; otherwise the unchanged outcome below would
    // prove nothing.
    EXPECT_TRUE(work.finished);
    EXPECT_EQ(outcome(probe), u"Late."_s);
}

TEST(Deadline, CallerCancellation)
{
    ManualClock clock;
    {
        Work work{.clock = clock, .seconds = 3};
        const CancellationToken caller;
        TaskProbe<int> probe(Deadline::run(
            10, [&work](CancellationToken token) { return work(token); }, caller, u"Late."_s, clock));
        clock.advance(1);
        // The clock does not move after this, so the race has to end through the cancellation and
        // not through a limit.
        caller.cancel();
        EXPECT_EQ(outcome(probe), u"CancellationError"_s);
        EXPECT_TRUE(work.cancelled);
        EXPECT_EQ(clock.pendingSleeps(), 0);
    }
    {
        // The same for ResponseDeadline. At 1 s no limit is due yet, although the operation has
        // reported no text.
        Work work{.clock = clock, .seconds = 3};
        const CancellationToken caller;
        TaskProbe<int> probe(ResponseDeadline::run(
            [&work](std::shared_ptr<ResponseProgress>, CancellationToken token) { return work(token); },
            caller, {}, clock));
        clock.advance(1);
        caller.cancel();
        EXPECT_EQ(outcome(probe), u"CancellationError"_s);
        EXPECT_TRUE(work.cancelled);
        EXPECT_EQ(clock.pendingSleeps(), 0);
    }
    {
        // Cancelled before the call: the operation never starts.
        const CancellationToken caller;
        // Has to come before the race is built, since this part is about a token that arrives
        // already cancelled.
        caller.cancel();
        bool started = false;
        TaskProbe<int> probe(Deadline::run(
            10,
            [&started](CancellationToken) -> QCoro::Task<int> {
                started = true;
                co_return 1;
            },
            caller, u"Late."_s, clock));
        EXPECT_EQ(outcome(probe), u"CancellationError"_s);
        EXPECT_FALSE(started);
    }
}

namespace {

// An answer attempt that brings text at the given uptime offsets and finishes at
// `completes` (never when absent).
struct Attempt
{
    ManualClock& clock;
    QList<double> textAt;
    std::optional<double> completes;
    std::shared_ptr<ResponseProgress> progress;

    QCoro::Task<int> operator()(std::shared_ptr<ResponseProgress> given, CancellationToken token)
    {
        // Kept so that the test can look at the progress object after the race is over.
        progress = given;
        double now = 0;
        for (const double at : textAt) {
            // The offsets count from the start but a sleep counts from now, so the difference is
            // taken: {1, 2} sleeps 1 s twice.
            co_await clock.sleep(at - now, token);
            now = at;
            given->textReceived();
        }
        // Without a completion time the sleep is far longer than any limit here, so only a
        // cancellation ends it.
        co_await clock.sleep(completes.value_or(1e6) - now, token);
        co_return 7;
    }
};

} // namespace

TEST(ResponseDeadline, Limits)
{
    QList<double> everySecond;
    for (int second = 1; second <= 29; ++second)
        everySecond.append(second);
    QList<double> everySecondOn;
    for (int second = 1; second <= 40; ++second)
        everySecondOn.append(second);
    struct Case
    {
        const char* name;
        QList<double> textAt;
        std::optional<double> completes;
        double endsBy; // the outcome is known by then
        QString outcome;
    };
    // Two limits show here: 3 s without text, counted from the start or from the latest text, and
    // 30 s in all. Text at 1 and 2 s followed by silence is cut at 5 s, and the extra 0.05 s
    // leaves time for the expiry to be noticed. Text every second holds off the first limit but
    // not the second, so the last case ends at 30 s.
    const Case cases[] = {
        {"no text for 3 s", {}, std::nullopt, 3.05, tooSlow},
        {"first text just in time, then completion", {2.9}, 4, 4, u"7"_s},
        {"text every second for 29 s, then completion", everySecond, 29.5, 29.5, u"7"_s},
        {"text that stops for 3 s", {1, 2}, std::nullopt, 5.05, tooSlow},
        {"text every second but no completion", everySecondOn, std::nullopt, 30.05, tooSlow},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // New for each case, so the offsets and limits start from the same zero.
        ManualClock clock;
        Attempt attempt{.clock = clock, .textAt = c.textAt, .completes = c.completes};
        TaskProbe<int> probe(ResponseDeadline::run(
            [&attempt](std::shared_ptr<ResponseProgress> progress, CancellationToken token) {
                return attempt(std::move(progress), token);
            },
            {}, {}, clock));
        // Never before the limit...
        clock.advance(c.endsBy - 0.1);
        // For the first case this is at 2.95 s, shortly before its limit of 3 s.
        EXPECT_EQ(outcome(probe), u"running"_s);
        // ...and within one beat after it.
        clock.advance(0.1);
        EXPECT_EQ(outcome(probe), c.outcome);
        EXPECT_EQ(clock.pendingSleeps(), 0);

        // Fatal because the next line uses the pointer, which is null if the operation was never
        // started.
        ASSERT_TRUE(attempt.progress);
        EXPECT_FALSE(attempt.progress->isActive()) << "whatever the outcome";
    }
}

TEST(ResponseProgress, Expiry)
{
    ManualClock clock;
    // Time counts from the construction, with no separate call to start it.
    ResponseProgress progress(clock);
    clock.advance(2.9);
    EXPECT_FALSE(progress.expired(3, 3, 30));
    clock.advance(0.1);
    EXPECT_TRUE(progress.expired(3, 3, 30)) << "the limits are inclusive";
    progress.textReceived();
    clock.advance(2.9);
    // It is now 5.9 s since the start and 2.9 s since the text. The first limit of 3 s no longer
    // applies once text has come. The second measures the silence and the third the whole time, so
    // lowering them to 2.8 or 5.8 makes the next two checks expire.
    EXPECT_FALSE(progress.expired(3, 3, 30));
    EXPECT_TRUE(progress.expired(3, 2.8, 30));
    EXPECT_TRUE(progress.expired(3, 3, 5.8));
    // A wall clock set back changes nothing.
    clock.setNow(clock.now().addDays(-1));
    EXPECT_FALSE(progress.expired(3, 3, 30));

    // Once stopped, text no longer counts.
    progress.stop();
    EXPECT_FALSE(progress.isActive());
    clock.advance(0.1);
    progress.textReceived();
    // The silence has reached 3 s. Had the text after stop() counted, it would be 0 again and
    // nothing would have expired.
    EXPECT_TRUE(progress.expired(3, 3, 30));
}
