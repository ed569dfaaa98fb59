/*
 * Converts the nested preparation records to and from JSON, each level handing its children to
 * their own toJson() or fromJson(). Reading goes through the strict Json helpers, so a bad value
 * in a fact or review throws out of the outermost call and no partial record comes back. Only the
 * review and highlights of a preparation may be absent.
 */
#include "model/interview_records.h"

#include "model/json_support.h"

#include <QJsonArray>

using namespace Qt::StringLiterals;

QJsonObject ReviewedFact::toJson() const
{
    return QJsonObject{
        {u"id"_s, Json::fromUuid(id)},
        {u"source"_s, rawValue(source)},
        {u"original"_s, original},
        {u"text"_s, text},
        {u"confirmed"_s, confirmed},
    };
}

ReviewedFact ReviewedFact::fromJson(const QJsonObject& object)
{
    const std::optional<FactSource> source = fromRawValue<FactSource>(Json::string(object, "source"_L1));
    // An unknown source rejects the fact instead of falling back to the default, cv; the check
    // must also come before the dereference below.
    if (!source)
        throw DecodingError(u"unknown fact source"_s);
    return ReviewedFact{
        .id = Json::uuid(object, "id"_L1),
        .source = *source,
        .original = Json::string(object, "original"_L1),
        .text = Json::string(object, "text"_L1),
        .confirmed = Json::boolean(object, "confirmed"_L1),
    };
}

QJsonObject FactReview::toJson() const
{
    QJsonArray list;
    // List order is kept, which matters because comparing two reviews compares their facts in
    // order.
    for (const ReviewedFact& fact : facts)
        list.append(fact.toJson());
    return QJsonObject{
        {u"sourceCV"_s, sourceCV},
        {u"sourceStories"_s, sourceStories},
        {u"facts"_s, list},
    };
}

FactReview FactReview::fromJson(const QJsonObject& object)
{
    FactReview review{
        .sourceCV = Json::string(object, "sourceCV"_L1),
        .sourceStories = Json::string(object, "sourceStories"_L1),
        .facts = {},
    };
    const QJsonArray list = Json::array(object, "facts"_L1);
    review.facts.reserve(list.size());
    // One malformed fact rejects the whole review, while an empty array is valid and gives an
    // empty list.
    for (const QJsonValue& value : list)
        review.facts.append(ReviewedFact::fromJson(Json::asObject(value, "fact"_L1)));
    return review;
}

QJsonObject Preparation::toJson() const
{
    QJsonObject object{
        {u"cv"_s, cv},
        {u"role"_s, role},
        {u"stories"_s, stories},
    };
    // An absent part gets no key at all rather than a null; fromJson() accepts either form.
    if (review)
        object.insert(u"review"_s, review->toJson());
    if (highlights)
        object.insert(u"highlights"_s, highlights->toJson());
    return object;
}

Preparation Preparation::fromJson(const QJsonObject& object)
{
    Preparation preparation{
        .cv = Json::string(object, "cv"_L1),
        .role = Json::string(object, "role"_L1),
        .stories = Json::string(object, "stories"_L1),
        .review = std::nullopt,
        .highlights = std::nullopt,
    };
    // A missing key or null leaves the part absent, but a value of another type still throws.
    if (const auto review = Json::optionalObject(object, "review"_L1))
        preparation.review = FactReview::fromJson(*review);
    if (const auto highlights = Json::optionalObject(object, "highlights"_L1))
        preparation.highlights = ProfileHighlights::fromJson(*highlights);
    return preparation;
}
