/*
 * Checks how a Studio reads, saves, deletes, restores and loads interview profiles, using real
 * files in the rig's profile directory. The library and its trash are two stores: bootstrap()
 * reads both, saving writes the library, and deleting moves a profile from one to the other. Most
 * tests use a Fixture, which writes a library, makes a Studio and waits for its bootstrap, then
 * compare the Studio's list with what is on disk. Where the moment of the read matters,
 * HeldLibrary puts a FIFO in place of the library file. One rule runs through the tests: a library
 * that could not be read is left as it is.
 */
#include "session/studio.h"

#include "model/uuid_text.h"
#include "support/async_test.h"
#include "support/qt_printers.h"
#include "support/studio_rig.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <functional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// Shown as liveNotice when the start-up read fails. A save refused for the same reason sets the
// error further down, unreadableLibrary, so the two are told apart.
const QString unreadableNotice
    = u"Saved profiles could not be loaded. Save your preparation to a separate file; "
      u"Mivo will not overwrite the unreadable library."_s;
const QString noConnections = u"Add your API keys in Connection"_s;
const QString unreadableLibrary
    = u"The profile library could not be read. Save preparation to a separate file to keep your changes."_s;
const QString deletedName = u"Current preparation · saved profile deleted"_s;

// The CV is made from the company, "Acme CV" for Acme, so a test can see whose preparation is in
// the editors. Profiles are matched by id, so a test that needs the same one in two places keeps
// the object instead of calling this twice.
InterviewProfile profileFor(const QString& company)
{
    return InterviewProfile{
        .company = company, .roleName = u"Analyst"_s, .preparation = {.cv = company + u" CV"_s}};
}

// Keeps the order of the list, so comparing the names also checks which profile is in front.
QStringList companies(const QList<InterviewProfile>& profiles)
{
    QStringList names;
    for (const InterviewProfile& profile : profiles)
        names.append(profile.company);
    return names;
}

// The folder is created first, because that of the trash may not exist before anything was
// deleted. A failed ASSERT leaves this helper but not the test that called it.
void writeGarbage(const QString& file)
{
    QDir().mkpath(QFileInfo(file).path());
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write("not a library");
}

// Reduces the offered undo to an id, which is enough to tell the profiles apart; no value means
// that there is nothing to undo.
std::optional<QUuid> deletedID(const Studio& studio)
{
    const std::optional<InterviewProfile>& deleted = studio.lastDeletedProfile.value();
    return deleted ? std::optional(deleted->id) : std::nullopt;
}

// Returns the nine permission bits without the file type, ready to compare with 0600 or 0700. If
// the file is missing, the check fails and the zeroed status gives 0.
mode_t permissions(const QString& path)
{
    struct stat status
    {
    };
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &status), 0) << path.toStdString();
    return status.st_mode & 0777;
}

// A Studio whose start-up read found the given library.
struct Fixture
{
    StudioRig rig;
    // Works on the same directory as the Studio, so a test can prepare or change files without the
    // Studio knowing, and read back what it wrote.
    ProfileStore store{rig.profileDirectory()};
    std::unique_ptr<Studio> studio;

    // The library is written before the Studio exists, so the start-up read finds it. An empty
    // list writes no file at all, and with persist off the bootstrap leaves the Studio's list
    // empty.
    explicit Fixture(const QList<InterviewProfile>& library = {}, bool persist = true)
    {
        if (!library.isEmpty())
            store.save(library);
        studio = rig.make(persist);
        awaitTask(studio->bootstrap());
    }
    ~Fixture() { studio.reset(); }

    void name(const QString& company, const QString& role)
    {
        studio->companyName = company;
        studio->roleName = role;
    }
    // Selecting does not load: the editors keep their text until loadSelectedProfile() is called,
    // and an update is refused until then.
    void select(const InterviewProfile& profile) { studio->selectedProfileID = uuidText(profile.id); }
    void save(bool asNew) { awaitTask(studio->saveProfile(asNew)); }
    // Reads the file afresh on each call, so it shows what was really written and not what the
    // Studio holds in memory.
    QStringList onDisk() const { return companies(store.load()); }
    QStringList inTrash() const { return companies(store.deleted().load()); }
};

// A library file that keeps its reader waiting until the test hands it the bytes: a
// FIFO. The read runs off the main thread, so the test knows the read is under way for
// as long as it likes.
class HeldLibrary
{
public:
    explicit HeldLibrary(const QString& file)
        : m_file(QFile::encodeName(file))
    {
        // The FIFO has to exist before the Studio begins to read, and its folder before the FIFO.
        QDir().mkpath(QFileInfo(file).path());
        EXPECT_EQ(::mkfifo(m_file.constData(), 0600), 0);
    }

    // Once the reader has opened the file: the bytes, then the end of the file.
    void release(const QByteArray& bytes) const
    {
        int fd = -1;
        // Opening a FIFO for writing without blocking fails as long as nobody has it open for
        // reading. Trying until it works therefore also waits for the Studio's read to begin.
        ASSERT_TRUE(waitUntil([&] { return (fd = ::open(m_file.constData(), O_WRONLY | O_NONBLOCK)) >= 0; }));
        // The bytes must fit into the pipe's buffer, because a write that does not block may
        // otherwise stop short. Closing the descriptor afterwards is what gives the reader the end
        // of the file.
        EXPECT_EQ(::write(fd, bytes.constData(), size_t(bytes.size())), bytes.size());
        ::close(fd);
    }

    bool stillHeld() const
    {
        struct stat status
        {
        };
        // A save that replaced the library would have left an ordinary file under this name, so a
        // FIFO still being there proves that none did.
        return ::stat(m_file.constData(), &status) == 0 && S_ISFIFO(status.st_mode);
    }

private:
    QByteArray m_file;
};

} // namespace

TEST(StudioBootstrap, WithoutPersistTheLibraryIsNotReadAndNothingChanges)
{
    StudioRig rig;
    ProfileStore(rig.profileDirectory()).save({profileFor(u"Acme"_s)});
    const auto studio = rig.make(false);
    int changes = 0;
    // Connected before the bootstrap, so that a single announced change would be counted, even one
    // that sets the same value again.
    QObject::connect(studio.get(), &Studio::willChange, [&] { ++changes; });

    awaitTask(studio->bootstrap());

    EXPECT_EQ(changes, 0);
    EXPECT_TRUE(studio->profiles->isEmpty());
    EXPECT_EQ(studio->status.value(), u"Add your API keys to get started"_s);
    EXPECT_FALSE(studio->bootstrapped);
}

TEST(StudioBootstrap, ReadsTheLibraryAndOffersTheNewestTrashEntryNotBackInIt)
{
    StudioRig rig;
    const InterviewProfile restored = profileFor(u"Restored"_s);
    const ProfileStore store(rig.profileDirectory());
    store.save({profileFor(u"Acme"_s), restored});
    // Newest first. Restored is the newest, but the same profile is back in the library, so the
    // offer goes to Gone, the next one; Older is never reached.
    store.deleted().save({restored, profileFor(u"Gone"_s), profileFor(u"Older"_s)});
    const auto studio = rig.make(true);

    awaitTask(studio->bootstrap());

    EXPECT_TRUE(studio->bootstrapped);
    EXPECT_EQ(companies(studio->profiles), (QStringList{u"Acme"_s, u"Restored"_s}));
    ASSERT_TRUE(studio->lastDeletedProfile.value());
    EXPECT_EQ(studio->lastDeletedProfile.value()->company, u"Gone"_s);
    EXPECT_TRUE(studio->profileLibraryWritable);
    EXPECT_EQ(studio->liveNotice.value(), std::nullopt);
    EXPECT_EQ(studio->status.value(), noConnections);
}

TEST(StudioBootstrap, TheStatusSaysWhetherConnectionsAreLoaded)
{
    StudioRig rig;
    const auto studio = rig.make(true);
    studio->pool().add(APIProvider::groq, u"gsk_key"_s, u"llama-3.1-8b-instant"_s, false);

    awaitTask(studio->bootstrap());

    EXPECT_EQ(studio->status.value(), u"API connections loaded · test before going live"_s);
    EXPECT_TRUE(studio->profiles->isEmpty());
    EXPECT_EQ(studio->lastDeletedProfile.value(), std::nullopt);
}

TEST(StudioBootstrap, AnUnreadableLibraryBecomesReadOnlyAndItsTrashIsNotRead)
{
    StudioRig rig;
    const ProfileStore store(rig.profileDirectory());
    // This trash is readable and would normally bring an offer to undo. That none appears shows
    // that the failed library read ended the bootstrap before the trash.
    store.deleted().save({profileFor(u"Gone"_s)});
    writeGarbage(store.file());
    const auto studio = rig.make(true);

    awaitTask(studio->bootstrap());

    EXPECT_FALSE(studio->profileLibraryWritable);
    EXPECT_EQ(studio->liveNotice.value(), unreadableNotice);
    EXPECT_TRUE(studio->profiles->isEmpty());
    EXPECT_EQ(studio->lastDeletedProfile.value(), std::nullopt);
    EXPECT_EQ(studio->status.value(), noConnections);
}

TEST(StudioBootstrap, AnUnreadableTrashOnlyLosesTheUndo)
{
    StudioRig rig;
    const ProfileStore store(rig.profileDirectory());
    store.save({profileFor(u"Acme"_s)});
    // The library beside it is intact, so it stays writable and no notice appears; the undo is the
    // one thing missing.
    writeGarbage(store.deleted().file());
    const auto studio = rig.make(true);

    awaitTask(studio->bootstrap());

    EXPECT_TRUE(studio->profileLibraryWritable);
    EXPECT_EQ(companies(studio->profiles), QStringList{u"Acme"_s});
    EXPECT_EQ(studio->lastDeletedProfile.value(), std::nullopt);
    EXPECT_EQ(studio->liveNotice.value(), std::nullopt);
}

TEST(StudioBootstrap, RunsOnceEvenWhenCalledDuringTheRead)
{
    StudioRig rig;
    const HeldLibrary library(ProfileStore(rig.profileDirectory()).file());
    const auto studio = rig.make(true);

    const TaskProbe<void> first(studio->bootstrap());
    // The first call is stuck in its read, which the FIFO holds. The second must return at once
    // instead of starting another read or waiting for the first.
    const TaskProbe<void> second(studio->bootstrap());
    EXPECT_TRUE(second.done());
    library.release(ProfileStore::encode({profileFor(u"Acme"_s)}));
    first.wait();
    EXPECT_EQ(companies(studio->profiles), QStringList{u"Acme"_s});

    // Both the status and the file are changed now, so a bootstrap that read again would overwrite
    // "later" and empty the list.
    studio->status = u"later"_s;
    ProfileStore(rig.profileDirectory()).save({});
    awaitTask(studio->bootstrap());
    EXPECT_EQ(studio->status.value(), u"later"_s);
    EXPECT_EQ(companies(studio->profiles), QStringList{u"Acme"_s});
}

TEST(StudioBootstrap, AReadThatEndsAfterTheStudioIsGoneTouchesNothing)
{
    StudioRig rig;
    ProfileStore(rig.profileDirectory()).save({profileFor(u"Acme"_s)});
    auto studio = rig.make(true);

    const TaskProbe<void> probe(studio->bootstrap());
    // The read runs off the main thread, so the Studio may be gone by the time its result comes
    // back. The task must still reach its end, and without an exception.
    studio.reset();

    probe.wait();
    EXPECT_EQ(probe.error(), nullptr);
}

TEST(StudioSaveProfile, RefusalsChangeNothing)
{
    struct Case
    {
        const char* name;
        std::function<void(Fixture&)> arrange;
        bool asNew;
        QString error;
    };
    const QString names = u"Enter the company and role name before saving a profile."_s;
    const QString tooLong = u"Use company and role names shorter than 200 characters."_s;
    // 201 user-perceived characters, each a letter and a combining accent.
    const QString longName = QString(u"e\u0301"_s).repeated(201);
    // Each row spoils one thing in a setup that could otherwise be saved. The "update without
    // loading" row selects a profile but does not load it, and asks for an update rather than a
    // new profile.
    const Case cases[] = {
        {"read-only library", [](Fixture& f) { f.studio->profileLibraryWritable = false; }, true,
            unreadableLibrary},
        {"update without loading", [](Fixture& f) { f.select(f.studio->profiles->first()); }, false,
            u"Load the selected profile before updating it, or save this preparation as a new profile."_s},
        {"blank company", [](Fixture& f) { f.name(u" \n"_s, u"Analyst"_s); }, true, names},
        {"blank role", [](Fixture& f) { f.name(u"Acme"_s, QString()); }, true, names},
        {"company too long", [&](Fixture& f) { f.name(longName, u"Analyst"_s); }, true, tooLong},
        {"role too long", [&](Fixture& f) { f.name(u"Acme"_s, longName); }, true, tooLong},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new Fixture for each row, since a row may leave the library read-only or a profile
        // selected.
        Fixture f({profileFor(u"Stored"_s)});
        f.name(u"Acme"_s, u"Analyst"_s);
        c.arrange(f);
        f.save(c.asNew);
        EXPECT_EQ(f.studio->error.value(), c.error);
        EXPECT_FALSE(f.studio->savingProfile);
        EXPECT_EQ(companies(f.studio->profiles), QStringList{u"Stored"_s});
        // The list in memory and the file are checked separately: a refusal must come before
        // either of them changes.
        EXPECT_EQ(f.onDisk(), QStringList{u"Stored"_s});
        EXPECT_TRUE(f.studio->loadedProfileID.isEmpty());
    }
}

TEST(StudioSaveProfile, SavesTrimmedNamesUpdatesInPlaceAndSavesAsNew)
{
    Fixture f({profileFor(u"Stored"_s)});
    f.studio->cv = u"My CV"_s;
    // 200 user-perceived characters are allowed.
    const QString longest = QString(u"e\u0301"_s).repeated(200);
    // The longest name has 400 UTF-16 units but 200 characters as a reader counts them, and it is
    // the latter that the limit is about.
    f.name(u"  Acme\n"_s, longest);
    // Highlights of other texts are not saved.
    f.studio->profileHighlights = ProfileHighlights{.inputID = u"other texts"_s,
        .items = {{.id = QUuid::createUuid(), .quote = u"My CV"_s}},
        .generatedBy = u"Groq"_s,
        .created = f.rig.clock.now()};
    f.save(true);

    ASSERT_EQ(f.studio->error.value(), std::nullopt);
    // A new profile goes to the front of the list, before the one that was already stored.
    const InterviewProfile saved = f.studio->profiles->first();
    EXPECT_EQ(saved.company, u"Acme"_s);
    EXPECT_EQ(saved.roleName, longest);
    EXPECT_EQ(saved.preparation.cv, u"My CV"_s);
    EXPECT_EQ(saved.preparation.highlights, std::nullopt);
    EXPECT_EQ(saved.updated, f.rig.clock.now());
    EXPECT_EQ(f.studio->companyName.value(), u"  Acme\n"_s) << "the field keeps what was typed";
    EXPECT_EQ(f.studio->selectedProfileID.value(), uuidText(saved.id));
    EXPECT_EQ(f.studio->loadedProfileID, uuidText(saved.id));
    EXPECT_EQ(f.studio->activeProfileName.value(), saved.title());
    EXPECT_EQ(f.studio->status.value(), u"Profile saved on this computer"_s);
    EXPECT_FALSE(f.studio->savingProfile);
    EXPECT_EQ(f.onDisk(), (QStringList{u"Acme"_s, u"Stored"_s}));
    EXPECT_EQ(permissions(f.store.file()), 0600);

    // An update of the loaded profile moves it to the front with its id and a new time.
    f.select(f.studio->profiles->last());
    // Without this load the update below would be refused. It also makes Stored the loaded profile
    // in place of Acme, which the save had loaded.
    f.studio->loadSelectedProfile();
    f.name(u"Stored"_s, u"Lead"_s);
    // Moves the clock so that the new time can be told from that of the first save.
    f.rig.clock.advance(60);
    // Taken before the save, which moves the profile from the end to the front, where last() would
    // then give Acme.
    const QUuid storedID = f.studio->profiles->last().id;
    f.save(false);
    EXPECT_EQ(companies(f.studio->profiles), (QStringList{u"Stored"_s, u"Acme"_s}));
    EXPECT_EQ(f.studio->profiles->first().id, storedID);
    EXPECT_EQ(f.studio->profiles->first().roleName, u"Lead"_s);
    EXPECT_EQ(f.studio->profiles->first().updated, f.rig.clock.now());

    // Saving as new while it is loaded makes a second profile, which becomes the loaded one.
    f.save(true);
    // The copy has the same company and role as the profile it came from, so it is told apart by
    // its new id.
    ASSERT_EQ(f.studio->profiles->size(), 3);
    const QUuid copyID = f.studio->profiles->first().id;
    EXPECT_NE(copyID, storedID);
    EXPECT_EQ(f.studio->loadedProfileID, uuidText(copyID));
    EXPECT_EQ(f.studio->selectedProfileID.value(), uuidText(copyID));
}

TEST(StudioSaveProfile, TheStoresRefusalIsShownAndTheLibraryKept)
{
    QList<InterviewProfile> full;
    // Fills the library to its limit of 200, so that one more is refused by the store itself, not
    // by the Studio's own checks. The Studio shows the store's sentence after "Could not save the
    // profile: ".
    for (int i = 0; i < ProfileStore::maximumProfiles; ++i)
        full.append(profileFor(u"P%1"_s.arg(i)));
    Fixture f(full);
    f.name(u"One more"_s, u"Analyst"_s);
    f.save(true);
    EXPECT_EQ(f.studio->error.value(),
        u"Could not save the profile: Keep no more than 200 saved profiles in this library."_s);
    EXPECT_EQ(f.studio->profiles->size(), ProfileStore::maximumProfiles);
    EXPECT_EQ(f.store.load().size(), ProfileStore::maximumProfiles);
    EXPECT_FALSE(f.studio->savingProfile);
    // The new profile is not selected, since it was not saved.
    EXPECT_TRUE(f.studio->selectedProfileID->isEmpty());
}

// A write never replaces a library this run has not read: without persistence the
// library was never read, and during the start-up read it is not read yet.
TEST(StudioSaveProfile, NeverReplacesALibraryItHasNotRead)
{
    {
        SCOPED_TRACE("without persistence");
        Fixture f({profileFor(u"A"_s), profileFor(u"B"_s)}, false);
        ASSERT_TRUE(f.studio->profiles->isEmpty());
        f.name(u"C"_s, u"Analyst"_s);
        f.save(true);
        // The Studio's list was empty, yet A and B are still in the file: the save first read the
        // library and then put C in front of it. The Studio takes over the whole result, as the
        // next check shows.
        EXPECT_EQ(f.onDisk(), (QStringList{u"C"_s, u"A"_s, u"B"_s}));
        EXPECT_EQ(companies(f.studio->profiles), (QStringList{u"C"_s, u"A"_s, u"B"_s}));
    }
    // During the start-up read a save waits for it, then starts from what it read; when
    // the read fails, the save is refused and the file stays as it was.
    for (const bool readable : {true, false}) {
        SCOPED_TRACE(readable ? "during the start-up read" : "during a start-up read that fails");
        StudioRig rig;
        const ProfileStore store(rig.profileDirectory());
        const HeldLibrary library(store.file());
        const auto studio = rig.make(true);
        // The read has to be under way before the save is asked for. The FIFO keeps it there, so
        // the save is certain to arrive in the middle.
        const TaskProbe<void> reading(studio->bootstrap());
        studio->companyName = u"C"_s;
        studio->roleName = u"Analyst"_s;
        const TaskProbe<void> saving(studio->saveProfile(true));
        EXPECT_FALSE(saving.done());
        library.release(
            readable ? ProfileStore::encode({profileFor(u"A"_s), profileFor(u"B"_s)}) : "not a library"_ba);
        reading.wait();
        saving.wait();
        EXPECT_FALSE(studio->savingProfile);
        if (readable) {
            // Loading works again because the save put an ordinary file where the FIFO was;
            // reading a FIFO that nobody writes to would hang here.
            EXPECT_EQ(companies(store.load()), (QStringList{u"C"_s, u"A"_s, u"B"_s}));
            EXPECT_EQ(companies(studio->profiles), (QStringList{u"C"_s, u"A"_s, u"B"_s}));
            EXPECT_EQ(studio->error.value(), std::nullopt);
        } else {
            // The save was waiting when the read failed. It ends with the same refusal as a save
            // in a library known to be read-only.
            EXPECT_EQ(studio->error.value(), unreadableLibrary);
            EXPECT_TRUE(library.stillHeld()) << "the unreadable library was not replaced";
        }
    }
}

TEST(StudioDeleteProfile, TheLoadedProfileGoesToTheTrashAndTheEditorsKeepItsText)
{
    const InterviewProfile acme = profileFor(u"Acme"_s);
    const InterviewProfile other = profileFor(u"Other"_s);
    Fixture f({acme, other});
    // Load Other, then Acme: the snapshot of the last load holds Other's id.
    f.select(other);
    // The first load puts the preparation typed before it into the snapshot, and the second
    // replaces that with Other. Each load keeps just one step to go back to.
    f.studio->loadSelectedProfile();
    f.select(acme);
    f.studio->loadSelectedProfile();
    ASSERT_TRUE(f.studio->canUndoProfileLoad);

    // Asking for the deletion only notes which profile is meant; nothing is removed until
    // deleteProfile() is called with its id.
    f.studio->requestProfileDeletion();
    ASSERT_TRUE(f.studio->profilePendingDeletion.value());
    EXPECT_EQ(f.studio->profilePendingDeletion.value()->id, acme.id);
    awaitTask(f.studio->deleteProfile(acme.id));

    EXPECT_EQ(companies(f.studio->profiles), QStringList{u"Other"_s});
    EXPECT_EQ(f.onDisk(), QStringList{u"Other"_s});
    EXPECT_EQ(f.inTrash(), QStringList{u"Acme"_s});
    EXPECT_EQ(deletedID(*f.studio), acme.id);
    EXPECT_TRUE(f.studio->selectedProfileID->isEmpty());
    EXPECT_TRUE(f.studio->loadedProfileID.isEmpty());
    EXPECT_EQ(f.studio->activeProfileName.value(), deletedName);
    // Deleting the loaded profile cuts the link to the library but not the work: the editors still
    // hold Acme's CV, under a name that says its saved profile is gone.
    EXPECT_EQ(f.studio->cv.value(), u"Acme CV"_s);
    EXPECT_TRUE(f.studio->canUndoProfileLoad) << "the snapshot names Other, which is still there";
    EXPECT_EQ(
        f.studio->status.value(), u"Saved profile deleted · current preparation kept · Undo available"_s);
    EXPECT_FALSE(f.studio->savingProfile);

    // Deleting the profile the snapshot holds removes the undo of that load.
    awaitTask(f.studio->deleteProfile(other.id));
    // The snapshot would have led back to a profile that is no longer in the library. Other itself
    // was not loaded, so it is the snapshot's id that counts here.
    EXPECT_FALSE(f.studio->canUndoProfileLoad);
    EXPECT_FALSE(f.studio->previousPreparation.has_value());
    EXPECT_EQ(f.inTrash(), (QStringList{u"Other"_s, u"Acme"_s}));
    // The trash holds the same private texts as the library, so its file and its directory are
    // open to the owner alone.
    EXPECT_EQ(permissions(f.store.deleted().file()), 0600);
    EXPECT_EQ(permissions(f.store.deleted().directory), 0700);
}

TEST(StudioDeleteProfile, BlockedOrUnknownDeletionsDoNothing)
{
    const InterviewProfile acme = profileFor(u"Acme"_s);
    Fixture f({acme});
    // An id that is not in the library ends quietly, before any file is written.
    awaitTask(f.studio->deleteProfile(QUuid::createUuid()));
    // Set by hand, with no capture behind it. It blocks the deletion and also the request for one,
    // which leaves no profile pending.
    f.studio->listening = true;
    awaitTask(f.studio->deleteProfile(acme.id));
    f.select(acme);
    f.studio->requestProfileDeletion();
    EXPECT_EQ(f.studio->profilePendingDeletion.value(), std::nullopt);
    EXPECT_EQ(f.onDisk(), QStringList{u"Acme"_s});
    EXPECT_FALSE(QFileInfo::exists(f.store.deleted().file()));
    EXPECT_FALSE(f.studio->savingProfile);
}

TEST(StudioDeleteProfile, AFullTrashDropsItsOldestEntries)
{
    QList<InterviewProfile> trash;
    for (int i = 0; i < ProfileStore::maximumProfiles; ++i)
        trash.append(profileFor(u"T%1"_s.arg(i)));
    const InterviewProfile acme = profileFor(u"Acme"_s);
    Fixture f({acme});
    // Written after the bootstrap, so the Studio does not have these entries in memory; the
    // deletion has to read the trash from disk before adding to it.
    f.store.deleted().save(trash);

    awaitTask(f.studio->deleteProfile(acme.id));

    EXPECT_EQ(f.studio->error.value(), std::nullopt);
    const QStringList kept = f.inTrash();
    ASSERT_EQ(kept.size(), ProfileStore::maximumProfiles);
    EXPECT_EQ(kept.first(), u"Acme"_s);
    // The trash held T0 to T199, newest first. Acme in front makes 201, one over the limit, so
    // T199 falls off the end and T198 is now the last.
    EXPECT_EQ(kept.last(), u"T198"_s);
    EXPECT_TRUE(f.onDisk().isEmpty());
}

TEST(StudioDeleteProfile, AnUnreadableTrashIsMovedAsideAndANewOneStarted)
{
    const InterviewProfile acme = profileFor(u"Acme"_s);
    Fixture f({acme});
    writeGarbage(f.store.deleted().file());

    awaitTask(f.studio->deleteProfile(acme.id));

    EXPECT_EQ(f.studio->error.value(), std::nullopt);
    // The deletion still goes through: the broken trash file does not block it, and the new trash
    // starts with the profile just deleted.
    EXPECT_EQ(f.inTrash(), QStringList{u"Acme"_s});
    EXPECT_TRUE(f.onDisk().isEmpty());
    const QStringList aside = QDir(f.store.deleted().directory)
                                  .entryList({u"interview-profiles-unreadable-20260302-090000*.json"_s});
    ASSERT_EQ(aside.size(), 1);
    QFile moved(QDir(f.store.deleted().directory).filePath(aside.first()));
    ASSERT_TRUE(moved.open(QIODevice::ReadOnly));
    // The old bytes are kept unchanged under the new name, so whatever could still be rescued from
    // them is not lost.
    EXPECT_EQ(moved.readAll(), "not a library"_ba);
}

TEST(StudioDeleteProfile, UndoRestoresToTheFrontWithoutLoading)
{
    const InterviewProfile acme = profileFor(u"Acme"_s);
    Fixture f({acme, profileFor(u"Other"_s)});
    awaitTask(f.studio->deleteProfile(acme.id));
    // Typed between the deletion and its undo, to show that restoring a profile does not put its
    // CV into the editors.
    f.studio->cv = u"typed meanwhile"_s;

    awaitTask(f.studio->undoProfileDeletion());

    EXPECT_EQ(companies(f.studio->profiles), (QStringList{u"Acme"_s, u"Other"_s}));
    EXPECT_EQ(f.onDisk(), (QStringList{u"Acme"_s, u"Other"_s}));
    // A restored profile may stay in the trash, because the bootstrap passes over entries that are
    // back in the library.
    EXPECT_EQ(f.inTrash(), QStringList{u"Acme"_s}) << "the trash is left as it is";
    EXPECT_EQ(f.studio->selectedProfileID.value(), uuidText(acme.id));
    EXPECT_EQ(deletedID(*f.studio), std::nullopt);
    EXPECT_EQ(f.studio->cv.value(), u"typed meanwhile"_s);
    EXPECT_EQ(f.studio->status.value(), u"Deleted profile restored · load it to use its preparation"_s);

    // Back in the library already: nothing happens and the offer stays.
    f.studio->lastDeletedProfile = acme;
    f.studio->status = u"before"_s;
    awaitTask(f.studio->undoProfileDeletion());
    EXPECT_EQ(deletedID(*f.studio), acme.id);
    EXPECT_EQ(f.studio->status.value(), u"before"_s);
}

TEST(StudioLoadProfile, LoadsResetsTheQuestionStateAndUndoes)
{
    InterviewProfile acme = profileFor(u"Acme"_s);
    acme.preparation.role = u"Acme job"_s;
    acme.preparation.stories = u"Acme story"_s;
    Fixture f({acme});
    f.studio->cv = u"Mine"_s;
    f.name(u"My company"_s, u"My role"_s);
    f.studio->question = u"What is your name?"_s;
    f.studio->answer = u"Alex."_s;
    f.studio->followUp = true;
    // An index into the stories now in the editors. The load brings in other stories, so the pick
    // goes back to -1, meaning none.
    f.studio->selectedStory = 2;
    f.studio->history = QList<Turn>{Turn{.question = u"Earlier?"_s}};
    f.studio->sessionReferences.modify([](SessionReferences& references) { references.add(u"A passage"_s); });
    f.studio->transcript.modify([](RecentTranscript& window) { window.receive(u"hello there"_s, true); });

    // Set by hand to get the refusal. The flag is cleared afterwards, and the same load then
    // succeeds with nothing else changed.
    f.studio->busy = true;
    f.select(acme);
    f.studio->loadSelectedProfile();
    EXPECT_EQ(
        f.studio->error.value(), u"Stop listening and finish the current answer before changing profiles."_s);
    EXPECT_EQ(f.studio->cv.value(), u"Mine"_s);
    f.studio->busy = false;

    f.studio->loadSelectedProfile();
    EXPECT_EQ(f.studio->cv.value(), u"Acme CV"_s);
    EXPECT_EQ(f.studio->role.value(), u"Acme job"_s);
    EXPECT_EQ(f.studio->stories.value(), u"Acme story"_s);
    EXPECT_EQ(f.studio->companyName.value(), u"Acme"_s);
    // The title joins the company and the role, "Acme · Analyst", as the status below spells out.
    EXPECT_EQ(f.studio->activeProfileName.value(), acme.title());
    EXPECT_EQ(f.studio->loadedProfileID, uuidText(acme.id));
    EXPECT_EQ(f.studio->selectedStory.value(), -1);
    EXPECT_TRUE(f.studio->question->isEmpty());
    EXPECT_TRUE(f.studio->answer->isEmpty());
    EXPECT_FALSE(f.studio->followUp);
    EXPECT_TRUE(f.studio->sessionReferences->passages().isEmpty());
    EXPECT_TRUE(f.studio->transcript->entries().isEmpty());
    EXPECT_EQ(f.studio->history->size(), 1) << "the answer history stays";
    EXPECT_EQ(f.studio->status.value(), u"Profile loaded · Acme · Analyst"_s);
    EXPECT_TRUE(f.studio->canUndoProfileLoad);

    // Brings back the CV and the two names from before the load. No profile was loaded at that
    // time, so the selection and the loaded id become empty again. The snapshot is used up, so
    // there is no second undo.
    f.studio->undoProfileLoad();
    EXPECT_EQ(f.studio->cv.value(), u"Mine"_s);
    EXPECT_EQ(f.studio->companyName.value(), u"My company"_s);
    EXPECT_EQ(f.studio->roleName.value(), u"My role"_s);
    EXPECT_TRUE(f.studio->selectedProfileID->isEmpty());
    EXPECT_TRUE(f.studio->loadedProfileID.isEmpty());
    EXPECT_EQ(f.studio->activeProfileName.value(), u"Current preparation"_s);
    EXPECT_FALSE(f.studio->canUndoProfileLoad);
    EXPECT_FALSE(f.studio->previousPreparation.has_value());
    EXPECT_TRUE(f.studio->question->isEmpty()) << "what the load cleared stays cleared";
    EXPECT_EQ(f.studio->status.value(), u"Previous preparation restored"_s);
}
