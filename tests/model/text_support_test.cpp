/*
 * Pins down small helpers for text, identifiers, dates, JSON and errors, mainly at the edges of
 * what they accept. They refuse input in two ways that callers must tell apart: UTF-8 decoding,
 * UUID parsing and date conversion return an empty optional, while the JSON functions throw
 * DecodingError. The tests share nothing and can run in any order.
 */
#include "model/errors.h"
#include "model/json_support.h"
#include "model/reference_date.h"
#include "model/text.h"
#include "model/uuid_text.h"

#include <gtest/gtest.h>

#include <limits>

using namespace Qt::StringLiterals;

TEST(Text, TrimsWhiteSpaceAndLineBreaksOnly)
{
    // White space between the letters stays; only the two ends are trimmed, non-breaking space and
    // Unicode separators included.
    EXPECT_EQ(Text::trimmed(u" \t\r\n\u00A0\u2028 a b \u2029\u0085\v\f"_s), u"a b"_s);
    EXPECT_EQ(Text::trimmed(u"\u200Bx"_s), u"\u200Bx"_s); // zero-width space is not white space
    EXPECT_TRUE(Text::containsWhiteSpaceOrLineBreak(u"ab\u2028cd"_s));
    EXPECT_FALSE(Text::containsWhiteSpaceOrLineBreak(u"abcd"_s));
}

TEST(Text, CountsUserPerceivedCharacters)
{
    struct Case
    {
        QString text;
        qsizetype characters;
    };
    // Counts follow graphemes, not code units. The thumb and its skin tone take two code units
    // each, so with the "x" there are five units but two characters; regional indicators pair up,
    // so four of them make two flags.
    const Case cases[] = {
        {u""_s, 0}, {u"abc"_s, 3}, {u"e\u0301"_s, 1}, // e + combining acute
        {u"\r\n"_s, 1},                               // CRLF is one character
        {u"👍🏽x"_s, 2},                          // emoji with skin tone modifier
        {u"🇩🇪🇫🇷"_s, 2},                               // two flags
    };
    for (const Case& c : cases)
        EXPECT_EQ(Text::characterCount(c.text), c.characters) << c.text.toStdString();

    // Two characters are three code units here; a cut by code units would lose the "x".
    EXPECT_EQ(Text::characterPrefix(u"e\u0301xyz"_s, 2), u"e\u0301x"_s);
    // Asking for more than there is returns the whole text, for prefixes and suffixes alike.
    EXPECT_EQ(Text::characterPrefix(u"ab"_s, 5), u"ab"_s);
    EXPECT_EQ(Text::characterSuffix(u"abe\u0301"_s, 1), u"e\u0301"_s);
    EXPECT_EQ(Text::characterSuffix(u"ab"_s, 0), u""_s);
    EXPECT_EQ(Text::characterSuffix(u"ab"_s, 9), u"ab"_s);
}

TEST(Text, Utf8SizeAndStrictDecoding)
{
    // The emoji is a surrogate pair in the QString but one four-byte sequence in UTF-8; counting
    // each half separately would give a wrong size.
    EXPECT_EQ(Text::utf8Size(u"aé€😀"_s), 1 + 2 + 3 + 4);
    EXPECT_EQ(Text::decodeUtf8("caf\xc3\xa9"_ba), u"café"_s);
    EXPECT_FALSE(Text::decodeUtf8("caf\xc3"_ba).has_value()); // cut sequence
    EXPECT_FALSE(Text::decodeUtf8("\xff"_ba).has_value());
    // These bytes would decode to U+D800, which UTF-8 does not allow.
    EXPECT_FALSE(Text::decodeUtf8("\xed\xa0\x80"_ba).has_value()); // encoded surrogate
    EXPECT_EQ(Text::decodeUtf8("\xef\xbb\xbfx"_ba), u"\uFEFFx"_s); // byte-order mark kept
}

TEST(UuidText, UpperCaseWithoutBracesAndStrictParsing)
{
    const QUuid id = QUuid::fromString(u"{e621e1f8-c36c-495a-93fc-0c247a3e6e5f}"_s);
    EXPECT_EQ(uuidText(id), u"E621E1F8-C36C-495A-93FC-0C247A3E6E5F"_s);
    EXPECT_EQ(parseUuid(u"e621e1f8-c36c-495a-93fc-0c247a3e6e5f"_s), id);
    // The all-zero identifier is valid text and parses to a null QUuid, so success has to be read
    // from the optional, not from isNull().
    EXPECT_EQ(parseUuid(u"00000000-0000-0000-0000-000000000000"_s), QUuid());
    // QUuid itself reads the form with braces, as used above, but this parser takes just 36
    // characters with hyphens: no braces, no missing hyphens, no digit beyond F and no trailing
    // blank.
    for (const QString& bad :
        {u"{E621E1F8-C36C-495A-93FC-0C247A3E6E5F}"_s, u"abc"_s, u""_s, u"E621E1F8C36C495A93FC0C247A3E6E5F"_s,
            u"G621E1F8-C36C-495A-93FC-0C247A3E6E5F"_s, u"E621E1F8-C36C-495A-93FC-0C247A3E6E5F "_s})
        EXPECT_FALSE(parseUuid(bad).has_value()) << bad.toStdString();
}

TEST(ReferenceDate, SecondsSince2001)
{
    const QDateTime reference(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
    EXPECT_EQ(ReferenceDate::seconds(reference), 0.0);
    EXPECT_EQ(ReferenceDate::seconds(reference.addMSecs(1500)), 1.5);
    // From 1970 to 2001 are 11,323 days of 86,400 seconds, which makes 978,307,200; earlier dates
    // are negative.
    EXPECT_EQ(ReferenceDate::fromSeconds(-978307200.0), QDateTime::fromMSecsSinceEpoch(0, Qt::UTC));
    // A quarter second is exact in binary, so the 250 milliseconds can be compared for equality.
    EXPECT_EQ(ReferenceDate::fromSeconds(787654321.25), reference.addMSecs(787654321250));
    EXPECT_FALSE(ReferenceDate::fromSeconds(std::numeric_limits<double>::quiet_NaN()));
    // Finite, but far beyond the milliseconds a 64-bit integer can hold.
    EXPECT_FALSE(ReferenceDate::fromSeconds(1e300));
    EXPECT_LT(ReferenceDate::distantPast(), reference.addYears(-1000));
}

TEST(Json, StrictAccessorsRefuseWrongTypes)
{
    const QJsonObject object = Json::parseObject(
        R"({"s":"x","n":1.5,"i":3,"b":true,"o":{},"a":[],"z":null,"u":"e621e1f8-c36c-495a-93fc-0c247a3e6e5f"})"_ba);
    EXPECT_EQ(Json::string(object, "s"_L1), u"x"_s);
    EXPECT_EQ(Json::number(object, "n"_L1), 1.5);
    EXPECT_EQ(Json::integer(object, "i"_L1), 3);
    EXPECT_TRUE(Json::boolean(object, "b"_L1));
    // For the optional accessors a null and a missing key mean the same; a value of another type
    // still throws, as the boolean does further down.
    EXPECT_EQ(Json::optionalString(object, "z"_L1), std::nullopt);
    EXPECT_EQ(Json::optionalString(object, "missing"_L1), std::nullopt);
    EXPECT_EQ(Json::optionalObject(object, "z"_L1), std::nullopt);
    EXPECT_EQ(
        Json::uuid(object, "u"_L1).toString(QUuid::WithoutBraces), u"e621e1f8-c36c-495a-93fc-0c247a3e6e5f"_s);

    EXPECT_THROW(Json::string(object, "n"_L1), DecodingError);
    EXPECT_THROW(Json::string(object, "missing"_L1), DecodingError);
    EXPECT_THROW(Json::string(object, "z"_L1), DecodingError);
    // Nothing is converted between types: 3 is no boolean, and 1.5 is not rounded to an integer.
    EXPECT_THROW(Json::boolean(object, "i"_L1), DecodingError);
    EXPECT_THROW(Json::number(object, "s"_L1), DecodingError);
    EXPECT_THROW(Json::integer(object, "n"_L1), DecodingError);
    EXPECT_THROW(Json::object(object, "a"_L1), DecodingError);
    EXPECT_THROW(Json::array(object, "o"_L1), DecodingError);
    EXPECT_THROW(Json::optionalString(object, "b"_L1), DecodingError);
    EXPECT_THROW(Json::uuid(object, "s"_L1), DecodingError);

    EXPECT_THROW(Json::parseObject("[1]"_ba), DecodingError);
    EXPECT_THROW(Json::parseArray("{}"_ba), DecodingError);
    // A complete object followed by more text is refused, not read up to its end.
    EXPECT_THROW(Json::parseObject("{\"a\":1} x"_ba), DecodingError);
}

TEST(Errors, MessagesAreTheSentence)
{
    const KarvoError error(u"The profile library is too large to load."_s);
    EXPECT_EQ(error.message(), u"The profile library is too large to load."_s);
    EXPECT_STREQ(error.what(), "The profile library is too large to load.");
    // The detail passed in does not reach the message; the user gets the general sentence whatever
    // went wrong.
    EXPECT_EQ(DecodingError(u"missing key"_s).message(),
        u"The data couldn’t be read because it isn’t in the correct format."_s);
}
