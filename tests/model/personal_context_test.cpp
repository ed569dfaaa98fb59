/*
 * Tests how a question decides what personal material goes with an answer. One part settles
 * whether the question is about the candidate or a general concept, depending on the mode. The
 * other cuts the story bank and CV into lines, scores them by the question's keywords and returns
 * a short ranked list.
 */
#include "model/interview_context.h"
#include "model/interview_records.h"

#include <gtest/gtest.h>

#include <tuple>

using namespace Qt::StringLiterals;

namespace {

using Line = std::tuple<int, QString, QString>; // id, source, text

QList<Line> lines(const QList<PersonalEvidence>& evidence)
{
    QList<Line> result;
    for (const PersonalEvidence& line : evidence)
        result.append({line.id, line.source, line.text});
    return result;
}

} // namespace

TEST(InterviewContext, AutomaticModeKeepsConceptQuestionsGeneral)
{
    struct Case
    {
        QString question;
        bool personal; // in "Automatic" and any mode of another text
    };
    // A question is general only if it opens like a concept question and has no wording aimed at
    // the candidate. "What's a closure" has no such wording but is still personal, because it
    // lacks a recognised opener. A plain "you" doesn't count, as "Can you explain polymorphism"
    // shows.
    const Case cases[] = {
        {u"What is working capital?"_s, false}, {u"What is your biggest weakness?"_s, true},
        {u"Explain how you led the migration"_s, true}, {u"Can you explain polymorphism"_s, false},
        {u"What's a closure"_s, true}, {u"Tell me about a time you failed"_s, true},
        {u"  DEFINE YOURSELF in three words"_s, true},
        {u"\n  Define a monad"_s, false}, // trimmed before the openers are tested
        {u"What are the tools you've used"_s, true}, {u"Describe the project you handled best"_s, true},
        {u"What is yours"_s, false}, // "your" is a whole word only
        {u"What is youré"_s, false}, {u"What is youre\u0301"_s, false},
        {u"What is the_your thing"_s, false}, // "_" joins words
        {u"What is your"_s, true}, {u"How does (your) cache work"_s, true},
        {u"Difference between yourself and others"_s, true}, {u"How can you have"_s, true},
        {u"How can you  have it"_s, false}, // "you have" with one space only
    };
    for (const Case& c : cases) {
        EXPECT_EQ(InterviewContext::usePersonalContext(c.question, u"Automatic"_s), c.personal)
            << c.question.toStdString();
        // Mode names are matched with their case, so this lower-case text isn't "CV & stories" and
        // behaves like "Automatic".
        EXPECT_EQ(InterviewContext::usePersonalContext(c.question, u"cv & stories"_s), c.personal)
            << c.question.toStdString();
        EXPECT_FALSE(InterviewContext::usePersonalContext(c.question, u"General knowledge"_s));
        EXPECT_TRUE(InterviewContext::usePersonalContext(c.question, u"CV & stories"_s));
    }
}

TEST(PersonalEvidence, StoriesAreTheBlocksBetweenBlankLines)
{
    struct Case
    {
        QString bank;
        QStringList stories;
    };
    // A single line break stays inside a story; blank lines separate stories. Each block is
    // trimmed, and blocks with nothing but white space are dropped.
    const Case cases[] = {
        {u"A\n\n\nB"_s, {u"A"_s, u"B"_s}},
        {u"  First line\nsecond line \n\n\t Next \n\n\n\nLast"_s,
            {u"First line\nsecond line"_s, u"Next"_s, u"Last"_s}},
        {u"\n\n \n\n\t\n\n"_s, {}},
        {u""_s, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PersonalEvidence::stories(c.bank), c.stories) << c.bank.toStdString();
}

TEST(PersonalEvidence, LinesRankedByKeywordsStoriesFirst)
{
    // Keywords: did, payments, migration, go.
    const QString question = u"How did the payments migration go?"_s;
    // The texts mix several line endings, among them CR LF, vertical tab, form feed, U+0085,
    // U+2028 and U+2029, and each must end a line.
    const QString stories = u"Led the payments migration at Acme in 2021\r\n"
                            "A line without any match at all\n\n"
                            "  Payments were my first project there  "_s;
    const QString cv = u"Migration of billing to the cloud platform\u2028"
                       "payments go 1234567e\u0301\u2029" // 20 characters: never a candidate
                       "payments go 123456789\v"          // 21 characters
                       "short payments\u0085"
                       "Go-live planning for three regional teams\f"
                       "Payments, payments and more payments here"_s;
    const QList<Line> expected{
        {0, u"Story bank"_s, u"Led the payments migration at Acme in 2021"_s},
        {4, u"CV"_s, u"payments go 123456789"_s},
        {2, u"Story bank"_s, u"Payments were my first project there"_s},
        {3, u"CV"_s, u"Migration of billing to the cloud platform"_s},
        {5, u"CV"_s, u"Go-live planning for three regional teams"_s},
        {6, u"CV"_s, u"Payments, payments and more payments here"_s}, // a word counts once
    };
    EXPECT_EQ(lines(PersonalEvidence::relevant(question, cv, stories)), expected);
}

TEST(PersonalEvidence, AtMostSixLinesAndNoneWithoutKeywords)
{
    QString cv;
    // Nine lines with equal scores: the first six are kept in order, with ids 0 to 5.
    for (int i = 0; i < 9; ++i)
        cv += u"Kubernetes cluster number "_s + QString::number(i) + u"\n"_s;
    const QList<PersonalEvidence> evidence = PersonalEvidence::relevant(u"Kubernetes?"_s, cv, u""_s);
    ASSERT_EQ(evidence.size(), 6);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(evidence[i].id, i);

    EXPECT_TRUE(PersonalEvidence::relevant(u"Tell me about you"_s, cv, cv).isEmpty()); // stop words only
    EXPECT_TRUE(PersonalEvidence::relevant(u""_s, cv, cv).isEmpty());
}
