#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QUuid>

// Remembered keys: connection id to API key.
using SavedKeyMap = QMap<QUuid, QString>;

// The JSON value of the one keyring item that holds every remembered key.
struct SavedKeyBundle
{
    static constexpr int currentVersion = 1;
    static constexpr int maximumKeys = 5;
    static constexpr qsizetype maximumKeyBytes = 8192;
    // Stored bundles above this are refused unread, and none this large is ever written.
    static constexpr qsizetype maximumStoredBytes = 64000;

    qint64 version = currentVersion;
    QMap<QString, QString> keys; // upper-case connection id to key

    bool operator==(const SavedKeyBundle&) const = default;

    QJsonObject toJson() const;
    // Both keys required, "keys" a map of strings; throws DecodingError otherwise.
    static SavedKeyBundle fromJson(const QJsonObject& object);

    // At most five keys, each 1 to 8,192 UTF-8 bytes with no white space or line break
    // anywhere; throws KarvoError "Saved keys are invalid. Nothing was changed.".
    static void validate(const SavedKeyMap& keys);
    // The bytes to store. Throws KarvoError for keys that fail validate() and for a
    // bundle the reader would refuse as too large.
    static QByteArray encode(const SavedKeyMap& keys);
    // The keys of stored bytes; throws KarvoError, or DecodingError for JSON that is
    // not a bundle.
    static SavedKeyMap decode(const QByteArray& bytes);
};
