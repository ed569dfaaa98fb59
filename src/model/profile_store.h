#pragma once

#include "model/interview_profile.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// The profile library on disk: one JSON array of profiles in "interview-profiles.json",
// written whole on every save. The trash is a second library of the same kind in the
// folder "Deleted profiles". A store is a plain value; load() and save() run
// synchronously on the calling thread, and the caller allows one write at a time.
struct ProfileStore
{
    // An absent folder means the default one (defaultDirectory()). Touches no file.
    explicit ProfileStore(std::optional<QString> directory = std::nullopt);

    QString directory;

    QString file() const;
    ProfileStore deleted() const;

    // No file gives an empty list and creates nothing. Throws KarvoError for a file
    // that is too large or cannot be read, DecodingError for one that is not a library.
    QList<InterviewProfile> load() const;

    // Replaces the whole library. The file is written atomically and is owner-only
    // (0600) from the first byte; folders created for it are 0700. Throws KarvoError;
    // whenever it throws, the file on disk is the one that was there before.
    void save(const QList<InterviewProfile>& profiles) const;

    // The library file's content, without the file: what load() makes of the bytes it
    // read and what save() writes. decode() throws DecodingError; encode() throws
    // KarvoError for more than 200 profiles or more than 10,000,000 bytes.
    static QList<InterviewProfile> decode(const QByteArray& bytes);
    static QByteArray encode(const QList<InterviewProfile>& profiles);

    // The generic data folder followed by "Mivo" for the program itself, or by
    // "Mivo-" and the application id for any other program.
    static QString defaultDirectory();

    static constexpr qsizetype maximumProfiles = 200;
    static constexpr qint64 maximumFileBytes = 10'000'000;
};
