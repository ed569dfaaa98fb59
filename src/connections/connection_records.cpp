/*
 * Writes a connection to a JSON object and reads it back under the same four keys, so renaming a
 * key needs the same change in both methods.
 */
#include "connections/connection_records.h"

#include "model/json_support.h"

using namespace Qt::StringLiterals;

QJsonObject APIAccount::toJson() const
{
    return QJsonObject{
        {u"id"_s, Json::fromUuid(id)},
        {u"provider"_s, rawValue(provider)},
        {u"model"_s, model},
        {u"enabled"_s, enabled},
    };
}

APIAccount APIAccount::fromJson(const QJsonObject& object)
{
    const std::optional<APIProvider> provider
        = fromRawValue<APIProvider>(Json::string(object, "provider"_L1));
    // Checked before the struct is built, because *provider below needs a value.
    if (!provider)
        throw DecodingError(u"unknown provider"_s);
    return APIAccount{
        .id = Json::uuid(object, "id"_L1),
        .provider = *provider,
        .model = Json::string(object, "model"_L1),
        .enabled = Json::boolean(object, "enabled"_L1),
    };
}
