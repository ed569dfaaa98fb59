/*
 * Converts the remembered keys to the JSON bytes of one keyring item and back. Writing validates
 * the keys, then builds the JSON and checks its size; reading checks the size, parses, checks the
 * version and ids, then validates the keys by the same rules. Any failure throws, so a caller gets
 * the whole map or nothing.
 */
#include "connections/saved_key_bundle.h"

#include "model/errors.h"
#include "model/json_support.h"
#include "model/text.h"
#include "model/uuid_text.h"

using namespace Qt::StringLiterals;

namespace {

[[noreturn]] void invalidKeys()
{
    throw KarvoError(u"Saved keys are invalid. Nothing was changed."_s);
}

} // namespace

QJsonObject SavedKeyBundle::toJson() const
{
    QJsonObject map;
    for (auto it = keys.cbegin(); it != keys.cend(); ++it)
        map.insert(it.key(), it.value());
    return QJsonObject{
        {u"version"_s, version},
        {u"keys"_s, map},
    };
}

SavedKeyBundle SavedKeyBundle::fromJson(const QJsonObject& object)
{
    SavedKeyBundle bundle{.version = Json::integer(object, "version"_L1), .keys = {}};
    const QJsonObject map = Json::object(object, "keys"_L1);
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
        if (!it.value().isString())
            throw DecodingError(u"a saved key is not a string"_s);
        bundle.keys.insert(it.key(), it.value().toString());
    }
    return bundle;
}

void SavedKeyBundle::validate(const SavedKeyMap& keys)
{
    // Only the upper limit is checked: an empty map is valid and can be stored.
    if (keys.size() > maximumKeys)
        invalidKeys();
    for (const QString& key : keys) {
        // The limit counts UTF-8 bytes, not characters: "é" counts as 2.
        const qsizetype bytes = Text::utf8Size(key);
        if (bytes == 0 || bytes > maximumKeyBytes || Text::containsWhiteSpaceOrLineBreak(key))
            invalidKeys();
    }
}

QByteArray SavedKeyBundle::encode(const SavedKeyMap& keys)
{
    validate(keys);
    SavedKeyBundle bundle;
    for (auto it = keys.cbegin(); it != keys.cend(); ++it)
        bundle.keys.insert(uuidText(it.key()), it.value());
    // Five plain keys of 8,192 bytes take 40,960 and fit in 64,000; two such keys at six times
    // their size take 98,304 and do not.
    QByteArray bytes = Json::compact(bundle.toJson());
    // Keys full of characters that JSON escapes grow up to six times: a bundle past
    // the reader's limit would lock the user out of every saved key.
    if (bytes.size() > maximumStoredBytes)
        invalidKeys();
    return bytes;
}

SavedKeyMap SavedKeyBundle::decode(const QByteArray& bytes)
{
    if (bytes.size() > maximumStoredBytes)
        throw KarvoError(u"Saved keys could not be read safely."_s);
    const SavedKeyBundle bundle = fromJson(Json::parseObject(bytes));
    // Checked before the ids and keys, so another version is reported as such and not as damaged
    // data.
    if (bundle.version != currentVersion)
        throw KarvoError(u"This saved-key format needs a newer Mivo version."_s);
    SavedKeyMap keys;
    for (auto it = bundle.keys.cbegin(); it != bundle.keys.cend(); ++it) {
        const std::optional<QUuid> id = parseUuid(it.key());
        // Two different strings may parse to the same id; refusing them avoids silently dropping
        // one of the keys.
        if (!id || keys.contains(*id))
            throw KarvoError(u"Saved connection identifiers are invalid."_s);
        keys.insert(*id, it.value());
    }
    // Stored bytes need not have come from encode(), so the rules for keys are applied again.
    validate(keys);
    return keys;
}
