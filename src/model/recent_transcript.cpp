/*
 * Cuts the committed words off each cumulative update and writes what remains into the open last
 * line, or into a new line once the last is final.
 */
#include "model/recent_transcript.h"

#include "model/question_policy.h"
#include "model/text.h"

#include <QDateTime>
#include <QUuid>

void RecentTranscript::beginCapture()
{
    m_committed.clear();
    m_received.clear();
    if (!m_entries.isEmpty())
        m_entries.last().final = true;
}

void RecentTranscript::receive(const QString& text, bool final)
{
    m_received = text;
    const QString added = QuestionPolicy::unconsumed(text, m_committed);
    if (added.isEmpty())
        return;
    // Fewer code units than the limit cannot be more characters: skip the count.
    QString line
        = added.size() <= maximumLineCharacters ? added : Text::characterSuffix(added, maximumLineCharacters);
    if (m_entries.isEmpty() || m_entries.last().final) {
        m_entries.append(TranscriptEntry{.id = QUuid::createUuid(),
            .date = QDateTime::currentDateTimeUtc(),
            .text = std::move(line),
            .final = final});
    } else {
        TranscriptEntry& open = m_entries.last();
        // Replaced, not extended: the added part already holds all the words since the committed
        // text.
        open.text = std::move(line);
        open.final = final;
    }
    if (m_entries.size() > maximumEntries)
        m_entries.remove(0, m_entries.size() - maximumEntries);
    // The whole text, since later updates repeat it: with "hello there" committed, "hello there
    // how" adds only "how".
    if (final)
        m_committed = text;
}

void RecentTranscript::clear()
{
    m_entries.clear();
    m_committed = m_received;
}
