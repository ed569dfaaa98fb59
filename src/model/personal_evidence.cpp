/*
 * Picks the passages of the candidate's texts that share words with a question, by plain word
 * overlap. relevant() reduces the question to keywords, walks the story bank and then the CV line
 * by line, scores each long enough line by the distinct keywords in it and returns the best few.
 * stories() stands apart and cuts the story bank into single stories at blank lines.
 */
#include "model/interview_records.h"
#include "model/question_policy.h"
#include "model/text.h"

#include <QSet>

#include <algorithm>
#include <array>

using namespace Qt::StringLiterals;

namespace {

constexpr std::array<QStringView, 19> stopWords{u"the", u"a", u"an", u"and", u"or", u"is", u"to", u"of",
    u"in", u"you", u"your", u"me", u"my", u"about", u"with", u"how", u"what", u"tell", u"can"};

constexpr qsizetype maximumEvidence = 6;

// A candidate line must be longer than this many characters.
constexpr qsizetype shortestLine = 20;

bool isLineBreak(QChar c)
{
    switch (c.unicode()) {
    case u'\n':
    case u'\r':
    case 0x000B: // vertical tab
    case 0x000C: // form feed
    case 0x0085: // next line
    case 0x2028: // line separator
    case 0x2029: // paragraph separator
        return true;
    default:
        return false;
    }
}

struct Candidate
{
    qsizetype score = 0;
    PersonalEvidence evidence;
};

} // namespace

QStringList PersonalEvidence::stories(const QString& storyBank)
{
    QStringList result;
    for (const QString& piece : storyBank.split(u"\n\n"_s)) {
        QString story = Text::trimmed(piece);
        if (!story.isEmpty())
            result.append(std::move(story));
    }
    return result;
}

QList<PersonalEvidence> PersonalEvidence::relevant(
    const QString& question, const QString& cv, const QString& stories)
{
    const QStringList questionWords = QuestionPolicy::words(question);
    QSet<QString> keywords(questionWords.begin(), questionWords.end());
    for (QStringView stop : stopWords)
        keywords.remove(stop.toString());
    // "Tell me about you" consists of stop words alone, so it yields no evidence.
    if (keywords.isEmpty())
        return {};

    // The story bank comes first, and the stable sort below keeps that order among equal scores,
    // so a story line wins a tie against a CV line.
    const std::array<std::pair<QString, const QString*>, 2> sources{
        std::pair{u"Story bank"_s, &stories}, std::pair{u"CV"_s, &cv}};
    QList<Candidate> candidates;
    int number = 0;
    for (const auto& [label, text] : sources) {
        qsizetype start = 0;
        // The extra step at i == size closes the last line when no break follows it.
        for (qsizetype i = 0; i <= text->size(); ++i) {
            if (i < text->size() && !isLineBreak(text->at(i)))
                continue;
            const QString line = Text::trimmed(text->sliced(start, i - start));
            start = i + 1;
            if (line.size() <= shortestLine || Text::characterCount(line) <= shortestLine)
                continue;
            // The number runs on across both sources and counts lines without a match too, so an
            // id depends on the texts and not on the question.
            const int id = number++;
            // A set, so a keyword repeated in the line scores once.
            QSet<QString> matched;
            for (const QString& word : QuestionPolicy::words(line)) {
                if (keywords.contains(word))
                    matched.insert(word);
            }
            if (!matched.isEmpty())
                candidates.append(Candidate{
                    .score = matched.size(), .evidence = {.id = id, .source = label, .text = line}});
        }
    }

    std::stable_sort(candidates.begin(), candidates.end(),
        [](const Candidate& a, const Candidate& b) { return a.score > b.score; });
    QList<PersonalEvidence> result;
    for (qsizetype i = 0; i < std::min(maximumEvidence, candidates.size()); ++i)
        result.append(candidates[i].evidence);
    return result;
}
