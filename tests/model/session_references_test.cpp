/*
 * Fills SessionReferences with passages and checks the result that each add reports: stored,
 * empty, duplicate or full. Text is trimmed before it is compared and stored, and limits apply
 * both to the number of passages and to their characters in total. A refused text leaves the store
 * as it was, and clearing makes room again. The last test shows how the stored passages turn into
 * one numbered block of text.
 */
#include "model/session_references.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

using AddResult = SessionReferences::AddResult;

TEST(SessionReferences, RefusesEmptyAndRepeatedTexts)
{
    SessionReferences references;
    EXPECT_EQ(references.add(u" \n\t\u2028 "_s), AddResult::empty);
    EXPECT_EQ(references.add(u"\nQuarterly revenue  "_s), AddResult::stored);
    EXPECT_EQ(references.add(u"Quarterly revenue"_s), AddResult::duplicate);
    EXPECT_EQ(references.add(u"  Quarterly revenue\n"_s), AddResult::duplicate);
    // The same text with an accent written another way is the same passage.
    EXPECT_EQ(references.add(u"Caf\u00E9 menu"_s), AddResult::stored);
    EXPECT_EQ(references.add(u"Cafe\u0301 menu"_s), AddResult::duplicate);
    // Case does count, unlike outer blanks and the spelling of accents, so this is a third
    // passage.
    EXPECT_EQ(references.add(u"quarterly revenue"_s), AddResult::stored);
    ASSERT_EQ(references.passages().size(), 3);
    EXPECT_EQ(references.passages().first().text, u"Quarterly revenue"_s);
    EXPECT_NE(references.passages()[0].id, references.passages()[1].id);
}

TEST(SessionReferences, EightPassagesAnd24000CharactersAtMost)
{
    SessionReferences references;
    // One-character passages reach the limit of eight while using 8 of 24,000 characters, so the
    // refusal below can only come from the count.
    for (int i = 0; i < 8; ++i)
        ASSERT_EQ(references.add(QString::number(i)), AddResult::stored);
    EXPECT_EQ(references.add(u"x"_s), AddResult::full);
    EXPECT_EQ(references.add(u"3"_s), AddResult::duplicate); // a repeat even when full
    EXPECT_EQ(references.passages().size(), 8);

    references.clear();
    EXPECT_TRUE(references.passages().isEmpty());
    // The same texts are accepted again, so clearing also forgets what would be a duplicate.
    for (int i = 0; i < 8; ++i)
        ASSERT_EQ(references.add(QString::number(i)), AddResult::stored);

    struct Case
    {
        const char* name;
        // Added first, to bring the store to the state in which the last text is tried.
        QList<QString> stored;
        QString added;
        AddResult result;
    };
    // The total decides: 12,000 + 8,000 + 4,000 is exactly 24,000 and fits, and one more character
    // is refused outright rather than cut to fit. No row comes near eight passages, so the count
    // plays no part.
    const Case cases[] = {
        {"24,000 alone", {}, QString(24000, u'a'), AddResult::stored},
        {"24,001 alone", {}, QString(24001, u'a'), AddResult::full},
        {"to the limit", {QString(12000, u'a'), QString(8000, u'b')}, QString(4000, u'c'), AddResult::stored},
        {"one beyond", {QString(12000, u'a'), QString(8000, u'b')}, QString(4001, u'c'), AddResult::full},
        // Characters, not code units: 24,000 accented letters of two code units each.
        {"characters", {}, u"e\u0301"_s.repeated(24000), AddResult::stored},
        {"full store", {QString(24000, u'a')}, u"b"_s, AddResult::full},
    };
    for (const Case& c : cases) {
        SessionReferences store;
        // ASSERT, because the result of the last add means nothing if the preparation failed.
        for (const QString& text : c.stored)
            ASSERT_EQ(store.add(text), AddResult::stored) << c.name;
        EXPECT_EQ(store.add(c.added), c.result) << c.name;
        // Only a stored text may raise the number of passages; every other result leaves it
        // unchanged.
        EXPECT_EQ(store.passages().size(), c.stored.size() + (c.result == AddResult::stored ? 1 : 0))
            << c.name;
    }
}

TEST(SessionReferences, PromptBlock)
{
    SessionReferences references;
    // An empty store gives a sentence, not an empty block.
    EXPECT_EQ(references.prompt(), u"No captured reference material."_s);
    references.add(u"A"_s);
    EXPECT_EQ(references.prompt(), u"Captured source 1:\nA"_s);
    references.add(u"B\nsecond line"_s);
    // Numbers start at 1 in the order of adding, a blank line separates passages, and line breaks
    // inside a passage are kept.
    EXPECT_EQ(references.prompt(), u"Captured source 1:\nA\n\nCaptured source 2:\nB\nsecond line"_s);
    references.clear();
    EXPECT_EQ(references.prompt(), u"No captured reference material."_s);
}
