#include "session/studio.h"

#include "support/async_test.h"
#include "support/qt_printers.h"
#include "support/studio_rig.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

using namespace Qt::StringLiterals;

namespace {

const QString unreadableNotice
    = u"Saved profiles could not be loaded. Save your preparation to a separate file; "
      u"Mivo will not overwrite the unreadable library."_s;
const QString noConnections = u"Add your API keys in Connection"_s;

InterviewProfile profileFor(const QString& company)
{
    return InterviewProfile{
        .company = company, .roleName = u"Analyst"_s, .preparation = {.cv = company + u" CV"_s}};
}

QStringList companies(const QList<InterviewProfile>& profiles)
{
    QStringList names;
    for (const InterviewProfile& profile : profiles)
        names.append(profile.company);
    return names;
}

void writeGarbage(const QString& file)
{
    QDir().mkpath(QFileInfo(file).path());
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write("not a library");
}

} // namespace

TEST(StudioBootstrap, WithoutPersistTheLibraryIsNotReadAndNothingChanges)
{
    StudioRig rig;
    ProfileStore(rig.profileDirectory()).save({profileFor(u"Acme"_s)});
    const auto studio = rig.make(false);
    int changes = 0;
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
    ProfileStore(rig.profileDirectory()).save({profileFor(u"Acme"_s)});
    const auto studio = rig.make(true);

    const TaskProbe<void> first(studio->bootstrap());
    const TaskProbe<void> second(studio->bootstrap());
    EXPECT_TRUE(second.done());
    first.wait();
    EXPECT_EQ(companies(studio->profiles), QStringList{u"Acme"_s});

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
    studio.reset();

    probe.wait();
    EXPECT_EQ(probe.error(), nullptr);
}
