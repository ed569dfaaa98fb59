/*
 * Keeps items in a map keyed by service and account. Each operation counts itself, then gives way
 * to a scripted status, and only then touches the map, so a refused call is counted too.
 */
#include "support/in_memory_keychain.h"

KeychainRead InMemoryKeychain::read(const QString& service, const QString& account)
{
    ++reads;
    if (readStatus)
        return {*readStatus};
    const auto it = items.constFind({service, account});
    if (it == items.cend())
        return {KeychainStatus::notFound};
    // Tested after the lookup, so a missing item still reads as notFound with this flag set.
    if (readGivesNoValue)
        return {KeychainStatus::success, std::nullopt};
    return {KeychainStatus::success, it->value};
}

KeychainStatus InMemoryKeychain::update(
    const QString& service, const QString& account, const QByteArray& value)
{
    ++updates;
    if (updateStatus)
        return *updateStatus;
    const auto it = items.find({service, account});
    if (it == items.end())
        return KeychainStatus::notFound;
    // The label stays as add() left it.
    it->value = value;
    return KeychainStatus::success;
}

KeychainStatus InMemoryKeychain::add(
    const QString& service, const QString& account, const QByteArray& value, const QString& label)
{
    ++adds;
    if (addStatus)
        return *addStatus;
    // QMap::insert would silently replace an existing item, so the duplicate must be caught first.
    if (items.contains({service, account}))
        return KeychainStatus::other; // a duplicate, as generic-password items refuse
    items.insert({service, account}, Item{value, label});
    return KeychainStatus::success;
}

KeychainStatus InMemoryKeychain::remove(const QString& service, const QString& account)
{
    ++removes;
    if (removeStatus)
        return *removeStatus;
    return items.remove({service, account}) > 0 ? KeychainStatus::success : KeychainStatus::notFound;
}
