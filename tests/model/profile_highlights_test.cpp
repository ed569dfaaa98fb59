/*
 * Tests the path from a model's reply to stored profile highlights. The JSON object is cut out of
 * the surrounding text, each element's quote is looked up in the CV or stories it names, and what
 * passes is kept in reply order with a fingerprint of the input. Single bad elements are skipped,
 * but a reply that leaves nothing ends in an error. Lengths and matches are judged by characters,
 * not code units.
 */
#include "model/errors.h"
#include "model/interview_records.h"
#include "model/profile_highlights.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

TEST(HighlightsFingerprint, HashesTheEscapedJsonArray)
{
    const QString cv = u"a/b\tc\nd\u0001e"_s;
    const QString stories = u"\"q\"\\\r"_s;
    const QString role = u"é/"_s;
    // The exact bytes matter because they are what gets hashed: slashes are escaped, control
    // characters use short escapes where JSON has them, and é stays as UTF-8. Another serializer's
    // equally valid JSON would change the fingerprints.
    EXPECT_EQ(ProfileHighlights::fingerprintInput(cv, stories, role),
        QByteArray(R"(["a\/b\tc\nd\u0001e","\"q\"\\\r","é\/"])"));
    // sha256sum of the bytes above, computed outside the program.
    EXPECT_EQ(ProfileHighlights::fingerprint(cv, stories, role),
        u"cf5b6e0ec822fdb2b56ec1b2715dc551475d008ccd582eb626a02743e3c4ae9a"_s);
    EXPECT_EQ(ProfileHighlights::fingerprint({}, {}, {}),
        u"799c55d702efedb7750db18b36386fc3a3f4be7dddcfb649adeb41a3ed0da228"_s);
    // Input isn't trimmed before hashing, so one trailing space gives another fingerprint.
    EXPECT_NE(
        ProfileHighlights::fingerprint(u"x"_s, {}, {}), ProfileHighlights::fingerprint(u"x "_s, {}, {}));
}

namespace {

// Quotes in the tests below are copied from these two texts. Changing a word here can turn an
// accepted quote into an unmatched one.
const QString kCV = u"Led a team of 8 engineers through a cloud migration.\nBuilt a billing service in Go."_s;
const QString kStories
    = u"At Acme I resolved an outage within 20 minutes.\n\nI mentored two junior engineers."_s;

// The values are inserted without JSON escaping, so they must not contain quotation marks,
// backslashes or control characters.
QString element(const QString& source, const QString& quote, const QString& category = u"Skills"_s)
{
    return uR"({"source":"%1","category":"%2","quote":"%3"})"_s.arg(source, category, quote);
}

QString reply(const QStringList& elements)
{
    return uR"({"highlights":[%1]})"_s.arg(elements.join(u','));
}

ProfileHighlights decode(const QString& text, const QString& cv = kCV, const QString& stories = kStories)
{
    return ProfileHighlights::decode(text, cv, stories, u"role"_s, u"Groq"_s);
}

// Turns the outcome into text, so one table can tell apart a KarvoError with its message, a JSON
// parse error and an unexpected success.
QString failure(const QString& text)
{
    try {
        decode(text);
    } catch (const KarvoError& error) {
        return error.message();
    } catch (const DecodingError&) {
        return u"<json error>"_s;
    }
    return u"<no failure>"_s;
}

const QString kUnreadable = u"Highlights weren't returned in a readable format."_s;
const QString kNoneMatched
    = u"No source-matched highlights were returned. Your uploaded CV is still available for answers."_s;

} // namespace

TEST(HighlightsDecode, FailureTable)
{
    struct Case
    {
        QString reply;
        QString failure;
    };
    // Three outcomes are kept apart. Without a usable object or an array of objects the reply is
    // unreadable; braces around broken JSON give the parser's error; a proper list with no
    // acceptable quote gives the no-match message. In the two-object case the text between the
    // first and last brace holds both objects, which isn't valid JSON. A single plain string among
    // the highlights spoils the whole list, whereas an object with wrong fields is just skipped.
    const Case cases[] = {
        {u"no braces at all"_s, kUnreadable},
        {u"} reversed {"_s, kUnreadable},
        {u"{\"highlights\": [1,]}"_s, u"<json error>"_s},
        {reply({element(u"cv"_s, u"Led a team of 8"_s)}) + u" {\"x\":1}"_s, u"<json error>"_s}, // two objects
        {u"{\"items\":[]}"_s, kUnreadable},
        {u"{\"highlights\":{}}"_s, kUnreadable},
        {u"{\"highlights\":[{\"source\":\"cv\"},\"plain\"]}"_s, kUnreadable},
        {u"{\"highlights\":[]}"_s, kNoneMatched},
        {reply({element(u"cv"_s, u"led a team of 8"_s)}), kNoneMatched},     // case differs
        {reply({element(u"CV"_s, u"Led a team of 8"_s)}), kNoneMatched},     // source must be "cv"
        {reply({element(u"cv"_s, u"mentored two junior"_s)}), kNoneMatched}, // only in the stories
        {reply({element(u"cv"_s, u"Led a team"_s)}), kNoneMatched},          // 10 characters
        {reply({element(u"cv"_s, u"d a team of"_s)}), kNoneMatched},         // 11 characters
        {reply({u"{\"source\":\"cv\",\"quote\":7}"_s, u"{\"quote\":\"Led a team of 8\"}"_s}), kNoneMatched},
    };
    for (const Case& c : cases)
        EXPECT_EQ(failure(c.reply), c.failure) << c.reply.toStdString();
}

TEST(HighlightsDecode, AcceptsVerifiedQuotesInReplyOrder)
{
    // Prose and a code fence around the object must not matter.
    const QString text = u"Here you go:\n```json\n"_s
        + reply({
            element(u"cv"_s, u"  Led a team of 8 engineers  "_s, u"Experience"_s),
            element(u"cv"_s, u"Led a team of 8 engineers"_s),                     // same key: skipped
            element(u"story"_s, u"mentored two junior engineers"_s, u"skills"_s), // category folded
            u"{\"source\":\"cv\",\"category\":5,\"quote\":\"Built a billing service\"}"_s,
            element(u"cv"_s, u"a team of 8 e"_s, u"Other"_s), // inside a word
        })
        + u"\n```\nThanks"_s;
    const ProfileHighlights result = decode(text);
    // Five elements, one of them a repeat, leave four. The first quote is trimmed before it is
    // compared, which is why the second has the same key.
    ASSERT_EQ(result.items.size(), 4);
    EXPECT_EQ(result.items[0].quote, u"Led a team of 8 engineers"_s);
    EXPECT_EQ(result.items[0].category, u"Experience"_s);
    EXPECT_EQ(result.items[0].source, FactSource::cv);
    EXPECT_EQ(result.items[1].source, FactSource::story);
    EXPECT_EQ(result.items[1].category, u"Experience"_s);
    // A category that isn't text, here the number 5, doesn't cost the element its place; it falls
    // under Experience.
    EXPECT_EQ(result.items[2].category, u"Experience"_s);
    EXPECT_EQ(result.items[3].category, u"Other"_s);
    EXPECT_NE(result.items[0].id, result.items[1].id);
    EXPECT_EQ(result.inputID, ProfileHighlights::fingerprint(kCV, kStories, u"role"_s));
    EXPECT_EQ(result.generatedBy, u"Groq"_s);
}

TEST(HighlightsDecode, QuoteLengthLimitsCountCharacters)
{
    const QString twelve = u"abcdefghijk\u00E9"_s;               // 12 characters
    const QString long1800 = QString(1799, u'x') + u"e\u0301"_s; // 1,800 characters, 1,801 code units
    // The final y directly follows the long quote, so the 1,801-character quote below does occur
    // in the CV and can fail only by its length. The shorter two sit exactly on the limits, 12 and
    // 1,800.
    const QString cv = twelve + u' ' + long1800 + u'y';
    EXPECT_EQ(decode(reply({element(u"cv"_s, twelve)}), cv).items.size(), 1);
    EXPECT_EQ(decode(reply({element(u"cv"_s, long1800)}), cv).items.size(), 1);
    EXPECT_THROW(decode(reply({element(u"cv"_s, long1800 + u'y')}), cv), KarvoError);
}

TEST(HighlightsDecode, SameQuoteUnderBothSourcesCountsTwiceAndTwelveAtMost)
{
    const QString shared = u"shared sentence here"_s;
    const ProfileHighlights both
        = decode(reply({element(u"cv"_s, shared), element(u"story"_s, shared), element(u"cv"_s, shared)}),
            shared, shared);
    // The source is part of the key: the quote counts once for the CV and once for the stories,
    // and the third element repeats the first.
    EXPECT_EQ(both.items.size(), 2);

    // One quote written two canonically equivalent ways is one highlight.
    const QString cafe = u"Managed the caf\u00E9 budget"_s;
    EXPECT_EQ(
        decode(reply({element(u"cv"_s, cafe), element(u"cv"_s, u"Managed the cafe\u0301 budget"_s)}), cafe)
            .items.size(),
        1);

    QString cv;
    QStringList elements;
    // Fifteen distinct valid quotes, numbered 0 to 14. The first twelve stay, so the last one kept
    // is number 11.
    for (int i = 0; i < 15; ++i) {
        const QString quote = u"achievement number %1"_s.arg(i);
        cv += quote + u'\n';
        elements << element(u"cv"_s, quote);
    }
    const ProfileHighlights twelve = decode(reply(elements), cv);
    ASSERT_EQ(twelve.items.size(), 12);
    EXPECT_EQ(twelve.items.last().quote, u"achievement number 11"_s);
}

TEST(HighlightsDecode, CanonicallyEquivalentTextMatches)
{
    const QString composed = u"Managed the caf\u00E9 budget"_s;    // é as one code point
    const QString decomposed = u"Managed the cafe\u0301 budget"_s; // e + combining acute
    // The reply and the CV spell é differently, so a plain comparison of code units would find
    // nothing.
    const ProfileHighlights result = decode(reply({element(u"cv"_s, decomposed)}), composed);
    ASSERT_EQ(result.items.size(), 1);
    EXPECT_EQ(result.items[0].quote, decomposed); // the reply's own text is kept
    // A match that would split a character is no match.
    EXPECT_THROW(decode(reply({element(u"cv"_s, u"Managed the cafe"_s)}), decomposed), KarvoError);
}
