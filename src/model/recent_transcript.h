#pragma once

#include "model/interview_records.h"

#include <QList>
#include <QString>

// The rolling window of what the speech recogniser heard. The capture reports, on every
// update, the whole transcript since listening started; the window turns that into
// lines: one line grows while a segment is recognised, a final result closes it, and the
// next line shows only the words after it.
class RecentTranscript
{
public:
    static constexpr qsizetype maximumEntries = 40;
    static constexpr qsizetype maximumLineCharacters = 4000;

    RecentTranscript() = default;

    // Listening starts: the coming texts are a new transcript, and the last line is closed.
    void beginCapture();

    // One recogniser update: the whole transcript since listening started.
    void receive(const QString& text, bool final);

    // Removes every line. Words already received stay behind the clear: the capture
    // keeps sending them, and only words heard afterwards make new lines.
    void clear();

    // The lines, oldest first; only the last one can be open.
    const QList<TranscriptEntry>& entries() const { return m_entries; }

    // The text whose words are not new: the cumulative text of the last final result as
    // received, or after clear() the last text received; "" at the start of a capture.
    const QString& committed() const { return m_committed; }

private:
    QList<TranscriptEntry> m_entries;
    QString m_committed;
    QString m_received; // the last update's text, kept (shared, not copied) for clear()
};
