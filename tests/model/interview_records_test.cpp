/*
 * Covers how the saved interview records turn into JSON and back, and which input is refused.
 * Records go through toJson and compact text, then return through parseObject and fromJson, so the
 * tests see the same bytes a file would hold. Review and highlights are optional: they may be
 * missing or null, but when present they must be complete. The enum texts are part of the stored
 * format and are matched exactly.
 */
#include "model/interview_records.h"
#include "model/json_support.h"
#include "model/uuid_text.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Both parsing and field checks happen in this one call, so malformed JSON and a well-formed
// object with wrong fields surface at the same place, as DecodingError.
Preparation decode(const QByteArray& json)
{
    return Preparation::fromJson(Json::parseObject(json));
}

} // namespace

TEST(Preparation, WithoutOptionalsEncodesExactlyThreeKeys)
{
    const Preparation preparation{.cv = u"CV"_s, .role = u"Role"_s, .stories = u"A\n\nB"_s};
    const QJsonObject object = preparation.toJson();
    // QJsonObject returns its keys sorted, so the list doesn't depend on the order in which toJson
    // inserts them. The exact match also proves that absent optionals leave no null entries
    // behind.
    EXPECT_EQ(object.keys(), (QStringList{u"cv"_s, u"role"_s, u"stories"_s}));
    EXPECT_EQ(Json::compact(object), R"({"cv":"CV","role":"Role","stories":"A\n\nB"})"_ba);
}

TEST(Preparation, RoundTripsReviewAndHighlightsFieldForField)
{
    const QUuid factID = QUuid::createUuid();
    // The two facts differ on purpose: one has a real id and is confirmed, the other has a null
    // id, an empty original and isn't confirmed. A null id must therefore survive encoding,
    // although arbitrary text such as "abc" is refused as an id in the table below.
    Preparation preparation{
        .cv = u"Led a team of 8 engineers"_s,
        .role = u"Staff engineer / platform"_s,
        .stories = u"Story one"_s,
        .review = FactReview{
            .sourceCV = u"cv text"_s,
            .sourceStories = u"stories text"_s,
            .facts = {ReviewedFact{.id = factID, .source = FactSource::story, .original = u"o"_s,
                                   .text = u"t"_s, .confirmed = true},
                      ReviewedFact{.id = QUuid(), .source = FactSource::cv, .original = u""_s,
                                   .text = u"x"_s, .confirmed = false}},
        },
        .highlights = ProfileHighlights{
            .inputID = u"abc"_s,
            .items = {ProfileHighlight{.id = QUuid::createUuid(), .source = FactSource::cv,
                                       .category = u"Skills"_s, .quote = u"Led a team of 8"_s}},
            .generatedBy = u"Groq"_s,
            .created = QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7, 890), Qt::UTC),
        },
    };
    const QByteArray bytes = Json::compact(preparation.toJson());
    // Checks the id's written form in the bytes themselves. The comparison after decoding couldn't
    // notice a different spelling that reads back to the same id.
    EXPECT_TRUE(bytes.contains(uuidText(factID).toUtf8()));

    const Preparation back = decode(bytes);
    EXPECT_EQ(back.cv, preparation.cv);
    EXPECT_EQ(back.role, preparation.role);
    EXPECT_EQ(back.stories, preparation.stories);
    EXPECT_EQ(back.review, preparation.review);
    EXPECT_EQ(back.highlights, preparation.highlights);
}

TEST(Preparation, DecodeTable)
{
    // One complete fact, spliced into the "valid review" case. The failing cases spell out their
    // own facts, each with a single field spoiled.
    const QByteArray fact
        = R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","source":"CV","original":"o","text":"t","confirmed":false})"_ba;
    struct Case
    {
        // Shown by SCOPED_TRACE, so a failure inside the loop names the case.
        const char* name;
        QByteArray json;
        bool decodes;
        bool hasReview;
    };
    // Unknown keys are ignored, but a required text that is missing, null or of another type fails
    // the whole record. A broken optional part does too: highlights holding just inputID aren't
    // dropped, they make the decode throw.
    const Case cases[] = {
        {"three empty texts", R"({"cv":"","role":"","stories":""})"_ba, true, false},
        {"null review is absent", R"({"cv":"","role":"","stories":"","review":null,"highlights":null})"_ba,
            true, false},
        {"extra keys ignored", R"({"cv":"","role":"","stories":"","version":3,"x":{}})"_ba, true, false},
        {"valid review",
            R"({"cv":"","role":"","stories":"","review":{"sourceCV":"","sourceStories":"","facts":[)"_ba
                + fact + "]}}",
            true, true},
        {"missing cv", R"({"role":"","stories":""})"_ba, false, false},
        {"mistyped role", R"({"cv":"","role":1,"stories":""})"_ba, false, false},
        {"null stories", R"({"cv":"","role":"","stories":null})"_ba, false, false},
        {"review not an object", R"({"cv":"","role":"","stories":"","review":"x"})"_ba, false, false},
        {"review without facts",
            R"({"cv":"","role":"","stories":"","review":{"sourceCV":"","sourceStories":""}})"_ba, false,
            false},
        {"unknown fact source",
            R"({"cv":"","role":"","stories":"","review":{"sourceCV":"","sourceStories":"","facts":[{"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","source":"cv","original":"","text":"","confirmed":true}]}})"_ba,
            false, false},
        {"fact id not a UUID",
            R"({"cv":"","role":"","stories":"","review":{"sourceCV":"","sourceStories":"","facts":[{"id":"abc","source":"CV","original":"","text":"","confirmed":true}]}})"_ba,
            false, false},
        {"malformed highlights", R"({"cv":"","role":"","stories":"","highlights":{"inputID":"x"}})"_ba, false,
            false},
        {"not JSON", "{cv:"_ba, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.decodes) {
            const Preparation p = decode(c.json);
            EXPECT_EQ(p.cv, u""_s);
            EXPECT_EQ(p.review.has_value(), c.hasReview);
            EXPECT_FALSE(p.highlights.has_value());
        } else {
            EXPECT_THROW(decode(c.json), DecodingError);
        }
    }
}

TEST(FactSource, RawValues)
{
    EXPECT_EQ(rawValue(FactSource::cv), u"CV"_s);
    EXPECT_EQ(rawValue(FactSource::story), u"Real example"_s);
    EXPECT_EQ(fromRawValue<FactSource>(u"Real example"_s), FactSource::story);
    // Matching is case-sensitive: "CV" is a source, "cv" is none.
    EXPECT_EQ(fromRawValue<FactSource>(u"cv"_s), std::nullopt);
}

TEST(TranscriptEntry, ReplacingTextKeepsIdentityAndDate)
{
    TranscriptEntry entry{QUuid::createUuid(), QDateTime::currentDateTimeUtc(), u"a"_s, false};
    const TranscriptEntry before = entry;
    entry.text = u"a b"_s;
    EXPECT_EQ(entry.id, before.id);
    EXPECT_EQ(entry.date, before.date);
    // Equality takes in the text, so an edited entry differs from its copy even though id and date
    // still agree.
    EXPECT_NE(entry, before);
}
