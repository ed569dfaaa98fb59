#pragma once

#include "platform/keychain_items.h"

#include <chrono>

// Keyring items on the desktop's Secret Service (gnome-keyring, KWallet) through
// libsecret: attributes "service" and "account", new items in the default collection.
// A locked keyring is unlocked through the service's own prompt; there is no other
// store to fall back to.
class SecretServiceKeychain final : public KeychainItems
{
public:
    // Long enough to type a password into the unlock prompt.
    static constexpr std::chrono::milliseconds defaultTimeLimit{std::chrono::seconds(60)};

    explicit SecretServiceKeychain(std::chrono::milliseconds timeLimit = defaultTimeLimit);

    KeychainRead read(const QString& service, const QString& account) override;
    KeychainStatus update(const QString& service, const QString& account, const QByteArray& value) override;
    KeychainStatus add(const QString& service, const QString& account, const QByteArray& value,
        const QString& label) override;
    KeychainStatus remove(const QString& service, const QString& account) override;

private:
    std::chrono::milliseconds m_timeLimit;
};
