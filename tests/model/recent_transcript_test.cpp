/*
 * Feeds RecentTranscript the way a recognizer would: each call passes the whole text heard so far,
 * with a flag telling whether it is final. The window turns this into lines by showing only the
 * words beyond the committed text, and a final result moves that text forward. Starting a capture
 * and clearing both change which words count as new, so the order of calls matters in every test.
 * Two helpers flatten the lines into lists, so that one comparison covers their number, order and
 * content.
 */
#include "model/recent_transcript.h"
#include "model/text.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

QStringList texts(const RecentTranscript& window)
{
    QStringList result;
    for (const TranscriptEntry& entry : window.entries())
        result.append(entry.text);
    return result;
}

// Runs in the same order as texts(), so position i in both lists describes the same line.
QList<bool> finals(const RecentTranscript& window)
{
    QList<bool> result;
    for (const TranscriptEntry& entry : window.entries())
        result.append(entry.final);
    return result;
}

} // namespace

TEST(RecentTranscript, PartialsGrowOneLineAndAFinalResultClosesIt)
{
    RecentTranscript window;
    window.receive(u"a"_s, false);
    // A copy, because the following calls change the entries; its id and date are compared once
    // the line has been replaced.
    const TranscriptEntry first = window.entries().first();
    window.receive(u"a b"_s, false);
    window.receive(u"a b c"_s, false);
    EXPECT_EQ(texts(window), QStringList{u"a b c"_s});
    EXPECT_EQ(finals(window), QList<bool>{false});
    // Partial results commit nothing, so the next one is again measured from the start and
    // replaces the line instead of adding one.
    EXPECT_TRUE(window.committed().isEmpty());

    window.receive(u"a b c d"_s, true);
    EXPECT_EQ(texts(window), QStringList{u"a b c d"_s});
    EXPECT_EQ(finals(window), QList<bool>{true});
    EXPECT_EQ(window.committed(), u"a b c d"_s);
    // Replacing a line's text keeps the line.
    EXPECT_EQ(window.entries().first().id, first.id);
    EXPECT_EQ(window.entries().first().date, first.date);

    // Copies let two different continuations start from the same state. Here the committed "a b c
    // d" is a prefix, so only "e" is new, and it opens a second line because the first is closed.
    RecentTranscript continued = window;
    continued.receive(u"a b c d e"_s, false);
    EXPECT_EQ(texts(continued), (QStringList{u"a b c d"_s, u"e"_s}));
    EXPECT_EQ(finals(continued), (QList<bool>{true, false}));

    RecentTranscript revised = window; // no longer begins with the committed words
    // Without the committed words at its start, the text counts as new in full; the closed line
    // stays.
    revised.receive(u"x y"_s, false);
    EXPECT_EQ(texts(revised), (QStringList{u"a b c d"_s, u"x y"_s}));
}

TEST(RecentTranscript, UpdatesWithoutNewWordsChangeNothing)
{
    RecentTranscript window;
    // A final flag alone has no effect: blank text neither adds a line nor commits anything.
    window.receive(u" \n\t "_s, true);
    EXPECT_TRUE(window.entries().isEmpty());
    EXPECT_TRUE(window.committed().isEmpty());

    window.receive(u"Tell me about yourself"_s, true); // the first line, final or not
    window.receive(u"tell me, about yourself!"_s, true);
    EXPECT_EQ(texts(window), QStringList{u"Tell me about yourself"_s});
    EXPECT_EQ(window.committed(), u"Tell me about yourself"_s); // not replaced by the repeat

    window.receive(u"  Tell me about yourself. Why this role?\n"_s, false);
    EXPECT_EQ(texts(window), (QStringList{u"Tell me about yourself"_s, u"Why this role?"_s}));
}

TEST(RecentTranscript, KeepsTheLast40LinesOfAtMost4000Characters)
{
    RecentTranscript window;
    QString text;
    // The text accumulates, so each final result adds just its last word as a line. The 41 results
    // exceed the limit by one, which pushes out "line0".
    for (int i = 0; i < 41; ++i) {
        text += u" line"_s + QString::number(i);
        window.receive(text, true);
    }
    ASSERT_EQ(window.entries().size(), RecentTranscript::maximumEntries);
    EXPECT_EQ(window.entries().first().text, u"line1"_s);
    EXPECT_EQ(window.entries().last().text, u"line40"_s);

    const QString fresh = QString(999, u'a') + u' ' + QString(4000, u'b'); // 5,000 characters
    window.receive(text + u' ' + fresh, true);
    // The new line would be 999 + 1 + 4,000 characters; the cut removes its beginning and keeps
    // the latest words.
    EXPECT_EQ(window.entries().last().text, QString(4000, u'b'));
    // The committed text is neither shortened nor trimmed. It has to stay whole, since the next
    // cumulative text is compared with it from the start.
    EXPECT_EQ(window.committed(), text + u' ' + fresh);

    // Characters, not code units: each "é" here is two.
    RecentTranscript accents;
    // These are 5,000 characters in 9,000 code units. Keeping 4,000 code units would leave only
    // 2,000 of the accented letters.
    accents.receive(u"x"_s.repeated(1000) + u"e\u0301"_s.repeated(4000), false);
    EXPECT_EQ(accents.entries().last().text, u"e\u0301"_s.repeated(4000));
}

TEST(RecentTranscript, BeginCaptureClosesTheLastLineAndStartsAfresh)
{
    RecentTranscript window;
    // With no line to close, starting a capture adds none.
    window.beginCapture();
    EXPECT_TRUE(window.entries().isEmpty());

    window.receive(u"first words"_s, true);
    window.receive(u"first words and more"_s, false);
    // The open line "and more" becomes final here although no final result arrived for it. Lines
    // stay visible while the committed text is emptied.
    window.beginCapture();
    EXPECT_TRUE(window.committed().isEmpty());
    EXPECT_EQ(finals(window), (QList<bool>{true, true}));

    window.receive(u"first words"_s, false); // a new capture: all of it is new
    EXPECT_EQ(texts(window), (QStringList{u"first words"_s, u"and more"_s, u"first words"_s}));
}

TEST(RecentTranscript, ClearShowsOnlyWordsHeardAfterIt)
{
    struct Case
    {
        const char* name;
        bool lastFinal;
    };
    // Clearing must treat the words of an open partial as heard too, although they were never
    // committed; otherwise "What is" would reappear with the next update.
    for (const Case c : {Case{"after a partial", false}, Case{"after a final result", true}}) {
        RecentTranscript window;
        window.receive(u"Tell me about yourself."_s, true);
        window.receive(u"Tell me about yourself. What is"_s, c.lastFinal);
        window.clear();
        EXPECT_TRUE(window.entries().isEmpty()) << c.name;

        window.receive(u"Tell me about yourself. What is"_s, false);
        EXPECT_TRUE(window.entries().isEmpty()) << c.name;
        window.receive(u"Tell me about yourself. What is your biggest weakness?"_s, false);
        EXPECT_EQ(texts(window), QStringList{u"your biggest weakness?"_s}) << c.name;
    }

    RecentTranscript restarted;
    restarted.receive(u"old words"_s, false);
    restarted.clear();
    // Without this call the repeated "old words" would count as heard before the clearing and stay
    // hidden.
    restarted.beginCapture(); // a new capture sends a new transcript
    restarted.receive(u"old words"_s, false);
    EXPECT_EQ(texts(restarted), QStringList{u"old words"_s});
}
