/*
 * Tests the profile library on a real file system, in a temporary folder made anew for each test.
 * The store encodes a list of profiles as one JSON array and reads it back, with limits on count
 * and size. The tests check that a refused or failed save leaves the old file as it was, and that
 * a damaged file is refused as a whole. Permissions, umask and file-size limit are changed for
 * real; these and the application name belong to the whole process, so the tests put them back.
 */
#include "model/errors.h"
#include "model/json_support.h"
#include "model/profile_store.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// The number shows only in company and role; the id is new on each call, so two calls with the
// same number give different profiles.
InterviewProfile profile(int number)
{
    return InterviewProfile{
        .id = QUuid::createUuid(),
        .company = u"Company %1"_s.arg(number),
        .roleName = u"Role / %1"_s.arg(number),
        .preparation
        = Preparation{.cv = u"Led a team of 8 engineers"_s, .role = u"Staff"_s, .stories = u"Story"_s},
        .updated = QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5, 600), Qt::UTC),
    };
}

QList<InterviewProfile> profiles(int count)
{
    QList<InterviewProfile> list;
    for (int i = 0; i < count; ++i)
        list.append(profile(i));
    return list;
}

// Gives empty bytes when the file can't be opened, so a missing file and an empty one look alike
// here.
QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Creates the parent folder first, so a test can plant a file before the store has saved anything.
// A failed ASSERT leaves just this helper; the calling test runs on, already marked as failed.
void write(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// Permission bits in octal, "600".
std::string modeOf(const QString& path)
{
    struct stat info
    {
    };
    // EXPECT is used because ASSERT can't return from a function that has a result. After a
    // failure info stays zeroed and the mode reads "0".
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0) << path.toStdString();
    return QByteArray::number(info.st_mode & 07777, 8).toStdString();
}

// Root passes every permission check. Without CAP_DAC_OVERRIDE and
// CAP_DAC_READ_SEARCH in this thread's effective set, folder permissions bind it as
// they bind any user; the permitted set keeps them, so they come back afterwards.
class PermissionsEnforced
{
public:
    PermissionsEnforced()
    {
        // Pid 0 means the calling thread. Version 3 of this interface passes 64 capability bits as
        // two structures, hence the arrays of two.
        m_header = {_LINUX_CAPABILITY_VERSION_3, 0};
        ::syscall(SYS_capget, &m_header, m_saved);
        __user_cap_data_struct reduced[2] = {m_saved[0], m_saved[1]};
        // Both capability numbers are below 32, so their bits are in the first structure.
        // Permitted is left alone; clearing it too would make the restore in the destructor fail.
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        // The result is kept for the test to assert. Were the capabilities still in force, root
        // could write into the locked folder and the test would prove nothing.
        m_ok = ::syscall(SYS_capset, &m_header, reduced) == 0;
    }
    ~PermissionsEnforced() { ::syscall(SYS_capset, &m_header, m_saved); }
    bool ok() const { return m_ok; }

private:
    __user_cap_header_struct m_header{};
    __user_cap_data_struct m_saved[2]{};
    bool m_ok = false;
};

// Members are built in this order: the folder path needs scratch, and the store needs the path.
// Destruction runs in reverse, so the temporary folder goes last.
class ProfileStoreTest : public ::testing::Test
{
protected:
    QTemporaryDir scratch;
    QString folder = scratch.filePath(u"Mivo"_s);
    ProfileStore store{folder};
};

} // namespace

TEST_F(ProfileStoreTest, MissingLibraryLoadsEmptyAndCreatesNothing)
{
    const ProfileStore nested(scratch.filePath(u"a/b"_s));
    EXPECT_TRUE(nested.load().isEmpty());
    EXPECT_TRUE(nested.deleted().load().isEmpty());
    // The parent "a" is checked, not just "a/b", so no part of the path may have been created by
    // loading.
    EXPECT_FALSE(QFileInfo::exists(scratch.filePath(u"a"_s)));
}

TEST_F(ProfileStoreTest, SavesInOrderAndLoadsBack)
{
    store.save({});
    EXPECT_EQ(contents(store.file()), "[]"_ba);

    const QList<InterviewProfile> saved = profiles(3);
    store.save(saved);
    const QList<InterviewProfile> loaded = store.load();
    ASSERT_EQ(loaded.size(), 3);
    // Comparing the encoded form covers each field that is stored.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Json::compact(loaded[i].toJson()), Json::compact(saved[i].toJson()));
    EXPECT_EQ(loaded[1].title(), u"Company 1 · Role / 1"_s);
    EXPECT_EQ(loaded[0].toJson().keys(),
        (QStringList{u"company"_s, u"id"_s, u"preparation"_s, u"roleName"_s, u"updated"_s}));
}

TEST_F(ProfileStoreTest, LoadsExactlyTenMillionBytesAndNoMore)
{
    const QByteArray entry = Json::compact(profile(1).toJson());
    // The two brackets account for the 2: entry, spaces and brackets add up to exactly
    // maximumFileBytes. Spaces before the closing bracket are valid JSON, so the size is the only
    // thing tested.
    QByteArray bytes = "[" + entry + QByteArray(ProfileStore::maximumFileBytes - entry.size() - 2, ' ') + "]";
    ASSERT_EQ(bytes.size(), 10'000'000);
    write(store.file(), bytes);
    EXPECT_EQ(store.load().size(), 1);

    // One more space keeps the JSON valid, so only the size check can refuse it.
    write(store.file(), bytes + ' ');
    try {
        store.load();
        FAIL() << "a library of 10,000,001 bytes was loaded";
    } catch (const KarvoError& error) {
        EXPECT_EQ(error.message(), u"The profile library is too large to load."_s);
    }
}

TEST_F(ProfileStoreTest, RefusesTooManyOrTooLargeWithoutWriting)
{
    store.save(profiles(200));
    // Taken after a save of exactly 200, which is still allowed, and compared after 201 were
    // refused.
    const QByteArray before = contents(store.file());
    EXPECT_EQ(store.load().size(), 200);

    try {
        store.save(profiles(201));
        FAIL() << "201 profiles were saved";
    } catch (const KarvoError& error) {
        EXPECT_EQ(error.message(), u"Keep no more than 200 saved profiles in this library."_s);
    }
    EXPECT_EQ(contents(store.file()), before);

    InterviewProfile huge = profile(1);
    // The CV text alone fills the limit, so the encoded library must exceed it.
    huge.preparation.cv = QString(ProfileStore::maximumFileBytes, u'x');
    const ProfileStore fresh(scratch.filePath(u"fresh"_s));
    try {
        fresh.save({huge});
        FAIL() << "an oversized library was saved";
    } catch (const KarvoError& error) {
        EXPECT_EQ(error.message(), u"The profile library is too large. Shorten the saved preparation."_s);
    }
    // The size is checked before anything is created: even the folder must not appear.
    EXPECT_FALSE(QFileInfo::exists(fresh.directory));
}

TEST_F(ProfileStoreTest, UnreadableLibraryFailsWhole)
{
    QJsonObject withoutUpdated = profile(2).toJson();
    withoutUpdated.remove(u"updated"_s);
    QJsonObject mistyped = profile(3).toJson();
    mistyped.insert(u"company"_s, 7);
    const QByteArray good = Json::compact(profile(1).toJson());
    // Most cases begin with a good profile, so returning the readable part of a damaged library
    // would fail the test. The fourth is a valid object without the enclosing array, the fifth an
    // array that is never closed.
    const QByteArray cases[] = {
        "[" + good + "," + Json::compact(withoutUpdated) + "]",
        "[" + good + "," + Json::compact(mistyped) + "]",
        "[" + good + ",3]",
        good,
        "[" + good,
        "",
    };
    for (const QByteArray& bytes : cases) {
        write(store.file(), bytes);
        EXPECT_THROW(store.load(), DecodingError) << bytes.left(80).toStdString();
    }
}

TEST_F(ProfileStoreTest, OwnerOnlyWhateverTheUmask)
{
    // A umask that takes bits from the owner, too, changes none of it.
    const mode_t previous = ::umask(0277);
    // Under this umask a folder requested with 0700 comes out as 0500, and an ordinary user
    // couldn't create y inside x. The modes must therefore be set explicitly, before the next
    // level is made.
    const ProfileStore nested(scratch.filePath(u"x/y"_s));
    nested.save(profiles(1));
    EXPECT_EQ(modeOf(nested.file()), "600");
    EXPECT_EQ(modeOf(scratch.filePath(u"x"_s)), "700");
    EXPECT_EQ(modeOf(nested.directory), "700");

    // An old library readable by others is replaced by an owner-only one, even under a
    // umask that takes nothing away; a folder that was there before keeps its own
    // permissions.
    ::umask(0);
    // With the umask at 0, a file created with default permissions would be open to others, so 600
    // below has to come from the store itself.
    write(store.file(), "[]");
    ASSERT_EQ(::chmod(QFile::encodeName(store.file()).constData(), 0644), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(store.directory).constData(), 0755), 0);
    store.save(profiles(1));
    EXPECT_EQ(modeOf(store.file()), "600");
    EXPECT_EQ(modeOf(store.directory), "755");
    ::umask(previous);
}

TEST_F(ProfileStoreTest, FailedWriteKeepsTheOldLibrary)
{
    store.save(profiles(2));
    const QByteArray before = contents(store.file());
    // Counts files besides the library, hidden ones included, so a temporary file left by a broken
    // save shows up.
    const auto leftovers = [&] { return QDir(folder).entryList(QDir::Files | QDir::Hidden).size() - 1; };

    // A folder the program may not write into.
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0500), 0);
    {
        // The inner block ends the reduced rights before the folder is opened up again and the
        // library is read.
        PermissionsEnforced enforced;
        ASSERT_TRUE(enforced.ok());
        EXPECT_THROW(store.save(profiles(3)), KarvoError);
        // Here the folder itself can't be created, a step before any file is written; the error
        // type is the same.
        EXPECT_THROW(ProfileStore(folder + u"/inner"_s).save({}), KarvoError);
    }
    ::chmod(QFile::encodeName(folder).constData(), 0700);
    EXPECT_EQ(contents(store.file()), before);

    // A write that breaks off half way: the file-size limit stops it.
    struct rlimit saved
    {
    };
    ::getrlimit(RLIMIT_FSIZE, &saved);
    // The default action of SIGXFSZ ends the process. With the signal ignored, the write fails
    // with an error that the store can report.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Only the soft limit is lowered, since a process without privileges couldn't raise the hard
    // one again. A hundred profiles take far more than 4096 bytes, so the write starts and then
    // breaks off.
    small.rlim_cur = 4096;
    ::setrlimit(RLIMIT_FSIZE, &small);
    try {
        store.save(profiles(100));
        // ADD_FAILURE lets the test go on. FAIL would return at once and leave the limit and the
        // signal handler changed for the tests that follow.
        ADD_FAILURE() << "a write past the file-size limit succeeded";
    } catch (const KarvoError& error) {
        EXPECT_TRUE(error.message().endsWith(u"The saved library was left unchanged."_s))
            << error.message().toStdString();
    }
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);
    EXPECT_EQ(contents(store.file()), before);
    EXPECT_EQ(leftovers(), 0);
}

TEST_F(ProfileStoreTest, TrashAndDefaultFolders)
{
    EXPECT_EQ(store.deleted().file(), folder + u"/Deleted profiles/interview-profiles.json"_s);
    store.deleted().save(profiles(1));
    // Deleted profiles are a separate library in a subfolder; saving there puts nothing into the
    // main one.
    EXPECT_TRUE(store.load().isEmpty());
    EXPECT_EQ(store.deleted().load().size(), 1);

    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    const QString testName = QCoreApplication::applicationName();
    // An application name other than the program's own becomes part of the default folder, which
    // keeps a test binary away from the user's real library.
    EXPECT_EQ(ProfileStore().directory, data + u"/Mivo-"_s + testName);
    QCoreApplication::setApplicationName(u"app.mivo.interview"_s);
    EXPECT_EQ(ProfileStore().directory, data + u"/Mivo"_s);
    // The name is shared by the whole process, so later tests would otherwise get the real default
    // folder.
    QCoreApplication::setApplicationName(testName);
}
