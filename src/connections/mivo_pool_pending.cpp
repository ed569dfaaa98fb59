// Stand-ins until the connection test and the saved-key flows land: they return at
// once and change nothing.

#include "connections/mivo_pool.h"

QCoro::Task<void> MivoPool::test(QUuid)
{
    co_return;
}

QCoro::Task<void> MivoPool::refreshOpenRouterQuota(APIAccount)
{
    co_return;
}

QCoro::Task<void> MivoPool::loadSavedKeys()
{
    co_return;
}

QCoro::Task<void> MivoPool::importOlderSavedKeys()
{
    co_return;
}

QCoro::Task<void> MivoPool::saveLoadedKeysTogether()
{
    co_return;
}

int MivoPool::installSavedKeys(const SavedKeyMap&)
{
    return 0;
}

SavedKeyMap MivoPool::bundleWithRememberedKeys() const
{
    return {};
}
