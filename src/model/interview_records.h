#pragma once

#include "model/fact_source.h"
#include "model/profile_highlights.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

// One reviewed fact carried with a preparation; the program never makes one, it keeps
// what a file or profile brought and writes it back unchanged.
struct ReviewedFact
{
    QUuid id = QUuid::createUuid();
    FactSource source = FactSource::cv;
    QString original;
    QString text;
    bool confirmed = false;

    bool operator==(const ReviewedFact&) const = default;

    QJsonObject toJson() const;
    static ReviewedFact fromJson(const QJsonObject& object);
};

struct FactReview
{
    QString sourceCV;
    QString sourceStories;
    QList<ReviewedFact> facts;

    bool operator==(const FactReview&) const = default;

    QJsonObject toJson() const;
    static FactReview fromJson(const QJsonObject& object);
};

// The candidate's material: the context of every answer, the content of a preparation
// file and of a saved profile.
struct Preparation
{
    QString cv;
    QString role;    // the job description
    QString stories; // the story bank: one story per block, blocks apart by a blank line
    std::optional<FactReview> review;
    std::optional<ProfileHighlights> highlights;

    QJsonObject toJson() const;
    // Throws DecodingError.
    static Preparation fromJson(const QJsonObject& object);
};

// One answered question of the session history; kept in memory only.
struct Turn
{
    QUuid id = QUuid::createUuid();
    QString question;
    QString answer;
    QString model; // "Provider · model"
    double seconds = 0;
    QDateTime created = QDateTime::currentDateTimeUtc();
};

// One CV or story-bank line chosen as evidence for an answer.
struct PersonalEvidence
{
    int id = 0;     // position among all candidate lines of its selection
    QString source; // "Story bank" or "CV"
    QString text;

    // The single stories of a story bank: the pieces between blank lines ("\n\n"),
    // trimmed, empty ones left out.
    static QStringList stories(const QString& storyBank);

    // At most six lines of the story bank, then the CV, that share the most keywords
    // with the question, best first.
    static QList<PersonalEvidence> relevant(
        const QString& question, const QString& cv, const QString& stories);
};

// One line of the live transcript.
struct TranscriptEntry
{
    QUuid id;
    QDateTime date;
    QString text;
    bool final = false;

    bool operator==(const TranscriptEntry&) const = default;
};
