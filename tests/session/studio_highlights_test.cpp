/*
 * Exercises the highlights that Studio asks AI connections to pick from the CV, the stories and
 * the role. Replies are queued on a fake provider, generateHighlights runs as a task, and the
 * tests then read the highlights, the status line, the attempt key and each connection's health. A
 * run tries connections in turn until one gives usable quotes, within time limits measured on the
 * rig's fake clock. Other tests change the inputs, cancel the run or destroy the studio while a
 * reply is awaited; to do so they first wait until the request has reached the provider.
 */
#include "session/studio.h"

#include "model/uuid_text.h"
#include "support/async_test.h"
#include "support/qt_printers.h"
#include "support/studio_rig.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <functional>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

const QString initialStatus = u"Your CV is ready for interview answers."_s;
// Set when a run starts. It also stays after a run is cancelled or its result dropped, which is
// why those tests expect it at the end.
const QString working = u"AI is highlighting relevant experience…"_s;
const QString couldNotFinish
    = u"Your CV is ready for answers. AI highlights couldn't finish; you can retry later."_s;
const QString tooLong
    = u"Your CV is ready. Shorten the preparation below 100,000 characters to generate highlights."_s;

// Twelve lines of a CV, each long enough to be a highlight.
QStringList cvLines()
{
    // The loop gives fourteen lines, two more than the twelve highlights a set may hold, so
    // quoting them all also tests the limit.
    QStringList lines;
    for (int i = 1; i <= 14; ++i)
        lines.append(u"Led delivery project number %1 for a large client"_s.arg(i));
    return lines;
}

// A whole chat-completions reply whose content is the given text.
FakeReply completion(const QString& content, const QString& finishReason = u"stop"_s)
{
    // The finish reason is a parameter because "length" marks a reply cut off by the token limit,
    // which must be refused even if its content can be parsed.
    const QJsonObject choice{
        {u"message"_s, QJsonObject{{u"role"_s, u"assistant"_s}, {u"content"_s, content}}},
        {u"finish_reason"_s, finishReason},
    };
    return FakeReply::json(QJsonObject{{u"choices"_s, QJsonArray{choice}}});
}

// A highlights reply quoting the given CV lines.
QString highlightsOf(const QStringList& quotes)
{
    // Each quote is labelled as coming from the CV, so a reply made here is accepted only for text
    // that the CV contains.
    QJsonArray items;
    for (const QString& quote : quotes)
        items.append(
            QJsonObject{{u"source"_s, u"cv"_s}, {u"category"_s, u"Experience"_s}, {u"quote"_s, quote}});
    return QString::fromUtf8(QJsonDocument(QJsonObject{{u"highlights"_s, items}}).toJson());
}

// Starts with personal material in place but no connection, so each test decides which connections
// exist and in which order they are asked. The studio is destroyed before the rig it was made
// from.
struct Fixture
{
    StudioRig rig;
    std::unique_ptr<Studio> studio = rig.make(false);

    Fixture()
    {
        studio->cv = cvLines().join(u'\n');
        studio->stories = u"Story: I rebuilt the billing system in six weeks."_s;
        studio->role = u"Delivery lead / programme manager"_s;
    }
    ~Fixture() { studio.reset(); }

    // The model name is derived from the key, so "k1" gives "model-k1" and a test can tell from a
    // request body which connection was asked. The new account is read back from the end of the
    // list.
    APIAccount connect(APIProvider provider, const QString& key)
    {
        studio->pool().add(provider, key, u"model-"_s + key, false);
        return studio->pool().accounts()->last();
    }
    // Health is looked up by account id at the time of the call, so the copy of the account that a
    // test holds does not go stale.
    APIHealth health(const APIAccount& account) const { return studio->pool().health()->value(account.id); }
    // Counts requests to the whole fake provider, whichever connection sent them.
    qsizetype requests() const { return rig.provider.requests().size(); }
};

} // namespace

TEST(StudioHighlightsDerived, MaterialInputsAndCurrency)
{
    Fixture f;
    // A set that is current in every respect: its fingerprint is that of the present texts and
    // each quote stands in the source it names. The steps below each break one of these
    // conditions.
    const ProfileHighlights set{
        .inputID = f.studio->highlightsInputID(),
        .items = {{.id = QUuid::createUuid(),
                      .source = FactSource::cv,
                      .category = u"Experience"_s,
                      .quote = cvLines()[0]},
            {.id = QUuid::createUuid(),
                .source = FactSource::story,
                .category = u"Achievements"_s,
                .quote = u"rebuilt the billing system"_s}},
        .generatedBy = u"Groq"_s,
        .created = QDateTime::currentDateTimeUtc(),
    };
    f.studio->profileHighlights = set;
    EXPECT_TRUE(f.studio->highlightsAreCurrent());
    EXPECT_EQ(f.studio->availableHighlightCount(), 2);
    EXPECT_EQ(f.studio->highlightsInputID(),
        ProfileHighlights::fingerprint(f.studio->cv, f.studio->stories, f.studio->role));

    // A quote looked for in the other source does not count.
    ProfileHighlights swapped = set;
    // The billing quote stands only in the stories. Labelled as CV it is not found, and one such
    // quote makes the whole set out of date.
    swapped.items[1].source = FactSource::cv;
    f.studio->profileHighlights = swapped;
    EXPECT_FALSE(f.studio->highlightsAreCurrent());

    ProfileHighlights empty = set;
    empty.items.clear();
    f.studio->profileHighlights = empty;
    EXPECT_FALSE(f.studio->highlightsAreCurrent());

    // The set carries the new fingerprint, but its first quote is no longer in the CV.
    f.studio->cv = cvLines().mid(1).join(u'\n');
    // The first line is gone, and its quote does not match another by accident: "number 1 for" is
    // not part of "number 10 for". The story quote still matches, yet the available count is 0,
    // because a set that is not current offers nothing.
    ProfileHighlights edited = set;
    edited.inputID = f.studio->highlightsInputID();
    f.studio->profileHighlights = edited;
    EXPECT_FALSE(f.studio->highlightsAreCurrent());
    EXPECT_EQ(f.studio->availableHighlightCount(), 0);

    // Quotes are found as the reply's validation finds them: canonically equivalent forms
    // count as equal, so a set it accepted is current for the texts it came from.
    f.studio->cv = u"Managed the cafe\u0301 chain of twelve shops"_s;
    f.studio->profileHighlights = ProfileHighlights::decode(highlightsOf({u"Managed the caf\u00E9 chain"_s}),
        f.studio->cv, f.studio->stories, f.studio->role, u"Groq"_s);
    EXPECT_TRUE(f.studio->highlightsAreCurrent());

    // Only the job text is no personal material: nothing is due and nothing runs.
    f.connect(APIProvider::groq, u"k1"_s);
    // Whitespace alone does not count as a CV. The role is still filled in and a connection
    // exists, so only the lack of personal material can stop the run. It stops before the status
    // or the attempt key is touched.
    f.studio->cv = u" \n"_s;
    f.studio->stories = QString();
    EXPECT_FALSE(f.studio->hasPersonalMaterial());
    EXPECT_FALSE(f.studio->shouldAutoHighlight());
    awaitTask(f.studio->generateHighlights());
    EXPECT_EQ(f.requests(), 0);
    EXPECT_EQ(f.studio->highlightsStatus.value(), initialStatus);
    EXPECT_EQ(f.studio->attemptedHighlightKey, std::nullopt);
}

TEST(StudioHighlightsDerived, AttemptKeyAndAutomaticIdentity)
{
    Fixture f;
    const APIAccount account = f.connect(APIProvider::groq, u"k1"_s);
    const QString fingerprint = f.studio->highlightsInputID();
    // The key joins the input fingerprint with each connection's id, enabled flag and model. A
    // change to any of these gives a new key, so an earlier attempt no longer stands for the
    // present state.
    EXPECT_EQ(
        f.studio->highlightAttemptKey(), fingerprint + u"|"_s + uuidText(account.id) + u":true:model-k1"_s);
    // Compared as a whole list, since the order of the parts matters: the fingerprint, three
    // flags, the schedule revision and the connection.
    EXPECT_EQ(f.studio->automaticHighlightsID(),
        (QStringList{fingerprint, u"false"_s, u"false"_s, u"false"_s, u"0"_s,
            uuidText(account.id) + u":true:model-k1"_s}));
    EXPECT_TRUE(f.studio->shouldAutoHighlight());

    // An attempt with this very key has already been made, so an automatic run would only repeat
    // it.
    f.studio->attemptedHighlightKey = f.studio->highlightAttemptKey();
    EXPECT_FALSE(f.studio->shouldAutoHighlight());
    f.studio->pool().toggle(account.id);
    EXPECT_EQ(
        f.studio->highlightAttemptKey(), fingerprint + u"|"_s + uuidText(account.id) + u":false:model-k1"_s);

    f.studio->listening = true;
    f.studio->highlightScheduleRevision = 3;
    // Skips the fingerprint and compares the next four parts. Listening is the middle flag, and
    // the revision follows the flags as text.
    EXPECT_EQ(f.studio->automaticHighlightsID().mid(1, 4),
        (QStringList{u"false"_s, u"true"_s, u"false"_s, u"3"_s}));
}

TEST(StudioHighlights, ARateLimitedConnectionIsReportedAndTheNextOneGivesTwelve)
{
    Fixture f;
    const APIAccount limited = f.connect(APIProvider::groq, u"k1"_s);
    const APIAccount backup = f.connect(APIProvider::mistral, u"k2"_s);
    f.rig.provider.enqueue("/groq/chat/completions", FakeReply::json({}, 429));
    // Replies are queued by path, so each provider gets its own. The code fence around the JSON
    // must be removed before parsing, and of the fourteen quotes twelve are kept.
    f.rig.provider.enqueue(
        "/mistral/chat/completions", completion(u"```json\n"_s + highlightsOf(cvLines()) + u"```"_s));
    // Taken before the run for comparison afterwards. Health is not part of the key, so the rate
    // limit met on the way does not alter it.
    const QString attemptKey = f.studio->highlightAttemptKey();

    awaitTask(f.studio->generateHighlights());

    ASSERT_TRUE(f.studio->profileHighlights.value());
    EXPECT_EQ(f.studio->profileHighlights.value()->items.size(), 12);
    EXPECT_EQ(f.studio->profileHighlights.value()->generatedBy, u"Mistral"_s);
    EXPECT_EQ(
        f.studio->highlightsStatus.value(), u"12 AI highlights · ready to interview. Review is optional."_s);
    EXPECT_TRUE(f.studio->highlightsAreCurrent());
    EXPECT_FALSE(f.studio->preparingHighlights);
    EXPECT_EQ(f.studio->attemptedHighlightKey, attemptKey);
    EXPECT_EQ(f.studio->highlightScheduleRevision.value(), 0);
    EXPECT_EQ(f.health(limited).state, u"Quota / rate limited"_s);
    EXPECT_EQ(f.health(backup).state, u"Healthy"_s);

    // The request: not streamed, the instruction, and the three texts as one JSON object.
    ASSERT_EQ(f.requests(), 2);
    // Index 1 is the request to the second connection, the one that succeeded.
    const QJsonObject body = QJsonDocument::fromJson(f.rig.provider.requests()[1].body).object();
    EXPECT_EQ(body[u"model"_s].toString(), u"model-k2"_s);
    // Compared with a JSON false, since toBool() would also give false if the key were absent.
    EXPECT_EQ(body[u"stream"_s], QJsonValue(false));
    EXPECT_EQ(body[u"max_tokens"_s].toInt(), 2048);
    const QJsonArray messages = body[u"messages"_s].toArray();
    ASSERT_EQ(messages.size(), 2);
    EXPECT_EQ(messages[0][u"role"_s].toString(), u"system"_s);
    // Pins the instruction's length without repeating its text. Whoever edits the instruction has
    // to update this number.
    EXPECT_EQ(messages[0][u"content"_s].toString().size(), 784);
    EXPECT_TRUE(messages[0][u"content"_s].toString().startsWith(u"Select up to 12 relevant highlights"_s));
    EXPECT_EQ(messages[1][u"role"_s].toString(), u"user"_s);
    EXPECT_EQ(QJsonDocument::fromJson(messages[1][u"content"_s].toString().toUtf8()).object(),
        (QJsonObject{{u"cv"_s, f.studio->cv.value()}, {u"story"_s, f.studio->stories.value()},
            {u"target_role"_s, f.studio->role.value()}}));
}

TEST(StudioHighlights, FailedRepliesKeepThePreviousHighlights)
{
    struct Case
    {
        const char* name;
        FakeReply reply;
        QString state; // of the connection afterwards
    };
    const QString noMatch = highlightsOf({u"A quote that is nowhere in the CV"_s});
    // The state describes the connection, not the highlights. A complete reply with useless quotes
    // still leaves it "Healthy", an answer that is cut short or malformed gives "Responding", and
    // status 503 gives "Unavailable".
    const Case cases[] = {
        {"quotes found nowhere", completion(noMatch), u"Healthy"_s},
        {"cut short by the token limit", completion(highlightsOf(cvLines()), u"length"_s), u"Responding"_s},
        {"no choices", FakeReply::json(QJsonObject{{u"choices"_s, QJsonArray{}}}), u"Responding"_s},
        {"not JSON", FakeReply::text("<html>busy</html>"), u"Responding"_s},
        {"a server error", FakeReply::json({}, 503), u"Unavailable"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        const APIAccount account = f.connect(APIProvider::groq, u"k1"_s);
        // The fingerprint "older" does not match the present texts, so this set is already out of
        // date. A failed run must keep it all the same.
        const ProfileHighlights previous{.inputID = u"older"_s,
            .items = {{.id = QUuid::createUuid(), .quote = cvLines()[0]}},
            .generatedBy = u"Groq"_s,
            .created = QDateTime::currentDateTimeUtc()};
        f.studio->profileHighlights = previous;
        f.rig.provider.enqueue(c.reply);

        awaitTask(f.studio->generateHighlights());

        EXPECT_EQ(f.studio->profileHighlights.value(), previous);
        EXPECT_EQ(f.studio->highlightsStatus.value(), couldNotFinish);
        EXPECT_FALSE(f.studio->preparingHighlights);
        EXPECT_EQ(f.health(account).state, c.state);
    }
}

TEST(StudioHighlights, ANetworkFailureIsReportedAndTheNextConnectionAsked)
{
    // A port bound but not listening refuses connections, and nobody else can take it.
    const int bound = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port is left at zero, so bind lets the system choose a free one. getsockname then reads
    // it back, in network byte order, which is why ntohs is needed for the URL.
    sockaddr_in address{.sin_family = AF_INET, .sin_addr = {htonl(INADDR_LOOPBACK)}};
    socklen_t size = sizeof address;
    ASSERT_EQ(::bind(bound, reinterpret_cast<sockaddr*>(&address), size), 0);
    ASSERT_EQ(::getsockname(bound, reinterpret_cast<sockaddr*>(&address), &size), 0);
    const QString refused = u"http://127.0.0.1:%1/"_s.arg(ntohs(address.sin_port));

    Fixture f;
    Studio::Options options = f.rig.options(false);
    // Sends only Groq to the refusing port; other providers go to the fake server's Mistral path.
    // The fixture is captured by reference and outlives the studio that holds this function.
    options.providerBase = [&f, refused](APIProvider provider) {
        return provider == APIProvider::groq ? refused : f.rig.provider.url(u"mistral/"_s).toString();
    };
    f.studio = std::make_unique<Studio>(std::move(options));
    // The fixture's constructor filled the studio that was just replaced, so the new one needs its
    // CV again.
    f.studio->cv = cvLines().join(u'\n');
    const APIAccount unreachable = f.connect(APIProvider::groq, u"k1"_s);
    f.connect(APIProvider::mistral, u"k2"_s);
    // Three quoted lines, all from the CV, must give exactly three highlights, which shows that
    // the second connection's reply was used.
    f.rig.provider.enqueue(completion(highlightsOf(cvLines().mid(0, 3))));

    awaitTask(f.studio->generateHighlights());
    ::close(bound);

    EXPECT_EQ(f.health(unreachable).state, u"Interrupted"_s);
    ASSERT_TRUE(f.studio->profileHighlights.value());
    EXPECT_EQ(f.studio->profileHighlights.value()->items.size(), 3);
}

TEST(StudioHighlights, AChangeWhileTheReplyIsAwaitedDropsTheResult)
{
    struct Case
    {
        const char* name;
        // Runs while the reply is on its way, after the request has carried the old texts.
        std::function<void(Studio&)> change;
        int revision; // raised only when the texts changed
    };
    const Case cases[] = {
        {"the CV is edited", [](Studio& studio) { studio.cv = studio.cv.value() + u"\nA new line"_s; }, 1},
        {"listening starts", [](Studio& studio) { studio.listening = true; }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.connect(APIProvider::groq, u"k1"_s);
        // The delay leaves time to make the change between the arrival of the request and that of
        // the reply.
        f.rig.provider.enqueue(completion(highlightsOf(cvLines())).withHeadDelay(200ms));
        const QString attemptKey = f.studio->highlightAttemptKey();

        const TaskProbe<void> run(f.studio->generateHighlights());
        ASSERT_TRUE(waitUntil([&] { return f.requests() == 1; }));
        EXPECT_TRUE(f.studio->preparingHighlights);
        EXPECT_EQ(f.studio->highlightsStatus.value(), working);
        c.change(*f.studio);
        run.wait();

        EXPECT_EQ(f.studio->profileHighlights.value(), std::nullopt);
        // No message replaces the working text, as dropping a result is not reported as a failure.
        EXPECT_EQ(f.studio->highlightsStatus.value(), working);
        EXPECT_FALSE(f.studio->preparingHighlights);
        EXPECT_EQ(f.studio->highlightScheduleRevision.value(), c.revision);
        // The attempt stays recorded under the key from before the change. After an edit of the CV
        // the present key has another fingerprint, so the new texts do not count as attempted.
        EXPECT_EQ(f.studio->attemptedHighlightKey, attemptKey);
    }
}

TEST(StudioHighlights, CancellingStopsTheRunAndAbortsItsReply)
{
    Fixture f;
    const APIAccount account = f.connect(APIProvider::groq, u"k1"_s);
    f.rig.provider.enqueue(FakeReply::silence());
    // Handed to the run, so cancelling here reaches the request that is waiting for its reply.
    const CancellationToken token;

    const TaskProbe<void> run(f.studio->generateHighlights(token));
    ASSERT_TRUE(waitUntil([&] { return f.requests() == 1; }));
    // The attempt is recorded while the run is still going. Cancelling has to take this back,
    // unlike a dropped result, which keeps it.
    EXPECT_EQ(f.studio->attemptedHighlightKey, f.studio->highlightAttemptKey());
    token.cancel();
    run.wait();

    // The server notices the closed socket a little later than the run ends, so this is polled.
    EXPECT_TRUE(waitUntil([&] { return f.rig.provider.closedByClient() == 1; }));
    EXPECT_FALSE(f.studio->preparingHighlights);
    EXPECT_EQ(f.studio->attemptedHighlightKey, std::nullopt) << "an automatic run may try again";
    EXPECT_EQ(f.studio->highlightsStatus.value(), working);
    EXPECT_EQ(f.health(account).state, u"Not checked"_s);
    EXPECT_EQ(f.rig.clock.pendingSleeps(), 0) << "the attempt's time limit ended with it";
}

TEST(StudioHighlights, EachAttemptHasFifteenSecondsWithinFortyFive)
{
    Fixture f;
    QList<APIAccount> accounts;
    // The key is built before the account is appended, so the four connections get k0 to k3.
    for (const APIProvider provider :
        {APIProvider::groq, APIProvider::groq, APIProvider::gemini, APIProvider::mistral})
        accounts.append(f.connect(provider, u"k"_s + QString::number(accounts.size())));
    for (int i = 0; i < 4; ++i)
        f.rig.provider.enqueue(FakeReply::silence());

    const TaskProbe<void> run(f.studio->generateHighlights());
    for (int attempt = 1; attempt <= 3; ++attempt) {
        // Time moves only after this attempt's request has arrived, so the 14.9 seconds count for
        // it and not for the one before.
        ASSERT_TRUE(waitUntil([&] { return f.requests() == attempt; }));
        f.rig.clock.advance(14.9);
        EXPECT_FALSE(run.done());
        // 14.9 + 0.1 reaches the 15 seconds of one attempt, and the next connection is asked.
        // After the third, 3 × 15 = 45 seconds are used up and the run ends, although a fourth
        // connection is left.
        f.rig.clock.advance(0.1);
    }
    run.wait();

    EXPECT_EQ(f.requests(), 3) << "the fourth connection is never asked";
    EXPECT_EQ(f.studio->highlightsStatus.value(), couldNotFinish);
    for (const APIAccount& account : accounts)
        EXPECT_EQ(f.health(account).state, u"Not checked"_s) << "a time-out is not the connection's fault";
}

TEST(StudioHighlights, InputsOverOneHundredThousandCharactersAreNotSent)
{
    Fixture f;
    f.connect(APIProvider::groq, u"k1"_s);
    // The limit applies to the texts together: 60,000 + 40,001 + 0 = 100,001, one too many, though
    // neither text is too long by itself.
    f.studio->cv = QString(60'000, u'a');
    f.studio->stories = QString(40'001, u'b');
    f.studio->role = QString();

    awaitTask(f.studio->generateHighlights());
    EXPECT_EQ(f.studio->highlightsStatus.value(), tooLong);
    EXPECT_EQ(f.requests(), 0);
    EXPECT_FALSE(f.studio->preparingHighlights);

    // Exactly 100,000 characters are sent.
    f.studio->stories = QString(40'000, u'b');
    // The empty object holds no highlights, so the run ends as unfinished. What matters here is
    // that the request was sent at all.
    f.rig.provider.enqueue(completion(u"{}"_s));
    awaitTask(f.studio->generateHighlights());
    EXPECT_EQ(f.requests(), 1);
    EXPECT_EQ(f.studio->highlightsStatus.value(), couldNotFinish);
}

TEST(StudioHighlights, NoEligibleConnectionAndTheEntryGuard)
{
    Fixture f;
    const APIAccount account = f.connect(APIProvider::groq, u"k1"_s);
    // Retry-After asks for a pause of 600 seconds. The fake clock is not advanced, so the
    // connection is still barred when the second run starts.
    f.rig.provider.enqueue(FakeReply::json({}, 429).withHeader("Retry-After", "600"));
    awaitTask(f.studio->generateHighlights());
    ASSERT_EQ(f.health(account).state, u"Quota / rate limited"_s);

    awaitTask(f.studio->generateHighlights());
    EXPECT_EQ(f.studio->highlightsStatus.value(),
        u"Your CV is ready. AI highlights will be available when a connection recovers."_s);
    // Still the one request of the first run: the second found no connection to ask and only set
    // the status.
    EXPECT_EQ(f.requests(), 1);

    f.studio->highlightsStatus = u"unchanged"_s;
    // A busy studio turns the run away at the start. The marker text shows that not even the
    // status line is written.
    f.studio->busy = true;
    awaitTask(f.studio->generateHighlights());
    EXPECT_EQ(f.studio->highlightsStatus.value(), u"unchanged"_s);
    EXPECT_FALSE(f.studio->preparingHighlights);
}

TEST(StudioHighlights, ARunWhoseStudioGoesTouchesNothing)
{
    Fixture f;
    f.connect(APIProvider::groq, u"k1"_s);
    f.rig.provider.enqueue(FakeReply::silence());

    const TaskProbe<void> run(f.studio->generateHighlights());
    ASSERT_TRUE(waitUntil([&] { return f.requests() == 1; }));
    // The run is still waiting for a reply that never comes. Destroying the studio must end it,
    // and it may not use the studio afterwards; the rig stays alive until the fixture goes.
    f.studio.reset();
    run.wait();
    // The run has to finish normally, without an exception from the interrupted request.
    EXPECT_EQ(run.error(), nullptr);
}
