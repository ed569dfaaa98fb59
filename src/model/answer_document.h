#pragma once

#include <QList>
#include <QString>

#include <utility>

// One block of an answer as the views draw it: prose, or a fenced code block with
// its own copy action.
struct AnswerBlock
{
    // Code carries the fence's info text as its language (possibly empty, at most 40
    // characters); prose carries nothing.
    class Kind
    {
    public:
        static Kind code(QString language) { return Kind(true, std::move(language)); }
        static Kind prose() { return Kind(false, {}); }

        bool isCode() const { return m_code; }
        bool isProse() const { return !m_code; }
        // Empty for prose.
        const QString& language() const { return m_language; }

        bool operator==(const Kind&) const = default;

    private:
        Kind(bool code, QString language)
            : m_code(code)
            , m_language(std::move(language))
        {
        }

        bool m_code;
        QString m_language;
    };

    int id = 0; // position in AnswerDocument::blocks
    Kind kind = Kind::prose();
    QString text;

    bool operator==(const AnswerBlock&) const = default;
};

// An answer split into prose and fenced code blocks. Works on any prefix of a
// streaming answer: an opening fence whose closing fence has not arrived yet already
// gives a code block, and blocks already complete keep their ids as more text comes.
struct AnswerDocument
{
    explicit AnswerDocument(const QString& answer);

    QList<AnswerBlock> blocks;

    static constexpr int maximumLanguageCharacters = 40;
};
