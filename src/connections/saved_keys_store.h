#pragma once

#include "connections/saved_key_bundle.h"
#include "platform/keychain_items.h"

#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

// The pool's four keyring operations, replaceable so that the pool can be given
// another store. Each may throw.
struct SavedKeysStore
{
    // Absent when there is no bundle.
    std::function<std::optional<SavedKeyMap>()> read;
    std::function<void(const SavedKeyMap&)> write;
    // Absent when the connection has no older item.
    std::function<std::optional<QString>(const QUuid&)> readLegacy;
    std::function<void(const QUuid&)> deleteLegacy;

    // The store of the running program: ProviderSecrets on the given keyring, which
    // must outlive the store.
    static SavedKeysStore live(KeychainItems& keychain = KeychainItems::live());
};
