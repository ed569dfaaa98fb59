/*
 * Keeps captured passages within a count and a total size, and numbers them for the prompt. A new
 * passage is trimmed, compared with the stored ones, then measured against both limits; only one
 * that passes all of this changes the state.
 */
#include "model/session_references.h"

#include "model/text.h"

using namespace Qt::StringLiterals;

SessionReferences::AddResult SessionReferences::add(const QString& text)
{
    QString passage = Text::trimmed(text);
    if (passage.isEmpty())
        return AddResult::empty;
    // Before the limits: a repeat is reported as such even when nothing more would fit.
    const QString canonical = Text::canonicalForm(passage);
    for (const Passage& stored : m_passages) {
        if (Text::canonicalForm(stored.text) == canonical)
            return AddResult::duplicate;
    }
    if (m_passages.size() >= maximumPassages)
        return AddResult::full;
    // Counted here because the append below moves the text out of passage.
    const qsizetype characters = Text::characterCount(passage);
    // With 23990 characters stored, 10 more still fit and 11 are refused whole, not cut.
    if (m_characters + characters > maximumCharacters)
        return AddResult::full;
    m_passages.append(Passage{.id = QUuid::createUuid(), .text = std::move(passage)});
    m_characters += characters;
    return AddResult::stored;
}

void SessionReferences::clear()
{
    m_passages.clear();
    m_characters = 0;
}

QString SessionReferences::prompt() const
{
    if (m_passages.isEmpty())
        return u"No captured reference material."_s;
    QString block;
    for (qsizetype i = 0; i < m_passages.size(); ++i) {
        if (i > 0)
            block += u"\n\n"_s;
        block += u"Captured source "_s + QString::number(i + 1) + u":\n"_s + m_passages[i].text;
    }
    return block;
}
