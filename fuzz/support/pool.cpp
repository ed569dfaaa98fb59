/*
 * Builds real pools for fuzz targets and ends the run as soon as one waits or touches the keyring.
 * The application object and the session are made on the first call and shared by later pools. The
 * four keyring callbacks are made afresh for each pool.
 */
#include "fuzz/support/pool.h"

#include "fuzz/support/fuzzing.h"

#include "connections/local_only_session.h"

#include <QCoreApplication>

namespace Fuzz {

// Without a co_await this is a plain function, so the run ends at the call itself, not when the
// task is awaited.
QCoro::Task<void> StillClock::sleep(double, CancellationToken)
{
    violated("a fuzz target waited", __FILE__, __LINE__);
}

std::unique_ptr<MivoPool> pool(bool persist, Preferences& defaults, const Clock& clock)
{
    // The network manager under the session expects an application object.
    static int argc = 1;
    static char name[] = "fuzz";
    static char* argv[] = {name, nullptr};
    // QCoreApplication keeps referring to argc and argv, so both are static too. Being declared
    // before the session, it is destroyed after it.
    static const QCoreApplication application(argc, argv);
    static const std::unique_ptr<LocalOnlySession> session = LocalOnlySession::make();
    SavedKeysStore keyring{
        .read
        = []() -> std::optional<SavedKeyMap> { violated("the pool read the keyring", __FILE__, __LINE__); },
        .write = [](const SavedKeyMap&) { violated("the pool wrote the keyring", __FILE__, __LINE__); },
        .readLegacy = [](const QUuid&) -> std::optional<QString> {
            violated("the pool read an older key", __FILE__, __LINE__);
        },
        .deleteLegacy = [](const QUuid&) { violated("the pool deleted an older key", __FILE__, __LINE__); },
    };
    return std::make_unique<MivoPool>(persist, *session, defaults, std::move(keyring), clock);
}

} // namespace Fuzz
