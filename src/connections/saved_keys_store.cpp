/*
 * Binds the four store operations to one keyring. The lambdas copy a pointer to it, not a
 * reference to the parameter, so they stay usable after live() returns.
 */
#include "connections/saved_keys_store.h"

#include "connections/provider_secrets.h"

SavedKeysStore SavedKeysStore::live(KeychainItems& keychain)
{
    KeychainItems* items = &keychain;
    return SavedKeysStore{
        .read = [items] { return ProviderSecrets::readBundle(*items); },
        .write = [items](const SavedKeyMap& keys) { ProviderSecrets::saveBundle(keys, *items); },
        .readLegacy = [items](const QUuid& id) { return ProviderSecrets::readLegacy(id, *items); },
        .deleteLegacy = [items](const QUuid& id) { ProviderSecrets::deleteLegacy(id, *items); },
    };
}
