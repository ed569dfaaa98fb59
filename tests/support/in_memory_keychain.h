#pragma once

#include "platform/keychain_items.h"

#include <QMap>
#include <QString>

#include <optional>
#include <utility>

// A keyring in memory. A scripted status makes that operation return it and change
// nothing; the counters show which operations ran.
class InMemoryKeychain final : public KeychainItems
{
public:
    struct Item
    {
        QByteArray value;
        QString label;
    };
    using Key = std::pair<QString, QString>; // service, account

    QMap<Key, Item> items;

    std::optional<KeychainStatus> readStatus;
    bool readGivesNoValue = false; // success without a value
    std::optional<KeychainStatus> updateStatus;
    std::optional<KeychainStatus> addStatus;
    std::optional<KeychainStatus> removeStatus;

    int reads = 0;
    int updates = 0;
    int adds = 0;
    int removes = 0;

    KeychainRead read(const QString& service, const QString& account) override;
    KeychainStatus update(const QString& service, const QString& account, const QByteArray& value) override;
    KeychainStatus add(const QString& service, const QString& account, const QByteArray& value,
        const QString& label) override;
    KeychainStatus remove(const QString& service, const QString& account) override;
};
