#pragma once

#include "connections/clock.h"
#include "connections/connection_records.h"
#include "connections/local_only_session.h"
#include "connections/mivo_pool.h"
#include "connections/saved_keys_store.h"
#include "model/audio_capture.h"
#include "model/interview_profile.h"
#include "model/interview_records.h"
#include "model/live_action.h"
#include "model/live_shortcut_settings.h"
#include "model/overlay_records.h"
#include "model/profile_highlights.h"
#include "model/profile_store.h"
#include "model/published.h"
#include "model/recent_transcript.h"
#include "model/reference_date.h"
#include "model/session_references.h"
#include "session/answer_prompt.h"
#include "session/screen_region_selector.h"
#include "session/studio_services.h"
#include "session/task_handle.h"

#include <QDateTime>
#include <QImage>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointF>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <exception>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

class Preferences;
class Wakeup;

// The one state object of a session: everything the setup window, the overlay, the
// menus and the hot keys show or change, and every command they issue. Lives on the
// main thread; all fields are read and written there, and every command runs there.
//
// Fields come in three kinds:
// - observable (Published): assigning one, even its current value, first emits
//   willChange(), then hands the new value to the field's subscribers, then stores it;
// - plain: public members that notify nobody;
// - constant: set at creation, read through the accessors below.
//
// Tasks the object starts must never touch it once it is gone: each one takes a
// guard() before its first co_await and checks it, and its cancellation token, after
// every co_await. The destructor ends the guard first and then cancels `pending` and
// `generation`, so a task woken by that cancellation finds the guard already ended.
class Studio : public QObject
{
    Q_OBJECT

public:
    // The creation arguments. The application shell fills `services` with the real
    // capture and desktop services; tests give fakes and their own store, clock and
    // provider addresses.
    struct Options
    {
        // The persist flag: read and write preferences, restore and save remembered
        // connections, read the profile library at start.
        bool loadSavedSettings = true;
        // Folder of the profile library; absent means the default one.
        std::optional<QString> profileDirectory;
        // The session of answer and highlights requests, also the pool's; absent means a
        // new LocalOnlySession::make(). The Studio owns it.
        std::unique_ptr<LocalOnlySession> session;
        // Time limit, in seconds, for starting an audio capture.
        double audioStartupTimeout = 20;
        // The audio capture factory, the region selector factory, the text reader and
        // the desktop services.
        StudioServices services;
        // Where settings and remembered connections are stored; null means the user's
        // preferences file. A given store must outlive the Studio.
        Preferences* preferences = nullptr;
        // Every "now" and every wait; null means Clock::system(). Must outlive the Studio.
        Clock* clock = nullptr;
        // The pool's keyring operations; absent means SavedKeysStore::live().
        std::optional<SavedKeysStore> keyStore;
        // Where the pool sends each provider's requests; empty means the catalogue's base.
        MivoPool::ProviderBase providerBase;
    };

    // The snapshot taken before a profile load, for its one-level undo.
    struct PreparationSnapshot
    {
        Preparation preparation;
        QString company;
        QString roleName;
        QString profileID;
        QString activeName;
    };

    // True while the Studio exists. Copies share the flag.
    class Guard
    {
    public:
        explicit operator bool() const { return *m_alive; }

    private:
        friend class Studio;
        explicit Guard(std::shared_ptr<const bool> alive)
            : m_alive(std::move(alive))
        {
        }
        std::shared_ptr<const bool> m_alive;
    };

    // Sets every field to its initial value, creates the pool (which restores the
    // remembered connections, without keys, when persisting) and the profile store,
    // forwards the pool's changes and, when persisting, reads the saved settings.
    // Starts no task, no capture and no request; reads neither the keyring nor the
    // profile library.
    explicit Studio(Options options, QObject* parent = nullptr);
    ~Studio() override;

    Studio(const Studio&) = delete;
    Studio& operator=(const Studio&) = delete;

    Guard guard() const { return Guard(m_alive); }

    // ---- Fields, in declaration order ----

    Published<bool> interviewMode{this, false};
    Published<bool> showTranscript{this, false};
    Published<bool> showOverlayMore{this, false};
    Published<bool> showShortcutHelp{this, false};
    Published<int> setupRequest{this, 0};
    Published<std::optional<OverlayDimensions>> overlayCustomSize{this, std::nullopt};
    Published<bool> showEvidence{this, false};
    Published<bool> showRecentAnswers{this, false};
    Published<RecentTranscript> transcript{this};
    Published<bool> correctingQuestion{this, false};
    Published<QString> editedQuestion{this};
    Published<std::optional<QString>> liveNotice{this, std::nullopt};
    Published<QString> helpShortcutStatus{this};
    Published<QString> captureShortcutStatus{this};
    Published<LiveShortcutSettings> liveShortcuts{this};
    // Keyed by the action's raw value in decimal.
    Published<QMap<QString, QString>> liveShortcutStatuses{this};
    Published<QString> overlayMode{this, QStringLiteral("Floating")};
    Published<QList<InterviewProfile>> profiles{this};
    // Upper-case UUID text, "" for none.
    Published<QString> selectedProfileID{this};
    Published<QString> companyName{this};
    Published<QString> roleName{this};
    Published<QString> activeProfileName{this, QStringLiteral("Current preparation")};
    Published<bool> savingProfile{this, false};
    Published<std::optional<InterviewProfile>> profilePendingDeletion{this, std::nullopt};
    Published<std::optional<InterviewProfile>> lastDeletedProfile{this, std::nullopt};
    Published<bool> canUndoProfileLoad{this, false};
    std::optional<PreparationSnapshot> previousPreparation;
    // Upper-case UUID text, "" for none.
    QString loadedProfileID;
    bool profileLibraryWritable = true;
    // profileStore: constant, see profileStore().
    Published<QList<ReadinessItem>> readiness{this};
    Published<bool> checkingReadiness{this, false};
    Published<bool> checkingAudio{this, false};
    Published<double> audioLevel{this, 0.0};
    Published<QString> audioTestResult{
        this, QStringLiteral("Not tested · play speech from another app, then test")};
    Published<bool> paused{this, false};
    Published<bool> questionOnly{this, true}; // never changed
    Published<double> pauseSeconds{this, 1.2};
    Published<bool> adaptiveQuestionTiming{this, true};
    Published<bool> followUp{this, false};
    Published<QString> previousInterviewerQuestion{this};
    Published<QList<PersonalEvidence>> evidence{this};
    Published<QString> evidenceNote{this, QStringLiteral("No answer requested yet")};
    // -1 means automatic selection.
    Published<int> selectedStory{this, -1};
    Published<QString> recoveryDraft{this};
    Published<QString> overlaySize{this, QStringLiteral("Medium")};
    Published<QString> overlayPosition{this, QStringLiteral("Top right")};
    Published<double> overlayOpacity{this, 0.9};
    // overlayInteractive: constant, see overlayInteractive().
    Published<QString> shortcutKey{this, QStringLiteral("H")};
    Published<std::optional<QImage>> screenPreview{this, std::nullopt};
    Published<QString> screenReadStatus{this};
    Published<QString> screenText{this};
    Published<SessionReferences> sessionReferences{this};
    Published<bool> showingScreenPreview{this, false};
    Published<bool> readingScreen{this, false};
    Published<QString> overlayShortcutStatus{this};
    Published<bool> overlayVisible{this, false};
    Published<bool> captureProtection{this, true};
    Published<QString> section{this, QStringLiteral("Preparation")};
    Published<bool> clearHistory{this, false}; // never set true
    Published<std::optional<ProfileHighlights>> profileHighlights{this, std::nullopt};
    Published<bool> preparingHighlights{this, false};
    Published<QString> highlightsStatus{this, QStringLiteral("Your CV is ready for interview answers.")};
    QUuid highlightGenerationID = QUuid::createUuid();
    std::optional<QString> attemptedHighlightKey;
    Published<int> highlightScheduleRevision{this, 0};
    Published<std::optional<FactReview>> factReview{this, std::nullopt};
    Published<QString> activeProvider{this};
    Published<bool> switchingProvider{this, false};
    Published<QString> cv{this};
    Published<QString> role{this};
    Published<QString> stories{this};
    Published<QString> question{this};
    Published<QString> answer{this};
    // Keeps the forwarding of the pool's changes; empty until creation subscribes.
    Subscription poolObservation;
    // pool: constant, see pool().
    Published<QString> status{this, QStringLiteral("Add your API keys to get started")};
    Published<std::optional<QString>> error{this, std::nullopt};
    Published<bool> busy{this, false};
    Published<bool> checking{this, false};
    Published<bool> listening{this, false};
    Published<bool> starting{this, false};
    Published<bool> automatic{this, false}; // never saved
    Published<bool> compact{this, false};   // never changed
    Published<bool> fallback{this, true};
    Published<QString> answerSize{this, QStringLiteral("Concise")}; // never changed
    Published<QString> contextMode{this, QStringLiteral("Automatic")};
    // Newest first, at most 100.
    Published<QList<Turn>> history{this};
    Published<QString> answeredQuestion{this};
    Published<QString> lastModel{this};
    Published<double> elapsed{this, 0.0};
    Published<bool> incomplete{this, false};
    Published<bool> reviewing{this, false}; // only ever assigned false
    Published<double> fontSize{this, 21.0};
    std::shared_ptr<AudioCapture> capture;
    // audioFactory, audioStartupTimeout: constants, see the accessors.
    QUuid audioAttempt = QUuid::createUuid();
    std::optional<TaskHandle> pending;
    std::optional<TaskHandle> generation;
    QUuid generationID = QUuid::createUuid();
    QString lastQuestion;
    QDateTime lastQuestionDate = ReferenceDate::distantPast();
    std::optional<QString> queuedAutomatic;
    bool bootstrapped = false;
    std::unique_ptr<ScreenRegionSelector> screenSelector;
    double peakAudio = 0;
    QString failedQuestion;
    QString requestPreviousQuestion;
    QString requestPreviousAnswer;
    QString requestReferences;
    QString consumedTranscript;
    QString rawTranscript;
    // session, persistSettings, preferences: constants, see the accessors.

    // ---- Constants ----

    // Two pieces of every answer's system message: how to sound when spoken aloud, and
    // how to treat captured passages.
    static inline const QStringView& spokenAnswerStyle = AnswerPrompt::spokenAnswerStyle;
    static inline const QStringView& referenceInstructions = AnswerPrompt::referenceInstructions;

    const ProfileStore& profileStore() const { return m_profileStore; }
    bool overlayInteractive() const { return true; }
    MivoPool& pool() const { return *m_pool; }
    const AudioCaptureFactory& audioFactory() const { return m_services.audioFactory; }
    double audioStartupTimeout() const { return m_audioStartupTimeout; }
    LocalOnlySession& session() const { return *m_session; }
    bool persistSettings() const { return m_persistSettings; }
    Preferences& preferences() const { return *m_preferences; }

    // ---- Derived values, computed on each read ----

    // Some enabled connection has a key in memory.
    bool hasConnections() const;
    // "Provider · model" of the first enabled connection, or "No API connection".
    QString model() const;
    bool canDeleteSelectedProfile() const;
    bool canUpdateSelectedProfile() const;
    // Where the user last put the overlay; absent when not persisting or never stored.
    std::optional<QPointF> savedOverlayOrigin() const;
    // Highlights.
    bool hasPersonalMaterial() const;
    QString highlightsInputID() const;
    bool highlightsAreCurrent() const;
    int availableHighlightCount() const;
    QString highlightAttemptKey() const;
    bool shouldAutoHighlight() const;
    QStringList automaticHighlightsID() const;
    // Readiness: connections of the full chain whose health is "Healthy".
    int readyConnectionCount() const;

    // ---- Commands ----

    // Settings and preferences.
    void saveAnswerTiming();                           // stores the answer pause and adaptive timing
    QCoro::Task<void> saveSettings();                  // stores the fallback switch; never fails
    void saveOverlayPreferences();                     // stores the overlay and shortcut settings
    void commitOverlaySize(const QSizeF& size);        // takes a size the user dragged as "Custom"
    void changeTextSize(double step);                  // moves the answer text size within 16 … 32
    void requestSetup(const QString& page);            // asks for the setup window on a page
    void rememberOverlayOrigin(const QPointF& origin); // stores where the user put the overlay

    // Listening and question timing.
    QCoro::Task<void> toggleListening();                     // starts or stops system-audio listening
    QCoro::Task<void> togglePause();                         // pauses or resumes listening
    void receiveTranscript(const QString& text, bool final); // one recogniser update

    // Answers. `shorter` asks for the brief length.
    void startAnswer(bool shorter = false, std::optional<QString> questionOverride = std::nullopt,
        std::optional<QString> lengthOverride = std::nullopt); // starts an answer or refuses
    void cancelAnswer();                                       // stops the answer and any pending wait

    // Live actions and question correction.
    void helpNow();                            // shows the overlay and answers now
    void performLiveAction(LiveAction action); // runs one live action
    void retryAnswer();                        // asks the failed or answered question again
    void anotherExample();                     // moves to the next story and asks again
    void nextQuestion();                       // forgets the question, waits for the next
    void beginQuestionCorrection();            // opens the question editor
    void applyQuestionCorrection();            // makes the edited text the question
    void enterLiveWorkspace();                 // enters interview mode, shows the overlay
    void clearSessionMaterial();               // clears transcript, references, answers

    // Screen questions.
    void captureAndAnswer();             // quick screen question
    void readScreenQuestion(bool quick); // starts one screen question
    void discardScreenPreview();         // closes the review, forgets picture and text
    void useScreenQuestion();            // makes the reviewed text the question

    // Highlights; ends early once the token is cancelled.
    QCoro::Task<void> generateHighlights(CancellationToken token = {});

    // Profiles and preparation files.
    QCoro::Task<void> bootstrap();             // the start-up read of the profile library
    QCoro::Task<void> saveProfile(bool asNew); // saves the preparation as a profile
    void requestProfileDeletion();             // asks to confirm deleting the selected profile
    QCoro::Task<void> deleteProfile(QUuid id); // moves a profile to the trash
    QCoro::Task<void> undoProfileDeletion();   // brings the last deleted profile back
    void loadSelectedProfile();                // loads the selected profile into the editors
    void undoProfileLoad();                    // restores what the last load replaced
    void importCV();                           // reads a PDF or text file into the CV
    void savePreparation();                    // writes the preparation to a file
    void loadPreparation();                    // reads a preparation file into the editors

    // Readiness checks and audio test.
    QCoro::Task<void> runReadiness();  // rebuilds the six-row checklist
    QCoro::Task<void> testAudio();     // listens six seconds for system audio
    QCoro::Task<void> refreshModels(); // tests every connection with a key
    // The listening capture's level handler: sets the meter and, during an audio test,
    // raises the test's peak.
    void noteAudioLevel(double level);

    // The sentence the user sees for a failure: the program's own sentences pass through,
    // the capture permission and four network failures get fixed ones.
    static QString friendly(const std::exception_ptr& error);

signals:
    // Before any observable field changes, and on every change of the pool.
    void willChange();

private:
    // The settings read at creation, in their order; only when persisting.
    void readSavedSettings();
    // The answer task of one request.
    QCoro::Task<void> generate(QString question, Preparation context, QList<APIAccount> candidates,
        QString length, QUuid id, bool personal, CancellationToken token);
    // Finishes a screen question with the text read.
    void finishScreenText(const QString& text, bool quick);
    // During an audio test, keeps the highest level reported.
    void raisePeakAudio(double level);

    // Listening: the start, the first half of a stop (the capture it took out, still to
    // be stopped), the four callbacks of a new capture, and the end of a failed capture.
    QCoro::Task<void> startListening();
    std::shared_ptr<AudioCapture> leaveListening();
    void listenTo(const std::shared_ptr<AudioCapture>& made);
    QCoro::Task<void> endFailedCapture(QString message);
    // The wait before an automatic answer to `asked`.
    QCoro::Task<void> answerAfterPause(QString asked, double delay, CancellationToken token);
    // Cancels the automatic-answer wait and forgets a queued question.
    void dropAutomaticAnswer();
    // Marks everything heard so far as used, so that it never joins a later question.
    void consumeTranscript();

    // A screen question, from the end of its selection: what to put back on screen, the
    // reading of the picture, and the opening of the review sheet.
    struct ScreenRestore
    {
        bool quick = false;
        std::optional<FrontApplication> front;
        bool setupWasVisible = false;
        bool overlayWasVisible = false;
    };
    void endScreenSelection(const QImage& picture, std::exception_ptr failure, const ScreenRestore& restore);
    QCoro::Task<void> readScreenText(QImage picture, bool quick);
    void openScreenReview();
    // One write of the profile library (save, deletion, restore): waits for the start-up
    // read while it runs, writes, and takes in the list written. False when nothing was
    // written; then savingProfile is false again and `error` says why, unless the write
    // was refused silently.
    struct LibraryChange;
    QCoro::Task<bool> changeLibrary(LibraryChange change);

    // The unanswered text of the last transcript update that set the question; "" once the
    // transcript is consumed or a capture starts.
    QString m_heardQuestion;

    // Constant storage, made in the order creation needs it.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    std::unique_ptr<Preferences> m_ownPreferences;
    Preferences* m_preferences;
    std::unique_ptr<LocalOnlySession> m_session;
    Clock& m_clock;
    std::unique_ptr<MivoPool> m_pool;
    const ProfileStore m_profileStore;
    const StudioServices m_services;
    const double m_audioStartupTimeout;
    const bool m_persistSettings;

    // This run has taken in the profile library (the start-up read, or a write that read
    // it first): until then a write starts from the library on disk, never from the
    // empty list, so no profile is replaced unseen.
    bool m_libraryRead = false;
    // Present while the start-up read runs; library writes wait for it.
    std::shared_ptr<Wakeup> m_libraryReading;
};
