#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// How a keyring call ended. A keyring that stays locked after the unlock attempt is
// userCancelled, never notFound: a caller that took "not found" for "empty" would
// write over the user's real items.
enum class KeychainStatus { success, notFound, userCancelled, other };

struct KeychainRead
{
    KeychainStatus status = KeychainStatus::other;
    // With success: the item's value, absent when the keyring gave none.
    std::optional<QByteArray> value;
};

// Generic-password items, each found by service and account. Every call blocks, may
// ask the user to unlock the keyring, and ends within a time limit of its own.
class KeychainItems
{
public:
    virtual ~KeychainItems() = default;

    virtual KeychainRead read(const QString& service, const QString& account) = 0;
    // Replaces only the value of the matching item.
    virtual KeychainStatus update(const QString& service, const QString& account, const QByteArray& value)
        = 0;
    virtual KeychainStatus add(
        const QString& service, const QString& account, const QByteArray& value, const QString& label)
        = 0;
    // Deletes the matching items; notFound when there is none.
    virtual KeychainStatus remove(const QString& service, const QString& account) = 0;

    // The keyring of the running program, the desktop's Secret Service.
    static KeychainItems& live();
};
