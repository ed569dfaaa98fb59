#pragma once

#include "connections/api_provider.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QUuid>

#include <optional>

// One configured connection. It never holds the API key: keys live in the pool's
// memory and in the keyring, under the connection's id.
struct APIAccount
{
    QUuid id = QUuid::createUuid();
    APIProvider provider{};
    QString model;
    bool enabled = true; // a disabled connection is kept but never used

    bool operator==(const APIAccount&) const = default;

    QJsonObject toJson() const;
    // All four keys required; an unknown provider fails too. Throws DecodingError.
    static APIAccount fromJson(const QJsonObject& object);
};

// The last known health of one connection; kept in memory only.
struct APIHealth
{
    QString state = QStringLiteral("Not checked");
    QString detail = QStringLiteral("Test the connection before going live.");
    QString quota = QStringLiteral("Remaining quota not reported by provider");
    std::optional<QDateTime> checked; // when the last response was recorded
    std::optional<double> latency;    // seconds the last recorded request took to answer
    std::optional<QDateTime> retryAt; // end of a cool-down
    bool blocked = false;             // left out of request chains until a success or a new key
    int requestCount = 0;             // responses recorded in this run

    bool operator==(const APIHealth&) const = default;
};
