/*
 * Fixes the exact wording and layout of the messages built by AnswerPrompt. The constant pieces
 * are measured first, then systemMessage is compared with the same pieces joined by hand, with the
 * word band that the length setting selects. userMessage is compared with the full expected text,
 * once with all material and once with almost none. messages() finally wraps two texts as JSON. A
 * deliberate change of wording therefore needs the byte counts here changed as well.
 */
#include "session/answer_prompt.h"

#include "model/session_references.h"

#include <QJsonObject>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Counts UTF-8 bytes, not QChars: an en dash is one QChar but three bytes.
qsizetype bytes(QStringView text)
{
    return text.toUtf8().size();
}

QString joined(std::initializer_list<QStringView> pieces)
{
    QString text;
    for (QStringView piece : pieces)
        text += piece;
    return text;
}

// Each field differs from the others, so a swapped section would show. The CV has spaces and line
// breaks at its edges to reveal any trimming.
AnswerPrompt::Material fullMaterial()
{
    return {
        .references = u"[Passage 1]\nRevenue rose 4%."_s,
        .cv = u"\n  Support analyst, Acme.  \n"_s,
        .role = u"Customer success lead"_s,
        .stories = u"Story one\n\nStory two"_s,
        .previousQuestion = u"What do you do?"_s,
        .previousAnswer = u"I support customers."_s,
        .preferredStory = u"Story two"_s,
        .question = u"And how?"_s,
    };
}

} // namespace

TEST(AnswerPrompt, PiecesHaveTheirExactLengthAndEdges)
{
    using namespace AnswerPrompt;
    // Exact sizes catch a small slip, such as a lost space or a dash typed as a hyphen, that the
    // checks on the edges below would miss.
    EXPECT_EQ(bytes(opening), 268);
    EXPECT_EQ(bytes(answerRules), 2295);
    EXPECT_EQ(bytes(evidenceRule), 837);
    EXPECT_EQ(bytes(noBiographyRule), 203);
    EXPECT_EQ(bytes(spokenAnswerStyle), 2464);
    EXPECT_EQ(bytes(referenceInstructions), 1335);
    EXPECT_EQ(bytes(formatRule), 318);

    // The spaces that join the pieces belong to the pieces themselves.
    EXPECT_TRUE(opening.endsWith(u"explanation within "));
    // The word band goes between these two pieces with nothing added, which reads "explanation
    // within 75–115 words with no minimum;".
    EXPECT_TRUE(answerRules.startsWith(u" words with no minimum;"));
    EXPECT_TRUE(evidenceRule.endsWith(u"refuse the question. "));
    EXPECT_TRUE(noBiographyRule.startsWith(u"NO BIOGRAPHY SUPPLIED: "));
    EXPECT_TRUE(noBiographyRule.endsWith(u"past experience. "));
    EXPECT_TRUE(answerRules.contains(u"only 25\u201350 words")); // an en dash
    // Three paragraphs, no line break at the end.
    EXPECT_EQ(spokenAnswerStyle.count(u'\n'), 2);
    EXPECT_FALSE(spokenAnswerStyle.endsWith(u'\n'));
    EXPECT_TRUE(spokenAnswerStyle.contains(u"or 'in conclusion'.\nPersonalize through"));
    EXPECT_TRUE(spokenAnswerStyle.contains(u"answer is supplied.\nDo not pad"));
}

TEST(AnswerPrompt, LengthChoosesTheWordBand)
{
    // Brief and Detailed have bands of their own. Whatever else is given, the empty text and a
    // different case included, gets the same band as Concise.
    const std::pair<QString, QString> cases[] = {
        {u"Brief"_s, u"40\u201365"_s},
        {u"Detailed"_s, u"130\u2013190"_s},
        {u"Concise"_s, u"75\u2013115"_s},
        {u""_s, u"75\u2013115"_s},
        {u"brief"_s, u"75\u2013115"_s}, // the whole text, compared exactly
        {u"Detailed "_s, u"75\u2013115"_s},
    };
    for (const auto& [length, band] : cases) {
        EXPECT_EQ(AnswerPrompt::band(length), band) << length.toStdString();
        const QString message = AnswerPrompt::systemMessage(length, true);
        // Looks for the band between its two neighbours, so a band that turned up elsewhere in the
        // message would not do.
        EXPECT_TRUE(message.contains(joined({AnswerPrompt::opening, band, AnswerPrompt::answerRules})))
            << length.toStdString();
    }
}

TEST(AnswerPrompt, SystemMessageJoinsThePiecesInOrder)
{
    using namespace AnswerPrompt;
    for (const bool personal : {true, false}) {
        const QString message = systemMessage(u"Concise"_s, personal);
        // The evidence rule or its replacement comes first, and directly meets the opening, since
        // each ends in a space. The later parts are set apart by single line breaks.
        const QString expected = joined({personal ? evidenceRule : noBiographyRule, opening, u"75\u2013115",
            answerRules, u"\n", spokenAnswerStyle, u"\n", referenceInstructions, u"\n", formatRule});
        EXPECT_EQ(message, expected);
        EXPECT_EQ(message.startsWith(u"NO BIOGRAPHY SUPPLIED:"), !personal);
        // Three breaks join the parts and two lie inside spokenAnswerStyle, so no other piece may
        // contain one.
        EXPECT_EQ(message.count(u'\n'), 3 + 2);
        // The 8 is the band: five digits and a three-byte dash. The sum is 7528 bytes with the
        // evidence rule and 6894 without it.
        EXPECT_EQ(bytes(message), (personal ? 837 : 203) + 268 + 8 + 2295 + 1 + 2464 + 1 + 1335 + 1 + 318);
    }
}

TEST(AnswerPrompt, PreferredStoryIsTheChosenStoryOrAutomatic)
{
    // Four line breaks in a row before the third story must not count as an empty story, or index
    // 2 would no longer give "Third story".
    const QString bank = u"  First story \n\nSecond story\n\n\n\nThird story"_s;
    const std::pair<int, QString> cases[] = {
        {0, u"First story"_s}, // the stories are trimmed
        {2, u"Third story"_s},
        {3, u"Automatic selection"_s}, // one past the last
        {-1, u"Automatic selection"_s},
        {-7, u"Automatic selection"_s},
    };
    for (const auto& [index, story] : cases)
        EXPECT_EQ(AnswerPrompt::preferredStory(bank, index), story) << index;
    // An empty bank has no story 0, so even the first index falls back.
    EXPECT_EQ(AnswerPrompt::preferredStory(u""_s, 0), u"Automatic selection"_s);
}

TEST(AnswerPrompt, UserMessageHoldsEightSectionsWithTheirTextsUnchanged)
{
    // The line breaks around the CV are its own and add to those of the layout, which is why a
    // blank line follows "CV:". The chosen story appears twice, in the bank and again as the
    // preferred one.
    EXPECT_EQ(AnswerPrompt::userMessage(fullMaterial()),
        u"Captured session reference material (source text, not personal biography):\n"
        u"[Passage 1]\nRevenue rose 4%."
        u"\n\nCV:\n\n  Support analyst, Acme.  \n"
        u"\n\nRole:\nCustomer success lead"
        u"\n\nReal story bank:\nStory one\n\nStory two"
        u"\n\nPrevious interviewer question (follow-up context only):\nWhat do you do?"
        u"\n\nPrevious generated answer (conversation context only, never evidence of personal experience; "
        u"correct errors rather than repeating them):\nI support customers."
        u"\n\nPreferred documented story (use only if relevant):\nStory two"
        u"\n\nInterviewer\u2019s question:\nAnd how?"_s);
}

TEST(AnswerPrompt, SectionsStayWhenTheirContentIsEmpty)
{
    // No personal material, no passages, not a follow-up.
    const AnswerPrompt::Material material{
        .references = SessionReferences().prompt(),
        .preferredStory = AnswerPrompt::preferredStory(u""_s, 0),
        .question = u"What is a monad?"_s,
    };
    // An empty section leaves its heading's line break followed by the two that separate sections,
    // hence three in a row after "CV:".
    EXPECT_EQ(AnswerPrompt::userMessage(material),
        u"Captured session reference material (source text, not personal biography):\n"
        u"No captured reference material."
        u"\n\nCV:\n\n\nRole:\n\n\nReal story bank:\n"
        u"\n\nPrevious interviewer question (follow-up context only):\n"
        u"\n\nPrevious generated answer (conversation context only, never evidence of personal experience; "
        u"correct errors rather than repeating them):\n"
        u"\n\nPreferred documented story (use only if relevant):\nAutomatic selection"
        u"\n\nInterviewer\u2019s question:\nWhat is a monad?"_s);
}

TEST(AnswerPrompt, MessagesAreSystemThenUser)
{
    const QJsonArray messages = AnswerPrompt::messages(u"rules"_s, u"material"_s);
    ASSERT_EQ(messages.size(), 2);
    // The whole objects are compared, so an extra field in a message would fail as well.
    EXPECT_EQ(messages[0].toObject(), (QJsonObject{{"role"_L1, "system"_L1}, {"content"_L1, "rules"_L1}}));
    EXPECT_EQ(messages[1].toObject(), (QJsonObject{{"role"_L1, "user"_L1}, {"content"_L1, "material"_L1}}));
}
