/*
 * Decides from the mode, then from the wording of the question, whether personal material
 * accompanies an answer. Two modes settle it at once. Otherwise a personal phrase wins over a
 * concept opener, and a question with neither counts as personal.
 */
#include "model/interview_context.h"

#include "model/text.h"
#include "model/word_characters.h"

#include <QStringView>

#include <algorithm>
#include <array>

using namespace Qt::StringLiterals;

namespace InterviewContext {

namespace {

// Each a whole word or phrase: "\b(your|yourself|you've|you have|you used|you handled|you led)\b".
constexpr std::array<QStringView, 7> personalReferences{
    u"your", u"yourself", u"you've", u"you have", u"you used", u"you handled", u"you led"};

// Compared with the start of the question only. The trailing space keeps "define " from matching
// "defined".
constexpr std::array<QStringView, 9> conceptOpeners{u"what is ", u"what are ", u"define ", u"explain ",
    u"how does ", u"how can ", u"describe the ", u"difference between ", u"can you explain "};

// Word boundaries with Unicode word characters: in "youré" the "your" is no word.
bool occursAsWords(QStringView text, QStringView phrase)
{
    // A failed hit moves the search on by one character, so a later whole word still counts: in
    // "yourself, your" the hit for "your" at 0 fails on the "s" and the one at 10 succeeds.
    for (qsizetype at = text.indexOf(phrase); at >= 0; at = text.indexOf(phrase, at + 1)) {
        const qsizetype end = at + phrase.size();
        const bool startsWord
            = at == 0 || !WordCharacters::isWordCharacter(WordCharacters::codePointBefore(text, at));
        const bool endsWord
            = end == text.size() || !WordCharacters::isWordCharacter(WordCharacters::codePointAt(text, end));
        if (startsWord && endsWord)
            return true;
    }
    return false;
}

} // namespace

bool usePersonalContext(const QString& question, const QString& mode)
{
    if (mode == u"CV & stories"_s)
        return true;
    if (mode == u"General knowledge"_s)
        return false;
    // The phrases are lower case and the openers must stand at the very start, hence both steps.
    const QString q = Text::trimmed(question.toLower());
    // Tested before the openers, so "What is your greatest strength?" is personal despite "what is
    // ".
    if (std::any_of(personalReferences.begin(), personalReferences.end(),
            [&](QStringView phrase) { return occursAsWords(q, phrase); }))
        return true;
    return std::none_of(conceptOpeners.begin(), conceptOpeners.end(),
        [&](QStringView opener) { return q.startsWith(opener); });
}

} // namespace InterviewContext
