#pragma once

#include "connections/saved_key_bundle.h"
#include "platform/keychain_items.h"

#include <QString>
#include <QUuid>

#include <optional>

// The keyring calls of remembered keys: one bundle item holding every key, and the
// older items of one key each, which are only read and deleted. All calls block and
// throw KarvoError; no failure text holds a key. Each takes the keyring to use, the
// running program's by default.
namespace ProviderSecrets {

inline const QString service = QStringLiteral("app.mivo.interview.provider-keys");
inline const QString bundleAccount = QStringLiteral("saved-keys-v1");
inline const QString bundleLabel = QStringLiteral("Mivo saved API keys");

// Absent when there is no bundle item.
std::optional<SavedKeyMap> readBundle(KeychainItems& keychain = KeychainItems::live());
// Replaces the bundle's value, or creates the item when there is none. Nothing is
// written when the keys are invalid.
void saveBundle(const SavedKeyMap& keys, KeychainItems& keychain = KeychainItems::live());
// The older item's key as stored, untrimmed; absent when there is none.
std::optional<QString> readLegacy(const QUuid& id, KeychainItems& keychain = KeychainItems::live());
// A missing item is no failure.
void deleteLegacy(const QUuid& id, KeychainItems& keychain = KeychainItems::live());

} // namespace ProviderSecrets
