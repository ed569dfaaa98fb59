// Profiles and preparation files: the start-up read of the profile library, saving,
// deleting and restoring profiles, loading one with its undo, CV import, and
// preparation files.

#include "session/studio.h"

#include "connections/wakeup.h"
#include "model/background_threads.h"
#include "model/errors.h"
#include "model/json_support.h"
#include "model/text.h"
#include "model/uuid_text.h"
#include "platform/pdf_text.h"
#include "session/detached_work.h"
#include "session/user_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QThread>

#include <algorithm>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

// CV files and preparation files are read whole, up to this size.
constexpr qint64 maximumUserFileBytes = 10'000'000;
constexpr qsizetype maximumNameCharacters = 200;

const QString unreadableLibrary
    = u"The profile library could not be read. Save preparation to a separate file to keep your changes."_s;
const QString unreadablePreparation = u"Could not read this Mivo preparation file."_s;

using Library = QList<InterviewProfile>;

// The profile library's reads and writes run here, one at a time and at low priority,
// away from the main thread. Never destroyed: a pool's destructor would wait for a
// running read at the program's exit.
QThreadPool& libraryThreads()
{
    static QThreadPool& pool = BackgroundThreads::make(1, QThread::LowPriority);
    return pool;
}

QCoro::Task<Library> loadDetached(const ProfileStore& store)
{
    return detached(libraryThreads(), [store] { return store.load(); });
}

// The newest trash entry that is not back in the library.
std::optional<InterviewProfile> lastDeletedOf(const Library& trash, const Library& library)
{
    const auto deleted = std::ranges::find_if(trash, [&library](const InterviewProfile& entry) {
        return std::ranges::none_of(
            library, [&entry](const InterviewProfile& profile) { return profile.id == entry.id; });
    });
    return deleted == trash.end() ? std::nullopt : std::optional(*deleted);
}

Library without(Library library, const QUuid& id)
{
    library.removeIf([&id](const InterviewProfile& profile) { return profile.id == id; });
    return library;
}

// The trash as a deletion finds it. A trash file that cannot be read is moved aside
// under a name with the time and a new trash is started, so deletions keep working
// and the old entries stay on disk.
Library trashForDeletion(const ProfileStore& trash, const QDateTime& now)
{
    try {
        return trash.load();
    } catch (...) {
    }
    const QFileInfo file(trash.file());
    const QString stamp = now.toUTC().toString(u"yyyyMMdd-HHmmss"_s);
    QString aside;
    for (int attempt = 1;; ++attempt) {
        const QString suffix = attempt == 1 ? QString() : u"-"_s + QString::number(attempt);
        aside
            = file.dir().filePath(file.completeBaseName() + u"-unreadable-"_s + stamp + suffix + u".json"_s);
        if (!QFileInfo::exists(aside))
            break;
    }
    if (!QFile::rename(file.filePath(), aside))
        throw KarvoError(u"The deleted profiles could not be read or moved aside. The profile was kept."_s);
    return {};
}

// Newest first, within the store's limits: the oldest entries go first, so that
// putting one more profile into the trash never fails for lack of room.
void trimTrash(Library& trash)
{
    if (trash.size() > ProfileStore::maximumProfiles)
        trash.resize(ProfileStore::maximumProfiles);
    qint64 bytes = 2; // the brackets of the array
    qsizetype kept = 0;
    for (; kept < trash.size(); ++kept) {
        const qint64 entry = Json::compact(trash[kept].toJson()).size() + (kept > 0 ? 1 : 0);
        if (bytes + entry > ProfileStore::maximumFileBytes)
            break;
        bytes += entry;
    }
    trash.resize(kept);
}

// The preparation the editors hold; highlights only while they belong to its texts.
Preparation currentPreparation(const Studio& studio)
{
    return Preparation{
        .cv = studio.cv,
        .role = studio.role,
        .stories = studio.stories,
        .review = studio.factReview,
        .highlights = studio.highlightsAreCurrent() ? studio.profileHighlights.value() : std::nullopt,
    };
}

const InterviewProfile* selectedIn(const Library& library, const QString& selected)
{
    const auto found = std::ranges::find_if(
        library, [&selected](const InterviewProfile& profile) { return uuidText(profile.id) == selected; });
    return found == library.end() ? nullptr : &*found;
}

QString importRefusal(const UserFile::Refused& refusal)
{
    switch (refusal.reason) {
    case UserFile::Refused::Reason::notRegular:
        return u"Only regular files can be imported. Choose a PDF or text file, or paste your CV."_s;
    case UserFile::Refused::Reason::tooLarge:
        return u"This file is larger than 10 MB. Choose a smaller file or paste your CV."_s;
    case UserFile::Refused::Reason::failed:
        break;
    }
    return u"This file could not be read (%1). Choose another file or paste your CV."_s.arg(refusal.detail);
}

QString preparationRefusal(const UserFile::Refused& refusal)
{
    switch (refusal.reason) {
    case UserFile::Refused::Reason::notRegular:
        return unreadablePreparation + u" Only regular files can be opened."_s;
    case UserFile::Refused::Reason::tooLarge:
        return unreadablePreparation + u" It is larger than 10 MB."_s;
    case UserFile::Refused::Reason::failed:
        break;
    }
    return unreadablePreparation;
}

// The text of a chosen CV file. Throws KarvoError with the sentence for the user.
QString cvText(const QString& path)
{
    QByteArray bytes;
    try {
        bytes = UserFile::read(path, maximumUserFileBytes);
    } catch (const UserFile::Refused& refusal) {
        throw KarvoError(importRefusal(refusal));
    }
    if (QFileInfo(path).suffix().toLower() == "pdf"_L1) {
        try {
            return PdfText::text(bytes);
        } catch (const PdfText::Unreadable& unreadable) {
            throw KarvoError(unreadable.reason == PdfText::Unreadable::Reason::locked
                    ? u"This PDF is protected by a password. Remove the password or paste your CV."_s
                    : u"This file could not be read as a PDF. Use a text-based PDF or paste your CV."_s);
        }
    }
    std::optional<QString> text = Text::decodeUtf8(bytes);
    if (!text)
        throw KarvoError(u"This file is not UTF-8 text. Save it as UTF-8 text or paste your CV."_s);
    return std::move(*text);
}

} // namespace

QCoro::Task<void> Studio::bootstrap()
{
    if (!m_persistSettings || bootstrapped)
        co_return;
    // Before the first wait, so that a second call during the read returns above.
    bootstrapped = true;
    const Guard alive = guard();
    const ProfileStore library = m_profileStore;

    // Library writes asked for meanwhile wait for this read, and go on on every way out.
    const auto reading = std::make_shared<Wakeup>();
    m_libraryReading = reading;
    const auto releaseWriters = qScopeGuard([reading] { reading->wake(); });

    // Each read is made before it is awaited: GCC 12 destroys temporaries of a co_await
    // expression twice.
    std::optional<Library> stored;
    QCoro::Task<Library> readingLibrary = loadDetached(library);
    try {
        stored = co_await readingLibrary;
    } catch (...) {
    }
    if (!alive)
        co_return;
    m_libraryReading.reset();

    if (!stored) {
        // An unreadable library is never overwritten during this run.
        profileLibraryWritable = false;
        liveNotice
            = u"Saved profiles could not be loaded. Save your preparation to a separate file; Mivo will "
              u"not overwrite the unreadable library."_s;
        reading->wake();
    } else {
        profiles = *stored;
        m_libraryRead = true;
        reading->wake();
        if (!alive)
            co_return;
        std::optional<Library> deleted;
        QCoro::Task<Library> readingTrash = loadDetached(library.deleted());
        try {
            deleted = co_await readingTrash;
        } catch (...) {
        }
        if (!alive)
            co_return;
        lastDeletedProfile = deleted ? lastDeletedOf(*deleted, profiles) : std::nullopt;
    }

    status = hasConnections() ? u"API connections loaded · test before going live"_s
                              : u"Add your API keys in Connection"_s;
}

// One write of the library: a profile put at its front (a save, a restore), or taken
// out of it into the trash (a deletion).
struct Studio::LibraryChange
{
    InterviewProfile profile;
    bool toTrash = false;
    QString failurePrefix; // "Could not … the profile: "
    // The refusal when the start-up read this write waited for failed; none: silent.
    std::optional<QString> unreadableRefusal;
};

namespace {

Library changed(Library library, const InterviewProfile& profile, bool removed)
{
    library = without(std::move(library), profile.id);
    if (!removed)
        library.prepend(profile);
    return library;
}

// Writes the changed library and gives it back. When this run has not read the library
// (`known` absent), the library on disk is read first: a write never replaces profiles
// it has not seen. A deletion writes the trash before the library: a failure at any
// step leaves the library file as it was, so no profile is ever missing from both.
QCoro::Task<Library> writeDetached(const ProfileStore& store, std::optional<Library> known,
    InterviewProfile profile, bool toTrash, QDateTime now)
{
    return detached(
        libraryThreads(), [store, known = std::move(known), profile = std::move(profile), toTrash, now] {
            const Library library = changed(known ? *known : store.load(), profile, toTrash);
            if (toTrash) {
                const ProfileStore trash = store.deleted();
                Library entries = without(trashForDeletion(trash, now), profile.id);
                entries.prepend(profile);
                trimTrash(entries);
                trash.save(entries);
            }
            store.save(library);
            return library;
        });
}

} // namespace

QCoro::Task<bool> Studio::changeLibrary(LibraryChange change)
{
    const Guard alive = guard();
    // A write asked for during the start-up read waits for it, and then starts from it.
    if (const std::shared_ptr<Wakeup> reading = m_libraryReading) {
        co_await reading->wait();
        if (!alive)
            co_return false;
    }
    if (!profileLibraryWritable) {
        if (change.unreadableRefusal)
            error = *change.unreadableRefusal;
        savingProfile = false;
        co_return false;
    }

    std::optional<Library> written;
    std::exception_ptr failure;
    QCoro::Task<Library> writing
        = writeDetached(m_profileStore, m_libraryRead ? std::optional(profiles.value()) : std::nullopt,
            change.profile, change.toTrash, m_clock.now());
    try {
        written = co_await writing;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!alive)
        co_return false;
    if (!written) {
        error = change.failurePrefix + friendly(failure);
        savingProfile = false;
        co_return false;
    }
    profiles = *written;
    m_libraryRead = true;
    co_return true;
}

QCoro::Task<void> Studio::saveProfile(bool asNew)
{
    if (savingProfile)
        co_return;
    if (!profileLibraryWritable) {
        error = unreadableLibrary;
        co_return;
    }
    if (!asNew && !canUpdateSelectedProfile()) {
        error = u"Load the selected profile before updating it, or save this preparation as a new profile."_s;
        co_return;
    }
    const QString company = Text::trimmed(companyName);
    const QString title = Text::trimmed(roleName);
    if (company.isEmpty() || title.isEmpty()) {
        error = u"Enter the company and role name before saving a profile."_s;
        co_return;
    }
    if (Text::characterCount(company) > maximumNameCharacters
        || Text::characterCount(title) > maximumNameCharacters) {
        error = u"Use company and role names shorter than 200 characters."_s;
        co_return;
    }

    const Guard alive = guard();
    savingProfile = true;
    const InterviewProfile* selected = selectedIn(profiles, selectedProfileID);
    const InterviewProfile profile{
        .id = asNew || !selected ? QUuid::createUuid() : selected->id,
        .company = company,
        .roleName = title,
        .preparation = currentPreparation(*this),
        .updated = m_clock.now(),
    };
    // The new profile goes first; an update thereby moves to the front.
    QCoro::Task<bool> writing = changeLibrary({
        .profile = profile,
        .failurePrefix = u"Could not save the profile: "_s,
        .unreadableRefusal = unreadableLibrary,
    });
    const bool written = co_await writing;
    if (!alive || !written)
        co_return;

    selectedProfileID = uuidText(profile.id);
    loadedProfileID = uuidText(profile.id);
    activeProfileName = profile.title();
    status = u"Profile saved on this computer"_s;
    savingProfile = false;
}

void Studio::requestProfileDeletion()
{
    if (!canDeleteSelectedProfile())
        return;
    if (const InterviewProfile* selected = selectedIn(profiles, selectedProfileID))
        profilePendingDeletion = *selected;
}

QCoro::Task<void> Studio::deleteProfile(QUuid id)
{
    if (!profileLibraryWritable || savingProfile || busy || listening || starting || readingScreen)
        co_return;
    const auto found = std::ranges::find_if(
        profiles.value(), [&id](const InterviewProfile& profile) { return profile.id == id; });
    if (found == profiles->end())
        co_return;
    const InterviewProfile deleted = *found;

    const Guard alive = guard();
    savingProfile = true;
    QCoro::Task<bool> writing = changeLibrary({
        .profile = deleted,
        .toTrash = true,
        .failurePrefix = u"Could not delete the profile: "_s,
    });
    const bool written = co_await writing;
    if (!alive || !written)
        co_return;

    const QString deletedID = uuidText(id);
    lastDeletedProfile = deleted;
    if (selectedProfileID.value() == deletedID)
        selectedProfileID = QString();
    if (loadedProfileID == deletedID) {
        loadedProfileID.clear();
        activeProfileName = u"Current preparation · saved profile deleted"_s;
    }
    if (previousPreparation && previousPreparation->profileID == deletedID) {
        previousPreparation.reset();
        canUndoProfileLoad = false;
    }
    status = u"Saved profile deleted · current preparation kept · Undo available"_s;
    savingProfile = false;
}

QCoro::Task<void> Studio::undoProfileDeletion()
{
    if (!profileLibraryWritable || savingProfile || busy || listening || starting || readingScreen
        || !lastDeletedProfile.value())
        co_return;
    const InterviewProfile restored = *lastDeletedProfile.value();
    if (std::ranges::any_of(profiles.value(),
            [&restored](const InterviewProfile& profile) { return profile.id == restored.id; }))
        co_return;

    // The trash is left as it is: the restored profile stays in it too.
    const Guard alive = guard();
    savingProfile = true;
    QCoro::Task<bool> writing = changeLibrary({
        .profile = restored,
        .failurePrefix = u"Could not restore the profile: "_s,
    });
    const bool written = co_await writing;
    if (!alive || !written)
        co_return;

    selectedProfileID = uuidText(restored.id);
    lastDeletedProfile = std::nullopt;
    status = u"Deleted profile restored · load it to use its preparation"_s;
    savingProfile = false;
}

void Studio::loadSelectedProfile()
{
    if (savingProfile || busy || listening || starting) {
        error = u"Stop listening and finish the current answer before changing profiles."_s;
        return;
    }
    const InterviewProfile* found = selectedIn(profiles, selectedProfileID);
    if (!found)
        return;
    const InterviewProfile profile = *found;

    previousPreparation = PreparationSnapshot{
        .preparation = currentPreparation(*this),
        .company = companyName,
        .roleName = roleName,
        .profileID = loadedProfileID,
        .activeName = activeProfileName,
    };
    canUndoProfileLoad = true;

    cv = profile.preparation.cv;
    role = profile.preparation.role;
    stories = profile.preparation.stories;
    factReview = profile.preparation.review;
    profileHighlights = profile.preparation.highlights;
    selectedStory = -1;
    companyName = profile.company;
    roleName = profile.roleName;
    activeProfileName = profile.title();
    loadedProfileID = uuidText(profile.id);

    // The new preparation starts a new conversation; the answer history stays.
    sessionReferences.modify([](SessionReferences& references) { references.clear(); });
    requestReferences.clear();
    previousInterviewerQuestion = QString();
    requestPreviousQuestion.clear();
    requestPreviousAnswer.clear();
    question = QString();
    answer = QString();
    answeredQuestion = QString();
    recoveryDraft = QString();
    evidence = QList<PersonalEvidence>();
    incomplete = false;
    followUp = false;
    transcript.modify([](RecentTranscript& window) { window.clear(); });

    status = u"Profile loaded · "_s + profile.title();
}

void Studio::undoProfileLoad()
{
    if (busy || listening || starting || !previousPreparation)
        return;
    const PreparationSnapshot snapshot = *previousPreparation;
    cv = snapshot.preparation.cv;
    role = snapshot.preparation.role;
    stories = snapshot.preparation.stories;
    factReview = snapshot.preparation.review;
    profileHighlights = snapshot.preparation.highlights;
    companyName = snapshot.company;
    roleName = snapshot.roleName;
    selectedProfileID = snapshot.profileID;
    loadedProfileID = snapshot.profileID;
    activeProfileName = snapshot.activeName;
    previousPreparation.reset();
    canUndoProfileLoad = false;
    selectedStory = -1;
    status = u"Previous preparation restored"_s;
}

void Studio::importCV()
{
    // Without panels (no desktop) the choice counts as cancelled.
    const std::optional<QString> path = m_services.filePanels
        ? m_services.filePanels->chooseFileToOpen({FileKind::pdf, FileKind::plainText})
        : std::nullopt;
    if (!path)
        return;
    QString text;
    try {
        text = cvText(*path);
    } catch (const KarvoError& refusal) {
        error = refusal.message();
        return;
    }
    if (Text::trimmed(text).isEmpty()) {
        error = u"No readable text found. Use a text-based PDF or paste your CV."_s;
        return;
    }
    cv = text;
    status = u"CV imported · "_s + QFileInfo(*path).fileName();
}

void Studio::savePreparation()
{
    const std::optional<QString> path = m_services.filePanels
        ? m_services.filePanels->chooseFileToSave(u"Mivo-preparation.json"_s, FileKind::json)
        : std::nullopt;
    if (!path)
        return;
    try {
        UserFile::writePrivately(*path, Json::compact(currentPreparation(*this).toJson()));
    } catch (const UserFile::Refused& refusal) {
        error = u"The preparation file could not be written (%1). Nothing was saved."_s.arg(refusal.detail);
        return;
    }
    status = u"Preparation saved on this computer"_s;
}

void Studio::loadPreparation()
{
    const std::optional<QString> path
        = m_services.filePanels ? m_services.filePanels->chooseFileToOpen({FileKind::json}) : std::nullopt;
    if (!path)
        return;
    std::optional<Preparation> loaded;
    try {
        loaded = Preparation::fromJson(Json::parseObject(UserFile::read(*path, maximumUserFileBytes)));
    } catch (const UserFile::Refused& refusal) {
        error = preparationRefusal(refusal);
        return;
    } catch (...) {
        error = unreadablePreparation;
        return;
    }

    clearSessionMaterial();
    cv = loaded->cv;
    role = loaded->role;
    stories = loaded->stories;
    factReview = loaded->review;
    profileHighlights = loaded->highlights;
    status = u"Preparation loaded"_s;
}
