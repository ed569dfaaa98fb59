#pragma once

#include <QList>
#include <QString>
#include <QUuid>

// The passages captured from the screen during a session; each goes with every later
// answer request as reference material.
class SessionReferences
{
public:
    static constexpr qsizetype maximumPassages = 8;
    static constexpr qsizetype maximumCharacters = 24000; // of all passages together

    struct Passage
    {
        QUuid id;
        QString text; // trimmed, never empty

        bool operator==(const Passage&) const = default;
    };

    enum class AddResult { stored, duplicate, full, empty };

    SessionReferences() = default;

    // Stores the trimmed text unless it is empty, already stored or beyond the limits.
    AddResult add(const QString& text);

    void clear();

    // The reference block of the answer prompt.
    QString prompt() const;

    // In the order they were added.
    const QList<Passage>& passages() const { return m_passages; }

private:
    QList<Passage> m_passages;
    qsizetype m_characters = 0; // of all passages, counted once as each is stored
};
