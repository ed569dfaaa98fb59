#pragma once

#include "model/fact_source.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUuid>

// One verbatim excerpt of the CV or the story bank, picked by a model and checked
// against the candidate's own text.
struct ProfileHighlight
{
    QUuid id;
    FactSource source = FactSource::cv;
    QString category; // "Experience", "Skills", "Achievements", "Education" or "Other"
    QString quote;

    bool operator==(const ProfileHighlight&) const = default;

    QJsonObject toJson() const;
    static ProfileHighlight fromJson(const QJsonObject& object);
};

// A validated set of highlights and the texts it was made from.
struct ProfileHighlights
{
    QString inputID; // fingerprint(cv, stories, role) of the texts it was made from
    QList<ProfileHighlight> items;
    QString generatedBy; // display name of the provider
    QDateTime created;

    bool operator==(const ProfileHighlights&) const = default;

    QJsonObject toJson() const;
    static ProfileHighlights fromJson(const QJsonObject& object);

    static constexpr int maximumItems = 12;
    static constexpr int minimumQuoteCharacters = 12;
    static constexpr int maximumQuoteCharacters = 1800;

    // SHA-256, as 64 lower-case hex digits, of the compact JSON array [cv, stories, role]
    // with "/" escaped as "\/", as the standard encoder writes it. Untrimmed texts.
    static QString fingerprint(const QString& cv, const QString& stories, const QString& role);

    // The bytes fingerprint() hashes.
    static QByteArray fingerprintInput(const QString& cv, const QString& stories, const QString& role);

    // Whether every item's quote still occurs in its own source text, searched as decode()
    // searches, so that a set decode() accepted counts as found in the texts it came from.
    bool quotesFoundIn(const QString& cv, const QString& stories) const;

    // Validates a model's reply against the candidate's texts. Throws KarvoError with the
    // reader's sentences, or DecodingError when the reply's object is not valid JSON.
    static ProfileHighlights decode(const QString& reply, const QString& cv, const QString& stories,
        const QString& role, const QString& provider);
};
