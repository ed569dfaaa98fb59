/*
 * Drives a Studio on scripted services and a hand-moved clock, and checks the readiness checklist,
 * the refresh of connections and the six-second audio test through the state they publish. A test
 * builds a Fixture, sets switches on the rig or queues provider replies, starts a task, then
 * awaits it or holds it in a TaskProbe to look at it half way. Switches and replies must be in
 * place before the task starts, because it runs on at once up to its first wait. The two features
 * meet in audioTestResult: the checklist copies it into its last row, and a later finished audio
 * test rewrites that row.
 */
#include "session/studio.h"

#include "support/async_test.h"
#include "support/pool_rig.h"
#include "support/qt_printers.h"
#include "support/studio_rig.h"

#include <gtest/gtest.h>

#include <QJsonArray>

#include <algorithm>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

// GoogleTest finds this overload by argument-dependent lookup, so a failed comparison prints the
// row's title, detail and state. It stays outside the unnamed namespace below, where that lookup
// would not reach it.
static void PrintTo(const ReadinessItem& item, std::ostream* out)
{
    *out << '{' << item.title.toStdString() << " | " << item.detail.toStdString() << " | "
         << (item.ready ? "ready" : "not ready") << '}';
}

namespace {

// The tests compare these texts whole, so a change of wording in Studio has to be repeated here.
// This one is also the result line before any audio test has run.
const QString notTested = u"Not tested · play speech from another app, then test"_s;
const QString testingSixSeconds = u"Testing for six seconds · play speech on this computer"_s;
const QString soundDetected = u"Sound detected · system audio reaches Karvo"_s;
const QString noSound = u"No sound detected · play speech, check the output device, and retry"_s;
// This detail and checksCompleted are chosen separately from the row's ready flag: the tests below
// meet noConnection with ready true and checksCompleted with ready false.
const QString noConnection = u"No connection ready · check Connection"_s;
const QString checksCompleted = u"Connection checks completed · no CV sent"_s;
// What the recogniser must return for the screen text row to pass; a part of it, such as "What is
// working", is not enough.
const QString sampleQuestion = u"What is working capital?"_s;

// The checklist must never reach the keyring: every keyring call fails the test.
SavedKeysStore untouchableKeyring()
{
    // ADD_FAILURE marks the test as failed but does not leave the handler, so the two readers
    // still have to return something; nullopt lets the run go on to its end.
    return SavedKeysStore{
        .read = []() -> std::optional<SavedKeyMap> {
            ADD_FAILURE() << "the keyring was read";
            return std::nullopt;
        },
        .write = [](const SavedKeyMap&) { ADD_FAILURE() << "the keyring was written"; },
        .readLegacy = [](const QUuid&) -> std::optional<QString> {
            ADD_FAILURE() << "an older keyring item was read";
            return std::nullopt;
        },
        .deleteLegacy = [](const QUuid&) { ADD_FAILURE() << "an older keyring item was deleted"; },
    };
}

// The smallest reply the connection test accepts: one choice whose message has some content. It
// turns the tested connection Healthy.
QJsonObject okReply()
{
    return QJsonObject{
        {u"choices"_s, QJsonArray{QJsonObject{{u"message"_s, QJsonObject{{u"content"_s, u"OK"_s}}}}}}};
}

// A reply the connection test counts as broken: the connection cools down for 30 s.
QJsonObject emptyReply()
{
    return QJsonObject{{u"choices"_s, QJsonArray{}}};
}

// The order of the members matters: they are destroyed in reverse, so the studio goes first, while
// the services and the clock it was built on still exist.
struct Fixture
{
    StudioRig rig;
    std::unique_ptr<Studio> studio;

    explicit Fixture(bool persist = false)
    {
        rig.services.recognizer->reading = {sampleQuestion};
        make(persist);
    }

    // Can be called again to replace the studio, as a restart on the same rig would. The new
    // studio is built before the assignment destroys the old one, so both exist for a moment.
    void make(bool persist)
    {
        Studio::Options options = rig.options(persist);
        options.keyStore = untouchableKeyring();
        studio = std::make_unique<Studio>(std::move(options));
    }

    // Builds the key from the model name, so two connections with different models also have
    // different keys. It relies on add() appending to the list. The result is a copy taken at that
    // moment; later state is looked up by its id.
    APIAccount connect(const QString& model)
    {
        studio->pool().add(APIProvider::groq, u"gsk_"_s + model, model, false);
        return studio->pool().accounts()->constLast();
    }

    QString healthState(const APIAccount& account) const
    {
        return studio->pool().health()->value(account.id).state;
    }

    // For runs that end without the clock being moved. A test that has to look at a run half way
    // holds the task in a TaskProbe instead.
    void runReadiness() { awaitTask(studio->runReadiness()); }

    // Finds a row by title, whatever its position, and returns a copy. A missing title fails the
    // test and gives an empty item, so the caller's own comparison can still run.
    ReadinessItem row(const QString& title) const
    {
        const QList<ReadinessItem>& rows = studio->readiness;
        const auto found = std::ranges::find(rows, title, &ReadinessItem::title);
        if (found == rows.cend()) {
            ADD_FAILURE() << "no row " << title.toStdString();
            return {};
        }
        return *found;
    }

    // Runs an audio test on the test's own capture, which reports the given levels and
    // texts at once; ends after the six seconds.
    std::shared_ptr<ScriptedAudioCapture> testAudio(
        const QList<double>& levels, const QStringList& texts = {}, const std::optional<QString>& error = {})
    {
        // Counted beforehand because one fixture may run several audio tests; the new capture is
        // then the last in the list.
        const qsizetype made = rig.services.captures.size();
        TaskProbe<void> probe(studio->testAudio());
        EXPECT_EQ(rig.services.captures.size(), made + 1);
        // EXPECT_EQ does not stop the function, and ASSERT_EQ cannot be used in one that returns a
        // value. Without this exit an earlier test's capture would be taken for the new one.
        if (rig.services.captures.size() == made)
            return nullptr;
        const std::shared_ptr<ScriptedAudioCapture> capture = rig.services.captures.constLast();
        for (double level : levels)
            capture->level(level);
        for (const QString& text : texts)
            capture->hear(text);
        // The error comes last, after the levels and texts, so a case can show that it outweighs
        // sound already noted.
        if (error)
            capture->fail(*error);
        // Moves the test clock, not real time: the six-second wait ends here and the task has to
        // be finished as soon as the call returns.
        rig.clock.advance(6);
        EXPECT_TRUE(probe.done());
        return capture;
    }
};

} // namespace

TEST(StudioReadiness, EveryRowReadyAfterAHealthyConnectionAndHeardAudio)
{
    Fixture f;
    f.studio->cv = u"Ten years of treasury work."_s;
    const APIAccount account = f.connect(u"llama"_s);
    f.rig.provider.enqueue(FakeReply::json(okReply()));

    // An audio test before any checklist keeps its result in the line only.
    f.testAudio({0.5});
    EXPECT_TRUE(f.studio->readiness->isEmpty());
    EXPECT_EQ(f.studio->audioTestResult.value(), soundDetected);

    // Subscribing reports the current value at once, which gives the leading 0. Then come the two
    // permission rows with the CV row (3), the connections row (4), and the text reader and audio
    // rows together (6).
    QList<qsizetype> sizes;
    const Subscription watching = f.studio->readiness.subscribe(
        [&sizes](const QList<ReadinessItem>& rows) { sizes.append(rows.size()); });
    f.runReadiness();

    EXPECT_EQ(f.studio->readiness.value(),
        (QList<ReadinessItem>{
            {u"Screen & system audio permission"_s, u"Permission reported as enabled"_s, true},
            {u"Speech Recognition"_s, u"Authorized"_s, true},
            {u"Personal preparation"_s, u"CV loaded · check that it is current"_s, true},
            {u"API connections"_s, checksCompleted, true},
            {u"Screen text reader"_s, u"On-device recognition passed a generated sample question"_s, true},
            {u"Incoming audio"_s, soundDetected, true},
        }));
    EXPECT_EQ(sizes, (QList<qsizetype>{0, 3, 4, 6})) << "three visible steps after the empty list";
    EXPECT_FALSE(f.studio->checkingReadiness.value());
    EXPECT_FALSE(f.studio->checking.value());
    EXPECT_EQ(f.rig.provider.requests().size(), 1);
    EXPECT_EQ(f.healthState(account), u"Healthy"_s);
    EXPECT_EQ(f.studio->readyConnectionCount(), 1);
    // One query for each of the two permissions, so a single run makes 2.
    EXPECT_EQ(f.rig.services.permissions->queries, 2);
    EXPECT_EQ(f.rig.services.recognizer->calls(), 1);
}

TEST(StudioReadiness, NothingPreparedGivesSixRowsWithTheirNotReadyTexts)
{
    Fixture f;
    f.rig.services.permissions->screen = false;
    f.rig.services.permissions->speech = false;
    // The sample question cut short: the recogniser answers without an error, but the text does
    // not match, which gives the "could not read the sample" detail.
    f.rig.services.recognizer->reading = {u"What is working"_s};

    f.runReadiness();

    EXPECT_EQ(f.studio->readiness.value(),
        (QList<ReadinessItem>{
            {u"Screen & system audio permission"_s,
                u"Enable Mivo in the desktop’s privacy settings, then reopen it"_s, false},
            {u"Speech Recognition"_s, u"Use Start listening or Test audio to request permission"_s, false},
            {u"Personal preparation"_s, u"No CV loaded · general questions still work"_s, false},
            {u"API connections"_s, noConnection, false},
            {u"Screen text reader"_s,
                u"Recognition could not read the sample · manual editing remains available"_s, false},
            {u"Incoming audio"_s, notTested, false},
        }));
    EXPECT_TRUE(f.rig.provider.requests().isEmpty());
    EXPECT_TRUE(f.rig.services.captures.isEmpty()) << "the checklist does not run the audio test";
    EXPECT_EQ(f.studio->readyConnectionCount(), 0);
}

TEST(StudioReadiness, EachPermissionAndTheCVDecideTheirOwnRow)
{
    struct Case
    {
        bool screen;
        bool speech;
        QString cv;
    };
    // The two permissions are always opposite, so rows that read each other's switch would be
    // noticed. The first case expects ready, not ready, ready; the second not ready, ready, not
    // ready.
    for (const Case& c : {Case{true, false, u"   "_s}, Case{false, true, u""_s}}) {
        Fixture f;
        f.rig.services.permissions->screen = c.screen;
        f.rig.services.permissions->speech = c.speech;
        f.studio->cv = c.cv;
        f.runReadiness();
        EXPECT_EQ(f.row(u"Screen & system audio permission"_s).ready, c.screen);
        EXPECT_EQ(f.row(u"Speech Recognition"_s).ready, c.speech);
        // White space alone still counts as a loaded CV.
        EXPECT_EQ(f.row(u"Personal preparation"_s).ready, !c.cv.isEmpty()) << c.cv.toStdString();
    }
}

TEST(StudioReadiness, TheTextReaderRowShowsWhyTheSelfTestFailed)
{
    Fixture f;
    // Here the recogniser reports an error instead of a wrong text, and the row shows that error's
    // message as its detail.
    f.rig.services.recognizer->fails = true;
    f.runReadiness();
    EXPECT_EQ(f.row(u"Screen text reader"_s),
        (ReadinessItem{u"Screen text reader"_s,
            u"On-device text recognition is unavailable. Type the question from the preview or try again."_s,
            false}));
}

TEST(StudioReadiness, ASelfTestThatDoesNotAnswerInThirtySecondsIsGivenUp)
{
    Fixture f;
    f.rig.services.recognizer->hold();
    TaskProbe<void> probe(f.studio->runReadiness());
    // The one pending sleep is the self test's time limit. The clock may move only once it is
    // registered, otherwise the 30 seconds would pass before the limit began to count.
    ASSERT_TRUE(waitUntil([&] { return f.rig.clock.pendingSleeps() == 1; }));
    // The first four rows are already visible while the text reader, the fifth, is being waited
    // for.
    EXPECT_EQ(f.studio->readiness->size(), 4);

    f.rig.clock.advance(30);
    EXPECT_TRUE(probe.done()) << "the run does not wait for the recogniser";
    EXPECT_EQ(f.row(u"Screen text reader"_s),
        (ReadinessItem{
            u"Screen text reader"_s, u"On-device text recognition did not respond in time."_s, false}));
    EXPECT_EQ(f.studio->readiness->size(), 6);
    EXPECT_FALSE(f.studio->checkingReadiness.value());
    // Lets the recognition that is still held come to its end before the fixture goes away.
    f.rig.services.recognizer->release();
}

TEST(StudioReadiness, ADisabledConnectionIsTestedButDoesNotMakeTheRowReady)
{
    Fixture f;
    const APIAccount account = f.connect(u"llama"_s);
    // A new connection starts enabled, so one toggle disables it. It is still sent a request and
    // becomes Healthy, but neither the detail nor the ready flag takes it into account.
    f.studio->pool().toggle(account.id);
    f.rig.provider.enqueue(FakeReply::json(okReply()));

    f.runReadiness();

    EXPECT_EQ(f.rig.provider.requests().size(), 1);
    EXPECT_EQ(f.healthState(account), u"Healthy"_s);
    EXPECT_EQ(f.row(u"API connections"_s), (ReadinessItem{u"API connections"_s, noConnection, false}));
    EXPECT_EQ(f.studio->readyConnectionCount(), 0);
}

TEST(StudioReadiness, WithoutFallbackACoolingFirstConnectionLeavesNoConnectionReady)
{
    for (const bool fallback : {false, true}) {
        SCOPED_TRACE(fallback ? "fallback" : "no fallback");
        Fixture f;
        f.studio->fallback = fallback;
        const APIAccount first = f.connect(u"first"_s);
        const APIAccount second = f.connect(u"second"_s);
        // Replies are handed out in the order they are queued and connections are tested in list
        // order, so the empty reply goes to the first connection.
        f.rig.provider.enqueue(FakeReply::json(emptyReply()));
        f.rig.provider.enqueue(FakeReply::json(okReply()));

        f.runReadiness();

        EXPECT_NE(f.healthState(first), u"Healthy"_s);
        EXPECT_EQ(f.healthState(second), u"Healthy"_s);
        // Ready looks at every enabled connection; the detail at the chain an answer would use.
        EXPECT_EQ(f.row(u"API connections"_s),
            (ReadinessItem{u"API connections"_s, fallback ? checksCompleted : noConnection, true}));
        EXPECT_EQ(f.studio->readyConnectionCount(), 1) << "counted over the full chain";
    }
}

TEST(StudioReadiness, AConnectionInTheChainThatIsNotHealthyCompletesTheChecksWithoutBeingReady)
{
    Fixture f;
    const APIAccount account = f.connect(u"llama"_s);
    // The delay keeps this reply outstanding until the checklist is over: the ready count is still
    // 0 after the run and becomes 1 once pageTest has been waited for. One queued reply is enough,
    // since the checklist sends no second request.
    f.rig.provider.enqueue(FakeReply::json(okReply()).withHeadDelay(300ms));
    // A test of the connections page is still running: the checklist's own test of it
    // returns at once and the row sees the health recorded so far.
    TaskProbe<void> pageTest(f.studio->pool().test(account.id));

    f.runReadiness();

    EXPECT_EQ(f.row(u"API connections"_s), (ReadinessItem{u"API connections"_s, checksCompleted, false}));
    EXPECT_EQ(f.studio->readyConnectionCount(), 0);
    pageTest.wait();
    EXPECT_EQ(f.rig.provider.requests().size(), 1);
    EXPECT_EQ(f.studio->readyConnectionCount(), 1);
}

TEST(StudioReadiness, RememberedConnectionsWithoutKeysAreNotTestedAndTheKeyringStaysShut)
{
    Fixture f;
    const APIAccount remembered{.provider = APIProvider::groq, .model = u"llama"_s};
    // The list is read when a studio is built, so it has to be stored before make(true) replaces
    // the one from the constructor, which was built without persistence.
    f.rig.preferences.setData(u"mivo.connections"_s, PoolRig::storedList({remembered}));
    f.make(true);
    // Shows that the remembered connection was really loaded; with an empty list the check for no
    // requests would pass for the wrong reason.
    ASSERT_EQ(f.studio->pool().accounts()->size(), 1);

    f.runReadiness();

    EXPECT_TRUE(f.rig.provider.requests().isEmpty());
    EXPECT_EQ(f.row(u"API connections"_s), (ReadinessItem{u"API connections"_s, noConnection, false}));
}

TEST(StudioReadiness, RefreshModelsTestsEveryConnectionWithAKeyInOrderOneAtATime)
{
    Fixture f;
    const APIAccount first = f.connect(u"first"_s);
    const APIAccount second = f.connect(u"second"_s);
    // The delay holds the first test open. If the second started meanwhile, the set of running
    // tests would grow to two ids and mostAtOnce would end as 2.
    f.rig.provider.enqueue(FakeReply::json(okReply()).withHeadDelay(100ms));
    f.rig.provider.enqueue(FakeReply::json(okReply()));
    qsizetype mostAtOnce = 0;
    const Subscription watching = f.studio->pool().testing().subscribe(
        [&mostAtOnce](const QSet<QUuid>& testing) { mostAtOnce = std::max(mostAtOnce, testing.size()); });

    TaskProbe<void> probe(f.studio->refreshModels());
    // The flag is set before the task first waits, which is what lets the second call below see it
    // and return.
    EXPECT_TRUE(f.studio->checking.value());
    TaskProbe<void> secondCall(f.studio->refreshModels());
    EXPECT_TRUE(secondCall.done()) << "a second refresh returns at once";
    probe.wait();

    EXPECT_FALSE(f.studio->checking.value());
    EXPECT_EQ(mostAtOnce, 1);
    ASSERT_EQ(f.rig.provider.requests().size(), 2);
    // The quotes are part of the search, so the model has to appear as a complete JSON string in
    // the request body.
    EXPECT_TRUE(f.rig.provider.requests()[0].body.contains("\"first\""));
    EXPECT_TRUE(f.rig.provider.requests()[1].body.contains("\"second\""));
    EXPECT_EQ(f.healthState(first), u"Healthy"_s);
    EXPECT_EQ(f.healthState(second), u"Healthy"_s);
}

TEST(StudioReadiness, ARunIsRefusedWhileAnAnswerRunsOrAnotherRunIsUnderWay)
{
    {
        Fixture f;
        f.studio->busy = true;
        f.runReadiness();
        EXPECT_TRUE(f.studio->readiness->isEmpty());
        // The refusal comes before the first step: not even the permissions are asked for.
        EXPECT_EQ(f.rig.services.permissions->queries, 0);
    }
    {
        Fixture f;
        f.rig.services.recognizer->hold();
        TaskProbe<void> first(f.studio->runReadiness());
        // Waits until the first run has reached the text reader's time limit, so the second call
        // surely falls in the middle of it.
        ASSERT_TRUE(waitUntil([&] { return f.rig.clock.pendingSleeps() == 1; }));
        TaskProbe<void> second(f.studio->runReadiness());
        EXPECT_TRUE(second.done());
        // Two queries are one round of both permissions; a second run that got through would have
        // made it 4.
        EXPECT_EQ(f.rig.services.permissions->queries, 2) << "asked once, by the first run";
        f.rig.services.recognizer->release();
        first.wait();
        EXPECT_EQ(f.studio->readiness->size(), 6);
    }
}

TEST(StudioAudioTest, APeakAboveTwoHundredthsOrHeardSpeechIsSound)
{
    struct Case
    {
        const char* name;
        QList<double> levels;
        QStringList texts;
        std::optional<QString> error;
        QString result;
    };
    // The limit is strict and applies to the peak, not the last level: 0.01, 0.02, 0.0 peaks at
    // 0.02 and is silence, while 0.021 followed by 0.0 is sound. Heard text is enough without a
    // level, and an error wins over both.
    const QList<Case> cases{
        {"silence", {}, {}, {}, noSound},
        {"a peak of exactly 0.02", {0.01, 0.02, 0.0}, {}, {}, noSound},
        {"a peak of 0.021", {0.021, 0.0}, {}, {}, soundDetected},
        {"speech heard without a level", {}, {u"hello"_s}, {}, soundDetected},
        {"an error after loud sound", {0.9}, {u"hello"_s}, u"System audio stopped."_s,
            u"Audio test unavailable: System audio stopped."_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        const std::shared_ptr<ScriptedAudioCapture> capture = f.testAudio(c.levels, c.texts, c.error);
        ASSERT_TRUE(capture);
        EXPECT_EQ(f.studio->audioTestResult.value(), c.result);
        // Exactly one stop in each case, also after the capture has reported an error.
        EXPECT_EQ(capture->stops, 1);
        EXPECT_FALSE(f.studio->checkingAudio.value());
        EXPECT_EQ(f.studio->audioLevel.value(), 0.0);
    }
}

TEST(StudioAudioTest, ListensSixSecondsOnItsOwnCaptureThenStopsIt)
{
    Fixture f;
    TaskProbe<void> probe(f.studio->testAudio());
    EXPECT_TRUE(f.studio->checkingAudio.value());
    EXPECT_EQ(f.studio->audioTestResult.value(), testingSixSeconds);
    ASSERT_EQ(f.rig.services.captures.size(), 1);
    const std::shared_ptr<ScriptedAudioCapture> capture = f.rig.services.captures[0];
    EXPECT_EQ(capture->starts, 1);
    EXPECT_FALSE(capture->onStatus) << "the test leaves the status line alone";
    EXPECT_EQ(f.studio->capture, nullptr) << "the listening logic never sees the test's capture";

    // The meter follows the latest level while the peak keeps the largest: after 0.4 and 0.1 they
    // stand at 0.1 and 0.4.
    capture->level(0.4);
    capture->level(0.1);
    EXPECT_EQ(f.studio->audioLevel.value(), 0.1);
    EXPECT_EQ(f.studio->peakAudio, 0.4);

    TaskProbe<void> again(f.studio->testAudio());
    EXPECT_TRUE(again.done());
    EXPECT_EQ(f.rig.services.captures.size(), 1) << "a second test does not start";

    // Checks both sides of the limit: at 5.9 seconds the test still listens, and the last 0.1 ends
    // it.
    f.rig.clock.advance(5.9);
    EXPECT_FALSE(probe.done());
    EXPECT_EQ(capture->stops, 0);
    f.rig.clock.advance(0.1);
    EXPECT_TRUE(probe.done());
    EXPECT_EQ(capture->stops, 1);
    EXPECT_EQ(f.studio->audioTestResult.value(), soundDetected);
    EXPECT_EQ(f.studio->audioLevel.value(), 0.0);
}

TEST(StudioAudioTest, RefusedWhileAudioIsStartingOrPaused)
{
    for (const bool paused : {false, true}) {
        Fixture f;
        (paused ? f.studio->paused : f.studio->starting) = true;
        // Connected after the flag above is set, so the counter sees just the changes testAudio
        // makes. A refused call must announce none and leave the result line as it was.
        int changes = 0;
        QObject::connect(f.studio.get(), &Studio::willChange, [&changes] { ++changes; });
        TaskProbe<void> probe(f.studio->testAudio());
        EXPECT_TRUE(probe.done());
        EXPECT_EQ(changes, 0) << (paused ? "paused" : "starting");
        EXPECT_TRUE(f.rig.services.captures.isEmpty());
        EXPECT_EQ(f.studio->audioTestResult.value(), notTested);
    }
}

TEST(StudioAudioTest, ACaptureThatFailsOrHangsAtStartMakesTheTestUnavailable)
{
    struct Case
    {
        const char* name;
        ScriptedAudioCapture::Script script;
        double wait;
        QString result;
    };
    // The wait is the second at which the test has to be over. A failed start is finished at the
    // first check; a hanging one is still running at 19.9 seconds and given up at 20, a limit
    // separate from the six seconds of listening.
    const QList<Case> cases{
        {"fails", {.startFailure = u"No output device was found."_s}, 0,
            u"Audio test unavailable: No output device was found."_s},
        {"hangs", {.startWaits = true}, 20,
            u"Audio test unavailable: Audio test setup timed out. Check Linux permissions."_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        // The checklist runs first so that there is an audio row to compare. The failed test
        // changes the result line but not that row.
        f.runReadiness();
        const QList<ReadinessItem> checklist = f.studio->readiness;
        f.rig.services.audioScript = c.script;

        TaskProbe<void> probe(f.studio->testAudio());
        f.rig.clock.advance(c.wait - 0.1);
        EXPECT_EQ(probe.done(), c.wait == 0);
        f.rig.clock.advance(0.1);
        ASSERT_TRUE(probe.done());

        EXPECT_EQ(f.studio->audioTestResult.value(), c.result);
        ASSERT_EQ(f.rig.services.captures.size(), 1);
        // A capture that never got going is still stopped once.
        EXPECT_EQ(f.rig.services.captures[0]->stops, 1);
        EXPECT_FALSE(f.studio->checkingAudio.value());
        EXPECT_EQ(f.studio->audioLevel.value(), 0.0);
        EXPECT_EQ(f.studio->readiness.value(), checklist) << "the row keeps its old content";
        EXPECT_EQ(f.rig.clock.pendingSleeps(), 0) << "no six-second wait after a failed start";
    }
}

TEST(StudioAudioTest, AfterAChecklistTheIncomingAudioRowIsReplacedInPlace)
{
    Fixture f;
    f.runReadiness();
    QList<ReadinessItem> expected = f.studio->readiness;
    ASSERT_EQ(expected.size(), 6);

    f.testAudio({0.3});
    expected[5] = {u"Incoming audio"_s, soundDetected, true};
    EXPECT_EQ(f.studio->readiness.value(), expected);

    // The peak of 0.3 from the test before must not carry over: without new levels this one finds
    // no sound and turns the row back to not ready.
    f.testAudio({});
    expected[5] = {u"Incoming audio"_s, noSound, false};
    EXPECT_EQ(f.studio->readiness.value(), expected);
}

TEST(StudioAudioTest, WhileListeningOnlyTheRunningCapturesLevelCounts)
{
    for (const double level : {0.02, 0.5}) {
        Fixture f;
        // Set by hand together with the listening flag to act as a running session; the audio test
        // then borrows this capture's levels instead of making a capture.
        const auto listeningCapture = std::make_shared<ScriptedAudioCapture>();
        f.studio->listening = true;
        f.studio->capture = listeningCapture;
        // A loud level before the test starts. If it counted, the 0.02 case below would end as
        // sound.
        f.studio->noteAudioLevel(0.9);
        EXPECT_EQ(f.studio->peakAudio, 0.0) << "no peak is kept outside a test";

        TaskProbe<void> probe(f.studio->testAudio());
        EXPECT_TRUE(f.rig.services.captures.isEmpty()) << "no capture of its own";
        f.studio->noteAudioLevel(level);
        // Heard text does not count here, unlike in a test on its own capture: with a level of
        // 0.02 the result is still noSound.
        listeningCapture->hear(u"a question heard meanwhile"_s);
        f.rig.clock.advance(6);

        ASSERT_TRUE(probe.done());
        EXPECT_EQ(f.studio->audioTestResult.value(), level > 0.02 ? soundDetected : noSound);
        EXPECT_EQ(f.studio->audioLevel.value(), level) << "a running session keeps its meter";
        // The capture belongs to the session, so the end of the test must not stop it.
        EXPECT_EQ(listeningCapture->stops, 0);
        EXPECT_FALSE(f.studio->checkingAudio.value());
    }
}

TEST(StudioAudioTest, ASessionEndingDuringTheTestStopsTheTestsCapture)
{
    Fixture f;
    TaskProbe<void> probe(f.studio->testAudio());
    ASSERT_EQ(f.rig.services.captures.size(), 1);
    // This shared pointer keeps the capture alive after the studio is gone, so its stops can still
    // be read.
    const std::shared_ptr<ScriptedAudioCapture> capture = f.rig.services.captures[0];

    // Destroying the studio in the middle of the wait has to finish the task, stop the capture and
    // remove the six-second sleep from the clock. After this the studio pointer is null, so the
    // checks use only the probe, the capture and the rig.
    f.studio.reset();

    EXPECT_TRUE(probe.done());
    EXPECT_EQ(capture->stops, 1);
    EXPECT_EQ(f.rig.clock.pendingSleeps(), 0);
}
