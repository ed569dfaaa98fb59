/*
 * Reads, writes and deletes remembered keys in the keyring, and turns each keyring status into
 * either a result or an error with a sentence for the user. Both reads go through one helper, so a
 * missing item, a cancelled prompt and a refusal mean the same for the bundle as for an older
 * item. Nothing here retries.
 */
#include "connections/provider_secrets.h"

#include "model/errors.h"
#include "model/text.h"
#include "model/uuid_text.h"

using namespace Qt::StringLiterals;

namespace ProviderSecrets {

namespace {

[[noreturn]] void notGranted()
{
    throw KarvoError(
        u"Keyring access was not granted. No automatic retry will run. You can paste keys for this session instead."_s);
}

// Keeps "no such item" (an empty result) apart from "could not look" (a throw), so that a caller
// does not take a locked keyring for one without keys.
std::optional<QByteArray> readData(KeychainItems& keychain, const QString& account)
{
    const KeychainRead read = keychain.read(service, account);
    switch (read.status) {
    case KeychainStatus::success:
        // Success without a value is treated as a refusal; returning it would read as a missing
        // item.
        if (!read.value)
            notGranted();
        return read.value;
    case KeychainStatus::notFound:
        return std::nullopt;
    case KeychainStatus::userCancelled:
        throw KarvoError(u"Loading cancelled. No automatic retry will run."_s);
    case KeychainStatus::other:
        break;
    }
    notGranted();
}

} // namespace

std::optional<SavedKeyMap> readBundle(KeychainItems& keychain)
{
    const std::optional<QByteArray> bytes = readData(keychain, bundleAccount);
    if (!bytes)
        return std::nullopt;
    return SavedKeyBundle::decode(*bytes);
}

void saveBundle(const SavedKeyMap& keys, KeychainItems& keychain)
{
    // Encoding comes first because it validates: bad keys throw before the keyring is touched.
    const QByteArray bytes = SavedKeyBundle::encode(keys);
    switch (keychain.update(service, bundleAccount, bytes)) {
    case KeychainStatus::success:
        return;
    case KeychainStatus::notFound:
        // Adding is tried only after the keyring has said there is no item; any failure of the add
        // is reported as nothing saved.
        if (keychain.add(service, bundleAccount, bytes, bundleLabel) != KeychainStatus::success)
            throw KarvoError(
                u"Could not save the API-key bundle. Nothing was saved to disk outside the keyring."_s);
        return;
    case KeychainStatus::userCancelled:
    case KeychainStatus::other:
        break;
    }
    // A locked keyring lands here too: adding a second bundle beside the hidden one
    // would leave two.
    throw KarvoError(u"Could not update saved API keys. No automatic retry will run."_s);
}

std::optional<QString> readLegacy(const QUuid& id, KeychainItems& keychain)
{
    const std::optional<QByteArray> bytes = readData(keychain, uuidText(id));
    if (!bytes)
        return std::nullopt;
    std::optional<QString> key = Text::decodeUtf8(*bytes);
    // Bytes that are not valid text throw rather than count as absent, so the item is not mistaken
    // for one that never existed.
    if (!key)
        throw KarvoError(u"An older saved key could not be decoded."_s);
    return key;
}

void deleteLegacy(const QUuid& id, KeychainItems& keychain)
{
    switch (keychain.remove(service, uuidText(id))) {
    case KeychainStatus::success:
    // The item being gone is the aim, so deleting twice succeeds both times.
    case KeychainStatus::notFound:
        return;
    case KeychainStatus::userCancelled:
    case KeychainStatus::other:
        break;
    }
    throw KarvoError(u"Could not remove the older saved key."_s);
}

} // namespace ProviderSecrets
