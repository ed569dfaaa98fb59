#include "session/studio.h"

#include "connections/deadline.h"
#include "model/background_threads.h"
#include "session/detached_work.h"

#include <QThread>

#include <algorithm>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

const QString incomingAudio = u"Incoming audio"_s;
const QString soundDetected = u"Sound detected"_s;

// Levels at or below this are the noise floor of a silent output.
constexpr double soundThreshold = 0.02;

// The text-recognition self-test runs here, at low priority, away from the main thread.
QThreadPool& selfTestThreads()
{
    static QThreadPool& pool = BackgroundThreads::make(QThread::idealThreadCount(), QThread::LowPriority);
    return pool;
}

// A token cancelled when owner is destroyed, so that a wait of one of its tasks ends
// with it instead of running on. The link is dropped when the returned handle ends.
struct OwnerLifetime
{
    CancellationToken token;
    QMetaObject::Connection link;

    explicit OwnerLifetime(QObject* owner)
        : link(QObject::connect(owner, &QObject::destroyed, [token = token] { token.cancel(); }))
    {
    }
    OwnerLifetime(const OwnerLifetime&) = delete;
    OwnerLifetime& operator=(const OwnerLifetime&) = delete;
    ~OwnerLifetime() { QObject::disconnect(link); }
};

bool isHealthy(const QHash<QUuid, APIHealth>& health, const QUuid& id)
{
    const auto found = health.constFind(id);
    return found != health.cend() && found->state == "Healthy"_L1;
}

ReadinessItem audioRow(const QString& result)
{
    return {.title = incomingAudio, .detail = result, .ready = result.startsWith(soundDetected)};
}

// What the audio test's own capture reports besides its level; the test and the
// capture's callbacks share it on the main thread.
struct OwnCaptureReport
{
    bool speechHeard = false;
    std::optional<QString> failure; // the latest message wins
};

} // namespace

int Studio::readyConnectionCount() const
{
    const QHash<QUuid, APIHealth>& health = m_pool->health();
    const QList<APIAccount> chain = m_pool->chain(true, m_clock.now());
    return int(std::ranges::count_if(
        chain, [&health](const APIAccount& account) { return isHealthy(health, account.id); }));
}

QCoro::Task<void> Studio::refreshModels()
{
    if (checking)
        co_return;
    const Guard alive = guard();
    checking = true;
    // A copy: the list may change while the tests run.
    const QList<APIAccount> accounts = m_pool->accounts();
    for (const APIAccount& account : accounts) {
        if (!m_pool->hasKey(account.id))
            continue;
        // One at a time: each test ends before the next begins.
        QCoro::Task<void> testing = m_pool->test(account.id);
        co_await testing;
        if (!alive)
            co_return;
    }
    checking = false;
}

QCoro::Task<void> Studio::runReadiness()
{
    if (checkingReadiness || busy)
        co_return;
    const Guard alive = guard();
    const OwnerLifetime lifetime(this);
    checkingReadiness = true;

    // Read only: neither question asks the user anything.
    const CapturePermissions* permissions = m_services.permissions.get();
    const bool screenAllowed = permissions && permissions->screenCaptureAllowed();
    const bool speechAuthorized = permissions && permissions->speechRecognitionAuthorized();
    // Not trimmed: a CV of white space alone still counts as loaded.
    const bool hasCV = !cv->isEmpty();
    readiness = QList<ReadinessItem>{
        {
            .title = u"Screen & system audio permission"_s,
            .detail = screenAllowed ? u"Permission reported as enabled"_s
                                    : u"Enable Mivo in the desktop’s privacy settings, then reopen it"_s,
            .ready = screenAllowed,
        },
        {
            .title = u"Speech Recognition"_s,
            .detail = speechAuthorized ? u"Authorized"_s
                                       : u"Use Start listening or Test audio to request permission"_s,
            .ready = speechAuthorized,
        },
        {
            .title = u"Personal preparation"_s,
            .detail = hasCV ? u"CV loaded · check that it is current"_s
                            : u"No CV loaded · general questions still work"_s,
            .ready = hasCV,
        },
    };

    QCoro::Task<void> refreshing = refreshModels();
    co_await refreshing;
    if (!alive)
        co_return;

    // Ready looks at every configured connection, whatever its key or cool-down; the
    // detail says whether an answer could be sent now under the fallback setting.
    const QHash<QUuid, APIHealth>& health = m_pool->health();
    const bool someHealthy = std::ranges::any_of(m_pool->accounts().value(),
        [&health](const APIAccount& account) { return account.enabled && isHealthy(health, account.id); });
    const bool canAnswer = !m_pool->chain(fallback, m_clock.now()).isEmpty();
    readiness.modify([&](QList<ReadinessItem>& rows) {
        rows.append({
            .title = u"API connections"_s,
            .detail = canAnswer ? u"Connection checks completed · no CV sent"_s
                                : u"No connection ready · check Connection"_s,
            .ready = someHealthy,
        });
    });

    // The limit ends the wait, not the recognition: a late result is dropped.
    ReadinessItem textReader{.title = u"Screen text reader"_s};
    try {
        const ScreenTextReader reader = m_services.textReader;
        QCoro::Task<bool> selfTest = Deadline::run(
            30,
            [reader](CancellationToken) {
                return detached(selfTestThreads(), [reader] { return reader.check(); });
            },
            lifetime.token, u"On-device text recognition did not respond in time."_s, m_clock);
        textReader.ready = co_await selfTest;
        textReader.detail = textReader.ready
            ? u"On-device recognition passed a generated sample question"_s
            : u"Recognition could not read the sample · manual editing remains available"_s;
    } catch (...) {
        textReader.detail = friendly(std::current_exception());
    }
    if (!alive)
        co_return;

    readiness.modify([&](QList<ReadinessItem>& rows) { rows << textReader << audioRow(audioTestResult); });
    checkingReadiness = false;
}

void Studio::noteAudioLevel(double level)
{
    audioLevel = level;
    raisePeakAudio(level);
}

void Studio::raisePeakAudio(double level)
{
    if (checkingAudio && level > peakAudio)
        peakAudio = level;
}

QCoro::Task<void> Studio::testAudio()
{
    if (checkingAudio || starting || paused)
        co_return;
    const Guard alive = guard();
    const OwnerLifetime lifetime(this);
    checkingAudio = true;
    peakAudio = 0;
    audioTestResult = u"Testing for six seconds · play speech on this computer"_s;
    const bool wasListening = listening;

    // While listening, the running capture's level handler feeds the peak. Otherwise the
    // test listens through a capture of its own, which the listening logic never sees.
    std::shared_ptr<AudioCapture> own;
    const auto report = std::make_shared<OwnCaptureReport>();
    if (!wasListening) {
        own = audioFactory()();
        own->onLevel = [this, alive](double level) {
            if (!alive || !checkingAudio)
                return;
            raisePeakAudio(level);
            audioLevel = level;
        };
        own->onText = [report](const QString&, bool) { report->speechHeard = true; };
        own->onError = [report](const QString& message) { report->failure = message; };

        std::exception_ptr startFailure;
        try {
            // A fixed limit of its own: the listening start-up limit is not used here.
            QCoro::Task<void> startup = Deadline::run(
                20, [own](CancellationToken) { return own->start(); }, lifetime.token,
                u"Audio test setup timed out. Check Linux permissions."_s, m_clock);
            co_await startup;
        } catch (...) {
            startFailure = std::current_exception();
        }
        if (startFailure) {
            QCoro::Task<void> stopping = own->stop();
            co_await stopping;
            if (!alive)
                co_return;
            checkingAudio = false;
            audioLevel = 0;
            // The checklist keeps its last row: this test measured nothing.
            audioTestResult = u"Audio test unavailable: "_s + friendly(startFailure);
            co_return;
        }
    }

    try {
        QCoro::Task<void> listeningTime = m_clock.sleep(6, lifetime.token);
        co_await listeningTime;
    } catch (const CancellationError&) {
        // Ended early: decide on what arrived so far.
    }
    if (own) {
        QCoro::Task<void> stopping = own->stop();
        co_await stopping;
    }
    if (!alive)
        co_return;

    // While listening only the level counts: the running capture's text is not the test's.
    if (report->failure)
        audioTestResult = u"Audio test unavailable: "_s + *report->failure;
    else if (peakAudio > soundThreshold || report->speechHeard)
        audioTestResult = u"Sound detected · system audio reaches Karvo"_s;
    else
        audioTestResult = u"No sound detected · play speech, check the output device, and retry"_s;
    checkingAudio = false;
    // A running listening session keeps its meter.
    if (!wasListening)
        audioLevel = 0;

    const QList<ReadinessItem>& rows = readiness;
    const auto row = std::ranges::find(rows, incomingAudio, &ReadinessItem::title);
    if (row != rows.cend()) {
        const qsizetype index = row - rows.cbegin();
        readiness.modify([&](QList<ReadinessItem>& items) { items[index] = audioRow(audioTestResult); });
    }
}
