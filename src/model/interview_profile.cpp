/*
 * Converts a saved profile to and from its JSON record and builds its display title.
 */
#include "model/interview_profile.h"

#include "model/json_support.h"

using namespace Qt::StringLiterals;

QString InterviewProfile::title() const
{
    return company + u" · "_s + roleName;
}

QJsonObject InterviewProfile::toJson() const
{
    return QJsonObject{
        {u"id"_s, Json::fromUuid(id)},
        {u"company"_s, company},
        {u"roleName"_s, roleName},
        {u"preparation"_s, preparation.toJson()},
        {u"updated"_s, Json::fromDate(updated)},
    };
}

InterviewProfile InterviewProfile::fromJson(const QJsonObject& object)
{
    // The id and time come from the record, so the struct's defaults of a new id and the current
    // time are not used. The first missing or mistyped key throws, and no half-read profile is
    // returned.
    return InterviewProfile{
        .id = Json::uuid(object, "id"_L1),
        .company = Json::string(object, "company"_L1),
        .roleName = Json::string(object, "roleName"_L1),
        .preparation = Preparation::fromJson(Json::object(object, "preparation"_L1)),
        .updated = Json::date(object, "updated"_L1),
    };
}
