/*
 * Checks the static functions of QuestionPolicy against tables of phrases, each row holding its
 * own expected answer. The first tests settle how text splits into lowercase words; the later ones
 * cover questions and follow-ups, revisions of an earlier phrase, the time to wait after a phrase,
 * and the text left over once some words are consumed. Rows share no state, so their order does
 * not matter and a new one can go anywhere in its table. The table loops use EXPECT and print the
 * phrase, so a failing row names itself and does not hide the rows after it.
 */
#include "model/question_policy.h"
#include "model/word_characters.h"

#include <QTextBoundaryFinder>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace {

// n distinct words "w0 w1 ...", the one at `changed` replaced by "other".
QString numberedWords(int n, int changed = -1)
{
    QStringList list;
    // The default of -1 equals no index, so every word is then numbered. For example,
    // numberedWords(3, 1) gives "w0 other w2".
    for (int i = 0; i < n; ++i)
        list.append(i == changed ? u"other"_s : u"w"_s + QString::number(i));
    return list.join(u' ');
}

} // namespace

TEST(QuestionPolicy, WordsAreLowercaseRunsOfLettersAndNumbers)
{
    struct Case
    {
        QString text;
        QStringList words;
    };
    // Words keep their order and their repeats: "2020" comes out twice. An apostrophe or hyphen
    // separates words like a blank does, so "What's" yields "what" and "s", and text without a
    // letter or number yields an empty list rather than one empty word.
    const Case cases[] = {
        {u"What's your name?"_s, {u"what"_s, u"s"_s, u"your"_s, u"name"_s}}, {u""_s, {}}, {u" ?!… — "_s, {}},
        {u"C++ in 2020, twice: 2020"_s, {u"c"_s, u"in"_s, u"2020"_s, u"twice"_s, u"2020"_s}},
        {u"ÉCOLE café-au-lait"_s, {u"école"_s, u"café"_s, u"au"_s, u"lait"_s}},
        // A combining accent belongs to its letter: neither spelling splits the word.
        {u"youré"_s, {u"youré"_s}}, {u"youre\u0301 x"_s, {u"youre\u0301"_s, u"x"_s}},
        {u"東京で働く"_s, {u"東京で働く"_s}},
        {u"Ⅻ½ ⓐⓑ"_s, {u"ⅻ½"_s, u"ⓐⓑ"_s}}, // letter numbers, other numbers, circled letters
        {u"go👍🏽team\u2028ok"_s, {u"go"_s, u"team"_s, u"ok"_s}},
        {u"𝐀𝐁 x"_s, {u"𝐀𝐁"_s, u"x"_s}}, // letters outside the basic plane (no lowercase form)
        {u"naïve Café\u0301s you’d 👩\u200D💻ok"_s, {u"naïve"_s, u"café\u0301s"_s, u"you"_s, u"d"_s, u"ok"_s}},
        {u"\u0301abc \u0301x"_s, {u"abc"_s, u"x"_s}}, // a mark alone, or on a blank, is no letter
    };
    for (const Case& c : cases)
        EXPECT_EQ(QuestionPolicy::words(c.text), c.words) << c.text.toStdString();

    // The normalized form is the words joined by single blanks, so case, punctuation and the kind
    // of white space drop out, and text without words becomes empty.
    EXPECT_EQ(QuestionPolicy::normalized(u"  Tell me,  ABOUT yourself!! "_s), u"tell me about yourself"_s);
    EXPECT_EQ(QuestionPolicy::normalized(u"?!"_s), u""_s);
    EXPECT_EQ(QuestionPolicy::normalized(u"\u00A0Über\tdie\u2029Brücke"_s), u"über die brücke"_s);
}

// Plain text skips the grapheme rules; every mix of plain and other characters must still
// split as the rules on the whole text do.
TEST(QuestionPolicy, WordsMatchTheGraphemeRulesOnAnyMix)
{
    // A slow but simple second implementation to compare with. It lowercases the whole text first,
    // then walks it one grapheme at a time, so the boundaries are those of the lowercase text, and
    // start and end index into that text, not the original.
    const auto reference = [](const QString& text) {
        const QString lower = text.toLower();
        QStringList result;
        QString word;
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, lower);
        for (qsizetype start = 0, end = finder.toNextBoundary(); end != -1;
             start = end, end = finder.toNextBoundary()) {
            // Only the first code point of a grapheme decides for all of it. A letter followed by
            // U+0301 therefore joins the word whole, while a blank followed by U+0301 ends the
            // word and its mark is dropped.
            if (WordCharacters::isLetterOrNumber(WordCharacters::codePointAt(lower, start))) {
                word += QStringView(lower).sliced(start, end - start);
            } else if (!word.isEmpty()) {
                // The exchange empties the word as it is stored, so a run of several separators
                // ends one word and adds no empty ones.
                result.append(std::exchange(word, QString()));
            }
        }
        // A text that ends in a letter or number meets no separator after its last word, which
        // must be added here.
        if (!word.isEmpty())
            result.append(word);
        return result;
    };
    // The pieces are chosen for how they act beside each other: "\r" and "\n" form one grapheme,
    // U+0301 attaches to what precedes it, and U+1100 with U+1161 makes one syllable. Sixteen
    // pieces in four places give 65,536 texts, repeats of one piece included.
    const QString pieces[] = {u"a"_s, u"É"_s, u" "_s, u"\u0301"_s, u"’"_s, u"👩"_s, u"\u200D"_s, u"\r"_s,
        u"\n"_s, u"1"_s, u"東"_s, u"🇩🇪"_s, u"\u0600"_s, u"\u1100"_s, u"\u1161"_s, u"©"_s};
    for (const QString& a : pieces) {
        for (const QString& b : pieces) {
            for (const QString& c : pieces) {
                for (const QString& d : pieces) {
                    const QString text = a + b + c + d;
                    // ASSERT ends the test at the first mismatch; a single mistake could otherwise
                    // report thousands of texts.
                    ASSERT_EQ(QuestionPolicy::words(text), reference(text)) << text.toStdString();
                }
            }
        }
    }
}

TEST(QuestionPolicy, QuestionsAndFollowUps)
{
    struct Case
    {
        QString text;
        bool question;
        bool followUp;
    };
    // The two answers are independent: "Elaborate." is a follow-up but no question, and "Tell me
    // about yourself" the reverse. Opening phrases count only at the very start, so "So, tell me
    // about yourself" is no question, whereas a "?" counts wherever it stands.
    const Case cases[] = {
        {u"So, tell me about yourself"_s, false, false},
        {u"Tell me about yourself"_s, true, false},
        {u"Tell meeting notes"_s, true, false}, // a plain prefix test
        {u"How"_s, false, false},               // "how " needs another word
        {u"How would you scale it"_s, true, false},
        {u"Explain"_s, true, false},
        {u"we are done?"_s, true, false}, // a "?" anywhere
        {u"Okay. Great?!"_s, true, false},
        {u""_s, false, false},
        {u"And then what?"_s, true, true},
        {u"And"_s, false, false},
        {u"Elaborate."_s, false, true},
        {u"Elaborate on that"_s, true, true},
        {u"Could you explain how that scales"_s, true, true},
        {u"CAN YOU GIVE AN EXAMPLE, please"_s, true, true},
        {u"Tell me more"_s, true, true},
        {u"What happened next"_s, true, true},
        {u"What about caching"_s, true, true},
        {u"Andrew joined us"_s, false, false}, // "and " needs a word boundary after it
        {u"expanded scope"_s, false, false},
        {u"Let's talk about money"_s, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(QuestionPolicy::isQuestion(c.text), c.question) << c.text.toStdString();
        EXPECT_EQ(QuestionPolicy::isFollowUp(c.text), c.followUp) << c.text.toStdString();
    }
}

TEST(QuestionPolicy, RevisionNeedsEqualTextOrMoreThan86PercentOfWordsShared)
{
    struct Case
    {
        QString text;
        QString previous;
        bool revision;
    };
    // The share is the number of distinct words found in both texts divided by the number found in
    // either. Changing one word of seven leaves 6 in both and 8 in either, as the old and the new
    // word each add one. The reordered four-word row would score 4 of 4 and is still refused,
    // since texts that short must match in order. Two texts without words are equal but never a
    // revision.
    const Case cases[] = {
        {u"What is a hash map"_s, u"what is a HASH map?"_s, true},
        {u"Why?"_s, u"why"_s, true},
        {numberedWords(7), numberedWords(7, 3), false},  // 6 of 8 shared: 0.75
        {numberedWords(14), numberedWords(14, 3), true}, // 13 of 15: 0.867
        // 43 of 50 shared is exactly 0.86, which is not more than 0.86.
        {numberedWords(46), numberedWords(43) + u" x0 x1 x2 x3"_s, false},
        {numberedWords(14), numberedWords(14), true},
        {u"w0 w1 w2 w3"_s, u"w0 w1 w2 w9"_s, false},         // short: equal texts only
        {u"w0 w1 w2 w3"_s, u"w3 w2 w1 w0"_s, false},         // same set, other order
        {u"w0 w0 w1 w2 w3 w4"_s, u"w0 w1 w2 w3 w4"_s, true}, // repeats do not count
        {u""_s, u""_s, false},
        {u"?!"_s, u"?!"_s, false},
        {u""_s, u"why"_s, false},
        {u"why"_s, u""_s, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QuestionPolicy::isRevision(c.text, c.previous), c.revision)
            << c.text.toStdString() << " / " << c.previous.toStdString();
}

TEST(QuestionPolicy, WaitIntervalFollowsHowThePhraseEnds)
{
    // NaN fails every ordered comparison, so limiting a value to a range need not catch it. The
    // rows below expect 1.2 as the base for it and for both infinities.
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double infinity = std::numeric_limits<double>::infinity();
    struct Case
    {
        QString text;
        // A final result shortens the wait just as closing punctuation does, but not when the
        // phrase is left hanging.
        bool final;
        double minimum;
        // When false, the phrase and the final flag play no part and the result is the minimum
        // after limiting.
        bool adaptive;
        double seconds;
    };
    // The expected seconds fit one calculation. A finite minimum is limited to 0.6 to 3.0 as the
    // base. A finished phrase waits the base; an open one the base plus 1.2, kept within 2.4 to
    // 4.0; any other the base plus 0.35, at least 1.0. So a minimum of 5.0 becomes 3.0, and an
    // open phrase would wait 4.2 but is held to 4.0, while 0.2 becomes 0.6 and an undecided phrase
    // gets 1.0 instead of 0.95.
    const Case cases[] = {
        {u"Can you explain"_s, false, 1.2, true, 2.4},
        {u"What is the difference between"_s, false, 1.2, true, 2.4},
        {u"Walk me through your resume,"_s, false, 1.2, true, 2.4},
        {u"Tell me about yourself."_s, false, 1.2, true, 1.2},
        {u"Tell me about yourself"_s, false, 1.2, true, 1.55},
        {u"Tell me about yourself"_s, true, 1.2, true, 1.2},
        {u"Why this role?"_s, false, 1.2, true, 1.2},
        {u"  Tell me about your role and \n"_s, true, 1.2, true, 2.4}, // dangling beats final
        {u"Pros and cons; "_s, true, 1.2, true, 2.4},
        {u"Please walk me through how you would explain"_s, false, 1.2, true, 1.55}, // too long to be open
        {u"Could you please briefly explain"_s, false, 1.2, true, 2.4},              // five words: still open
        {u"Could you please very briefly explain"_s, false, 1.2, true, 1.55},        // six words
        {u"Describe"_s, true, 1.2, true, 2.4},
        {u""_s, false, 1.2, true, 1.55},
        {u"Tell me about yourself"_s, false, 0.2, true, 1.0}, // base 0.6
        {u"Can you explain"_s, false, 0.2, true, 2.4},
        {u"Can you explain"_s, false, 2.0, true, 3.2},
        {u"Can you explain"_s, false, 5.0, true, 4.0}, // base 3.0
        {u"Tell me about yourself"_s, false, 5.0, true, 3.35},
        {u"Tell me about yourself."_s, false, nan, true, 1.2},
        {u"Can you explain"_s, false, nan, true, 2.4},
        {u"Tell me about yourself."_s, false, infinity, true, 1.2},
        {u"Tell me about yourself."_s, false, -infinity, true, 1.2},
        {u"Tell me about yourself."_s, false, -3.0, true, 0.6},
        {u"Can you explain"_s, false, 2.0, false, 2.0},
        {u"Tell me about yourself"_s, false, 9.0, false, 3.0},
        {u"Tell me about yourself"_s, false, nan, false, 1.2},
    };
    // Sums such as 1.2 + 0.35 are not exact in binary, hence the tolerance.
    for (const Case& c : cases)
        EXPECT_NEAR(QuestionPolicy::waitInterval(c.text, c.final, c.minimum, c.adaptive), c.seconds, 1e-9)
            << c.text.toStdString() << " final " << c.final << " minimum " << c.minimum;
}

TEST(QuestionPolicy, UnconsumedIsWhatFollowsTheConsumedWords)
{
    const QString two = u"Tell me about yourself. What is your biggest weakness?"_s;
    struct Case
    {
        QString text;
        QString after;
        QString remainder;
    };
    // Matching goes by words, but the remainder is cut from the original text, so its capitals,
    // accents and inner punctuation survive and only the blanks at its ends go. If the consumed
    // words are not a prefix, or are more than the text has, nothing counts as consumed and the
    // whole text comes back trimmed.
    const Case cases[] = {
        {two, u"tell me about YOURSELF"_s, u"What is your biggest weakness?"_s},
        {two, two, u""_s},
        {two, u"tell me about your team"_s, two}, // not a word prefix
        {u"  "_s + two + u"\n"_s, u""_s, two},
        {u" "_s + two, u"?!"_s, two}, // consumed text without words
        {u"Tell me"_s, u"tell me about"_s, u"Tell me"_s},
        // The remainder starts at the first letter or digit of the first new token.
        {u"Tell me about yourself... (2) Why?"_s, u"tell me about yourself"_s, u"2) Why?"_s},
        {u"  tell me\n"_s, u"Tell,  me."_s, u""_s},
        {u"Café au lait. Warum Ärger?"_s, u"CAFÉ au-lait"_s, u"Warum Ärger?"_s},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QuestionPolicy::unconsumed(c.text, c.after), c.remainder)
            << c.text.toStdString() << " after " << c.after.toStdString();
}
