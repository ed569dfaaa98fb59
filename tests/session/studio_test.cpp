/*
 * Pins down the Studio's starting state, its change notifications, its derived answers and what
 * its destructor does. Each test builds a Studio through a fresh StudioRig, whose preferences,
 * profile directory and clock it can inspect. The starting state goes through one table of rows,
 * used both for a Studio that ignores stored settings and for a first start that persists. The
 * observation tests compare the order and number of notifications from the Studio and from its
 * pool. The last tests destroy the Studio while it holds tasks, and look at what those tasks and
 * outside observers saw.
 */
#include "session/studio.h"

#include "model/json_support.h"
#include "model/reference_date.h"
#include "model/uuid_text.h"
#include "support/async_test.h"
#include "support/pool_rig.h"
#include "support/qt_printers.h"
#include "support/studio_rig.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QSet>

#include <type_traits>

using namespace Qt::StringLiterals;

namespace {

// Tells a Published field from an ordinary one at compile time: the general case is false, and the
// specialisation below matches Published of any T.
template <typename T> struct IsPublished : std::false_type
{
};
template <typename T> struct IsPublished<Published<T>> : std::true_type
{
};

// One row per field: its kind is checked by type, its value against the table, and the
// rows of each kind are counted so that a field missing from the class or from the
// table shows.
struct FieldTable
{
    int observable = 0;
    int plain = 0;
    int constant = 0;

    // Takes either a predicate or a plain value as the expectation. Something callable with the
    // field that gives a bool is called, as with the empty lambda; anything else, such as 21.0 or
    // std::nullopt, is compared with ==. The choice is made at compile time, so a type without ==
    // can still have a row if it is given a predicate.
    template <typename Field, typename Expected>
    static bool matches(const Field& value, const Expected& expected)
    {
        if constexpr (std::is_invocable_r_v<bool, Expected, const Field&>)
            return expected(value);
        else
            return value == expected;
    }

    // Accepts only a Published field, because T is deduced from inside it: a row for an ordinary
    // member does not compile.
    template <typename T, typename Expected>
    void observableRow(const char* name, const Published<T>& field, const Expected& expected)
    {
        ++observable;
        EXPECT_TRUE(matches(field.value(), expected)) << name;
    }

    template <typename T, typename Expected>
    void plainRow(const char* name, const T& field, const Expected& expected)
    {
        // A Published field would also fit the plain T of this signature, so without the assertion
        // it could be counted under the wrong kind.
        static_assert(!IsPublished<T>::value);
        ++plain;
        EXPECT_TRUE(matches(field, expected)) << name;
    }

    // Gets a condition that is already evaluated, so neither the kind nor the value of the field
    // is checked here; a failure shows only the name.
    void constantRow(const char* name, bool holds)
    {
        ++constant;
        EXPECT_TRUE(holds) << name;
    }
};

// The macros expect locals called table and studio where they are used. The first two read the
// member itself and use its spelling as the failure label; CONSTANT uses its first argument as a
// label only, since those fields are reached through accessors.
#define OBSERVABLE(field, expected) table.observableRow(#field, studio.field, expected)
#define PLAIN(field, expected) table.plainRow(#field, studio.field, expected)
#define CONSTANT(field, holds) table.constantRow(#field, holds)

// Every setting stored with a value other than its default, and one remembered
// connection: none of it may show while persisting is off.
void storeEverySetting(InMemoryPreferences& preferences)
{
    // The map is filled directly, not through the preferences interface, and the test that calls
    // this still expects zero writes afterwards.
    QMap<QString, QVariant>& values = preferences.values;
    values[u"mivo.answerPause"_s] = 2.5;
    values[u"mivo.smartTiming"_s] = false;
    values[u"mivo.onlineFallback"_s] = false;
    values[u"mivo.liveShortcuts"_s] = QByteArray(R"({"keys":{"3":"J"},"modifier":"commandShift"})");
    values[u"mivo.overlayMode"_s] = u"Camera"_s;
    values[u"mivo.overlaySize"_s] = u"Large"_s;
    values[u"mivo.overlayPosition"_s] = u"Keep position"_s;
    values[u"mivo.shortcutKey"_s] = u"J"_s;
    values[u"mivo.shortcutsSchema"_s] = qint64(2);
    values[u"mivo.overlayCustomSize"_s] = QByteArray(R"({"width":700,"height":500})");
    // Has to differ from the 21.0 that checkInitialValues expects; a stored value equal to the
    // default would hide a read.
    values[u"mivo.fontSize"_s] = 28.0;
    values[u"mivo.overlayOpacity"_s] = 0.5;
    values[u"mivo.overlayX"_s] = 10.0;
    values[u"mivo.overlayY"_s] = 20.0;
    // A list with one connection, so a pool that loaded it would fail the row that wants no
    // accounts.
    values[u"mivo.connections"_s]
        = PoolRig::storedList({APIAccount{.provider = APIProvider::groq, .model = u"m"_s}});
}

// Only rules out the null id. That the three ids differ from each other is checked separately,
// after the rows.
bool isNewUuid(const QUuid& id)
{
    return !id.isNull();
}

// Runs the same rows for both ways of starting. The persist argument changes just two
// expectations, the pool's own persist flag and persistSettings; all other values must be the same
// whether or not settings are kept.
void checkInitialValues(const Studio& studio, const StudioRig& rig, bool persist)
{
    // Generic, so that one predicate serves fields of different container types.
    const auto empty = [](const auto& list) { return list.isEmpty(); };
    FieldTable table;

    OBSERVABLE(interviewMode, false);
    OBSERVABLE(showTranscript, false);
    OBSERVABLE(showOverlayMore, false);
    OBSERVABLE(showShortcutHelp, false);
    OBSERVABLE(setupRequest, 0);
    OBSERVABLE(overlayCustomSize, std::nullopt);
    OBSERVABLE(showEvidence, false);
    OBSERVABLE(showRecentAnswers, false);
    OBSERVABLE(transcript, [](const RecentTranscript& transcript) {
        return transcript.entries().isEmpty() && transcript.committed() == ""_L1;
    });
    OBSERVABLE(correctingQuestion, false);
    OBSERVABLE(editedQuestion, u""_s);
    OBSERVABLE(liveNotice, std::nullopt);
    OBSERVABLE(helpShortcutStatus, u""_s);
    OBSERVABLE(captureShortcutStatus, u""_s);
    OBSERVABLE(liveShortcuts, LiveShortcutSettings());
    OBSERVABLE(liveShortcutStatuses, empty);
    OBSERVABLE(overlayMode, u"Floating"_s);
    OBSERVABLE(profiles, empty);
    OBSERVABLE(selectedProfileID, u""_s);
    OBSERVABLE(companyName, u""_s);
    OBSERVABLE(roleName, u""_s);
    OBSERVABLE(activeProfileName, u"Current preparation"_s);
    OBSERVABLE(savingProfile, false);
    OBSERVABLE(profilePendingDeletion, std::nullopt);
    OBSERVABLE(lastDeletedProfile, std::nullopt);
    OBSERVABLE(canUndoProfileLoad, false);
    PLAIN(previousPreparation, std::nullopt);
    PLAIN(loadedProfileID, u""_s);
    PLAIN(profileLibraryWritable, true);
    CONSTANT(profileStore, studio.profileStore().directory == rig.profileDirectory());
    OBSERVABLE(readiness, empty);
    OBSERVABLE(checkingReadiness, false);
    OBSERVABLE(checkingAudio, false);
    OBSERVABLE(audioLevel, 0.0);
    OBSERVABLE(audioTestResult, u"Not tested · play speech from another app, then test"_s);
    OBSERVABLE(paused, false);
    OBSERVABLE(questionOnly, true);
    OBSERVABLE(pauseSeconds, 1.2);
    OBSERVABLE(adaptiveQuestionTiming, true);
    OBSERVABLE(followUp, false);
    OBSERVABLE(previousInterviewerQuestion, u""_s);
    OBSERVABLE(evidence, empty);
    OBSERVABLE(evidenceNote, u"No answer requested yet"_s);
    OBSERVABLE(selectedStory, -1);
    OBSERVABLE(recoveryDraft, u""_s);
    OBSERVABLE(overlaySize, u"Medium"_s);
    OBSERVABLE(overlayPosition, u"Top right"_s);
    OBSERVABLE(overlayOpacity, 0.9);
    CONSTANT(overlayInteractive, studio.overlayInteractive());
    OBSERVABLE(shortcutKey, u"H"_s);
    OBSERVABLE(screenPreview, std::nullopt);
    OBSERVABLE(screenReadStatus, u""_s);
    OBSERVABLE(screenText, u""_s);
    OBSERVABLE(sessionReferences,
        [](const SessionReferences& references) { return references.passages().isEmpty(); });
    OBSERVABLE(showingScreenPreview, false);
    OBSERVABLE(readingScreen, false);
    OBSERVABLE(overlayShortcutStatus, u""_s);
    OBSERVABLE(overlayVisible, false);
    OBSERVABLE(captureProtection, true);
    OBSERVABLE(section, u"Preparation"_s);
    OBSERVABLE(clearHistory, false);
    OBSERVABLE(profileHighlights, std::nullopt);
    OBSERVABLE(preparingHighlights, false);
    OBSERVABLE(highlightsStatus, u"Your CV is ready for interview answers."_s);
    PLAIN(highlightGenerationID, isNewUuid);
    PLAIN(attemptedHighlightKey, std::nullopt);
    OBSERVABLE(highlightScheduleRevision, 0);
    OBSERVABLE(factReview, std::nullopt);
    OBSERVABLE(activeProvider, u""_s);
    OBSERVABLE(switchingProvider, false);
    OBSERVABLE(cv, u""_s);
    OBSERVABLE(role, u""_s);
    OBSERVABLE(stories, u""_s);
    OBSERVABLE(question, u""_s);
    OBSERVABLE(answer, u""_s);
    // This predicate accepts any subscription, so the row adds only the kind check and one to the
    // count.
    PLAIN(poolObservation, [](const Subscription&) { return true; }); // held: the forwarding test shows it
    CONSTANT(pool, studio.pool().persist() == persist && studio.pool().accounts()->isEmpty());
    OBSERVABLE(status, u"Add your API keys to get started"_s);
    OBSERVABLE(error, std::nullopt);
    OBSERVABLE(busy, false);
    OBSERVABLE(checking, false);
    OBSERVABLE(listening, false);
    OBSERVABLE(starting, false);
    OBSERVABLE(automatic, false);
    OBSERVABLE(compact, false);
    OBSERVABLE(fallback, true);
    OBSERVABLE(answerSize, u"Concise"_s);
    OBSERVABLE(contextMode, u"Automatic"_s);
    OBSERVABLE(history, empty);
    OBSERVABLE(answeredQuestion, u""_s);
    OBSERVABLE(lastModel, u""_s);
    OBSERVABLE(elapsed, 0.0);
    OBSERVABLE(incomplete, false);
    OBSERVABLE(reviewing, false);
    OBSERVABLE(fontSize, 21.0);
    PLAIN(capture, nullptr);
    CONSTANT(audioFactory, bool(studio.audioFactory()));
    CONSTANT(audioStartupTimeout, studio.audioStartupTimeout() == 20);
    PLAIN(audioAttempt, isNewUuid);
    PLAIN(pending, std::nullopt);
    PLAIN(generation, std::nullopt);
    PLAIN(generationID, isNewUuid);
    PLAIN(lastQuestion, u""_s);
    PLAIN(lastQuestionDate, ReferenceDate::distantPast());
    PLAIN(queuedAutomatic, std::nullopt);
    PLAIN(bootstrapped, false);
    PLAIN(screenSelector, nullptr);
    PLAIN(peakAudio, 0.0);
    PLAIN(failedQuestion, u""_s);
    PLAIN(requestPreviousQuestion, u""_s);
    PLAIN(requestPreviousAnswer, u""_s);
    PLAIN(requestReferences, u""_s);
    PLAIN(consumedTranscript, u""_s);
    PLAIN(rawTranscript, u""_s);
    CONSTANT(session, studio.session().limits().whole.count() == 45'000);
    CONSTANT(persistSettings, studio.persistSettings() == persist);
    // Compares addresses: the Studio must use the rig's own object, since a copy with equal
    // contents would make the rig's read and write counts meaningless.
    CONSTANT(preferences, &studio.preferences() == &rig.preferences);

    // A new row has to raise the count of its kind and the total. Turning a plain field into an
    // observable one keeps 86 + 23 + 8 = 117 but breaks both of the counts involved.
    EXPECT_EQ(table.observable, 86);
    EXPECT_EQ(table.plain, 23);
    EXPECT_EQ(table.constant, 8);
    EXPECT_EQ(table.observable + table.plain + table.constant, 117);
    // A set drops duplicates, so two ids sharing one value would leave a size of 2.
    EXPECT_EQ(
        (QSet<QUuid>{studio.highlightGenerationID, studio.audioAttempt, studio.generationID}).size(), 3);
}

// Never suspends, so the task is already complete when the call returns.
QCoro::Task<void> finishedTask()
{
    co_return;
}

// Gives a copy of the first account with this model, so the result stays usable after the pool
// changes. With no match it gives a default account, whose id belongs to nothing the test added.
APIAccount accountNamed(const Studio& studio, const QString& model)
{
    for (const APIAccount& account : studio.pool().accounts().value()) {
        if (account.model == model)
            return account;
    }
    return {};
}

} // namespace

// The settings are stored before the Studio is made, so a constructor that looked at them would
// show up in the rows or in the read count.
TEST(StudioCreation, WithoutPersistEveryFieldHasItsInitialValueWhateverIsStored)
{
    StudioRig rig;
    storeEverySetting(rig.preferences);
    const auto studio = rig.make(false);
    checkInitialValues(*studio, rig, false);
    EXPECT_EQ(rig.preferences.reads, 0);
    EXPECT_EQ(rig.preferences.writes, 0);
}

// Nothing is stored in this rig, so with persisting on the values must still come out as the
// defaults.
TEST(StudioCreation, AFirstStartWithPersistKeepsEveryInitialValue)
{
    StudioRig rig;
    const auto studio = rig.make(true);
    checkInitialValues(*studio, rig, true);
}

// Each log entry also records what the field holds at that moment, which is how the test sees that
// both the signal and the delivery come before the new value is stored.
TEST(StudioObservation, AnnouncesThenDeliversThenStoresEvenAnEqualValue)
{
    StudioRig rig;
    const auto studio = rig.make(false);
    QStringList log;
    QObject::connect(studio.get(), &Studio::willChange,
        [&] { log.append(u"willChange, holding "_s + studio->cv.value()); });
    const Subscription subscription = studio->cv.subscribe(
        [&](const QString& value) { log.append(u"got "_s + value + u", holding "_s + studio->cv.value()); });
    // Subscribing delivers the current value at once, here the empty text. The log is then cleared
    // so that only the assignments are compared.
    EXPECT_EQ(log, QStringList{u"got , holding "_s});
    log.clear();

    // The first assignment logs an empty held value in both entries, because the old text is still
    // there. The second logs "holding CV" twice, which proves that the first was stored and that
    // an equal value is not skipped.
    studio->cv = u"CV"_s;
    studio->cv = u"CV"_s;

    EXPECT_EQ(log,
        (QStringList{u"willChange, holding "_s, u"got CV, holding "_s, u"willChange, holding CV"_s,
            u"got CV, holding CV"_s}));
    EXPECT_EQ(studio->cv.value(), u"CV"_s);
}

// Counts the pool's signal and the Studio's signal side by side; a forwarding connected twice, or
// one that skipped a change, would make the totals differ.
TEST(StudioObservation, EachPoolChangeIsForwardedAsExactlyOneNotification)
{
    StudioRig rig;
    const auto studio = rig.make(false);
    int poolChanges = 0;
    int studioChanges = 0;
    QObject::connect(&studio->pool(), &MivoPool::willChange, [&] { ++poolChanges; });
    QObject::connect(studio.get(), &Studio::willChange, [&] { ++studioChanges; });
    int statusDeliveries = 0;
    const Subscription subscription = studio->status.subscribe([&](const QString&) { ++statusDeliveries; });

    studio->pool().add(APIProvider::groq, u"gsk_first"_s, u"llama-3.1-8b-instant"_s, false);
    studio->pool().toggle(accountNamed(*studio, u"llama-3.1-8b-instant"_s).id);

    // Guards the comparison below, which would also hold if neither side had signalled at all, as
    // 0 == 0.
    EXPECT_GT(poolChanges, 1);
    EXPECT_EQ(studioChanges, poolChanges);
    EXPECT_EQ(statusDeliveries, 1); // only the one at subscription: no field is assigned
}

TEST(StudioObservation, APoolChangeWhileTheStudioIsGoingIsNotForwarded)
{
    StudioRig rig;
    auto studio = rig.make(false);
    // Taken while the Studio is still held, because reset() empties the smart pointer before the
    // later steps are reached through it.
    MivoPool* pool = &studio->pool();
    // Added before the counters are connected, so the changes it causes are not counted and the
    // cancellation callback has an account to toggle.
    pool->add(APIProvider::groq, u"gsk_first"_s, u"llama-3.1-8b-instant"_s, false);
    int poolChanges = 0;
    int studioChanges = 0;
    QObject::connect(pool, &MivoPool::willChange, [&] { ++poolChanges; });
    QObject::connect(studio.get(), &Studio::willChange, [&] { ++studioChanges; });
    // The pool changes during the destruction, as a task woken by the destructor's
    // cancellation could make it do.
    CancellationToken token;
    // Runs when the token is cancelled. The Studio gets this token together with its task below,
    // so the toggle happens inside the Studio's destructor.
    token.onCancel(pool, [pool] { pool->toggle(pool->accounts()->first().id); });
    // The task has nothing left to do, so the token's callback is the only thing that cancelling
    // it sets off.
    studio->pending.emplace(token, finishedTask());

    studio.reset();

    // Shows that the toggle really took place during the destruction; without it the zero below
    // would prove nothing.
    EXPECT_GT(poolChanges, 0);
    EXPECT_EQ(studioChanges, 0);
}

// Adds three connections and switches them off in turn: with model-a off the answer moves on to
// model-b, and with all three off it falls back to the text used for an empty pool.
TEST(StudioDerived, ModelIsTheFirstEnabledConnection)
{
    StudioRig rig;
    const auto studio = rig.make(false);
    MivoPool& pool = studio->pool();
    EXPECT_EQ(studio->model(), u"No API connection"_s);

    pool.add(APIProvider::groq, u"gsk_a"_s, u"model-a"_s, false);
    pool.add(APIProvider::mistral, u"key_b"_s, u"model-b"_s, false);
    pool.add(APIProvider::gemini, u"key_c"_s, u"model-c"_s, false);
    pool.toggle(accountNamed(*studio, u"model-a"_s).id);
    EXPECT_EQ(studio->model(), name(APIProvider::mistral) + u" · model-b"_s);

    pool.toggle(accountNamed(*studio, u"model-b"_s).id);
    pool.toggle(accountNamed(*studio, u"model-c"_s).id);
    // Keys are not consulted: every connection here has one.
    EXPECT_EQ(studio->model(), u"No API connection"_s);
    // The three connections were toggled and not removed, so it is enabled ones that count here.
    EXPECT_FALSE(studio->hasConnections());
}

// Builds the conditions up one at a time. Deleting needs a selected id that names a known profile,
// and updating also needs that same profile to be the loaded one.
TEST(StudioDerived, ProfileSelectionRules)
{
    StudioRig rig;
    const auto studio = rig.make(false);
    const InterviewProfile profile{.company = u"Acme"_s, .roleName = u"Analyst"_s};
    studio->profiles = {profile};

    // The selected and loaded ids are equal here, so equality alone must not be enough to allow an
    // update.
    EXPECT_FALSE(studio->canUpdateSelectedProfile()); // both ""
    EXPECT_FALSE(studio->canDeleteSelectedProfile());

    studio->selectedProfileID = uuidText(profile.id);
    EXPECT_TRUE(studio->canDeleteSelectedProfile());
    // The profile is selected but not loaded: deleting is already allowed, updating is not.
    EXPECT_FALSE(studio->canUpdateSelectedProfile());
    studio->loadedProfileID = uuidText(profile.id);
    EXPECT_TRUE(studio->canUpdateSelectedProfile());

    // Lower case is another text: the picker holds upper-case UUIDs only.
    studio->selectedProfileID = profile.id.toString(QUuid::WithoutBraces);
    EXPECT_FALSE(studio->canDeleteSelectedProfile());
    studio->selectedProfileID = uuidText(profile.id);

    // Each flag is raised alone and lowered again, so every one of the five is shown to block
    // deletion by itself, and the check after the loop starts with all of them down.
    for (Published<bool>* flag : {&studio->savingProfile, &studio->busy, &studio->listening,
             &studio->starting, &studio->readingScreen}) {
        *flag = true;
        EXPECT_FALSE(studio->canDeleteSelectedProfile());
        *flag = false;
    }
    studio->profileLibraryWritable = false;
    EXPECT_FALSE(studio->canDeleteSelectedProfile());
}

namespace {

// What a task saw after its wait. The defaults are the opposite of what the test expects, so a
// task that never resumed fails all three checks.
struct Wake
{
    bool resumed = false;
    bool cancelled = false;
    bool studioAlive = true;
};

// A task as the session writes them: it holds the guard, waits, and looks at the guard
// and the token after the wait before it would touch the Studio.
QCoro::Task<void> waitLikeATask(Clock& clock, CancellationToken token, Studio::Guard alive, Wake* wake)
{
    try {
        // Nothing in the test advances the clock, so cancellation is the only way out of this
        // wait.
        co_await clock.sleep(5, token);
    } catch (const CancellationError&) {
    }
    // Reached after a cancelled wait as well as a completed one, because the exception is
    // swallowed above; the flags then tell which it was.
    wake->resumed = true;
    wake->cancelled = token.isCancelled();
    wake->studioAlive = bool(alive);
}

} // namespace

// Two tasks wait in the two members that hold tasks, pending and generation, so forgetting to
// cancel either one is noticed.
TEST(StudioLifetime, TheDestructorCancelsItsTasksAfterEndingTheGuard)
{
    StudioRig rig;
    auto studio = rig.make(false);
    Wake pendingWake;
    Wake answerWake;
    CancellationToken pendingToken;
    CancellationToken answerToken;
    // The same token goes to the Studio and into the coroutine, so that cancelling the Studio's
    // copy reaches the waiting task.
    studio->pending.emplace(
        pendingToken, waitLikeATask(rig.clock, pendingToken, studio->guard(), &pendingWake));
    studio->generation.emplace(
        answerToken, waitLikeATask(rig.clock, answerToken, studio->guard(), &answerWake));
    // A guard held outside the Studio, to be asked again after the destruction.
    const Studio::Guard guard = studio->guard();
    EXPECT_TRUE(guard);

    // No event loop runs between this and the checks, so both tasks must have resumed before the
    // destructor returned.
    studio.reset();

    EXPECT_FALSE(guard);
    for (const Wake* wake : {&pendingWake, &answerWake}) {
        EXPECT_TRUE(wake->resumed);
        EXPECT_TRUE(wake->cancelled);
        // False only if the guard had ended before the token was cancelled. In the opposite order
        // a resumed task would still take the Studio for alive and go on to use it.
        EXPECT_FALSE(wake->studioAlive);
    }
    // Cancelling must also take both sleeps off the clock, not just wake the tasks.
    EXPECT_EQ(rig.clock.pendingSleeps(), 0);
}
