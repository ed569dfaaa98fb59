#include "session/studio.h"

#include "session/detached_work.h"

#include <QThread>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// The profile library's reads and writes run here, one at a time and at low priority,
// away from the main thread. Never destroyed: a pool's destructor would wait for a
// running read at the program's exit.
QThreadPool& libraryThreads()
{
    static QThreadPool* const pool = [] {
        auto* threads = new QThreadPool;
        threads->setMaxThreadCount(1);
        threads->setThreadPriority(QThread::LowPriority);
        return threads;
    }();
    return *pool;
}

QCoro::Task<QList<InterviewProfile>> loadDetached(const ProfileStore& store)
{
    return detached(libraryThreads(), [store] { return store.load(); });
}

// The newest trash entry that is not back in the library.
std::optional<InterviewProfile> lastDeletedOf(
    const QList<InterviewProfile>& trash, const QList<InterviewProfile>& library)
{
    const auto deleted = std::ranges::find_if(trash, [&library](const InterviewProfile& entry) {
        return std::ranges::none_of(
            library, [&entry](const InterviewProfile& profile) { return profile.id == entry.id; });
    });
    return deleted == trash.end() ? std::nullopt : std::optional(*deleted);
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

    // Each read is made before it is awaited: GCC 12 destroys temporaries of a co_await
    // expression twice.
    std::optional<QList<InterviewProfile>> stored;
    QCoro::Task<QList<InterviewProfile>> reading = loadDetached(library);
    try {
        stored = co_await reading;
    } catch (...) {
    }
    if (!alive)
        co_return;

    if (!stored) {
        // An unreadable library is never overwritten during this run.
        profileLibraryWritable = false;
        liveNotice
            = u"Saved profiles could not be loaded. Save your preparation to a separate file; Mivo will "
              u"not overwrite the unreadable library."_s;
    } else {
        profiles = *stored;
        std::optional<QList<InterviewProfile>> deleted;
        QCoro::Task<QList<InterviewProfile>> readingTrash = loadDetached(library.deleted());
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
