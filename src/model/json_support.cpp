/*
 * Parses JSON bytes and reads typed values from objects, reporting a mismatch as a DecodingError
 * whose detail names the cause. The required readers share one path: required() finds the key, the
 * reader checks the type and mistyped() throws. integer(), uuid() and date() build on number() or
 * string(), so those checks run before their own. The optional readers look the key up themselves,
 * because absence is no failure there.
 */
#include "model/json_support.h"

#include "model/reference_date.h"
#include "model/uuid_text.h"

#include <QJsonDocument>
#include <QJsonParseError>

#include <cmath>

namespace Json {

QJsonDocument parseDocument(const QByteArray& bytes)
{
    QJsonParseError error;
    QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError)
        throw DecodingError(
            QStringLiteral("invalid JSON at offset %1: %2").arg(error.offset).arg(error.errorString()));
    return document;
}

namespace {

// Only absence throws here. A key that holds null is returned as found and then fails the caller's
// type check.
QJsonValue required(const QJsonObject& object, QLatin1StringView key)
{
    const auto it = object.constFind(key);
    if (it == object.constEnd())
        throw DecodingError(QStringLiteral("missing key \"%1\"").arg(key));
    return *it;
}

// Callers rely on this never returning: uuid() and date(), for example, dereference their optional
// right after the check that calls it.
[[noreturn]] void mistyped(QLatin1StringView key, const char* expected)
{
    throw DecodingError(QStringLiteral("key \"%1\" is not %2").arg(key, QLatin1StringView(expected)));
}

} // namespace

QJsonObject parseObject(const QByteArray& bytes)
{
    const QJsonDocument document = parseDocument(bytes);
    // Valid JSON with an array at the top passes parseDocument() and is refused here.
    if (!document.isObject())
        throw DecodingError(QStringLiteral("expected a JSON object"));
    return document.object();
}

QJsonArray parseArray(const QByteArray& bytes)
{
    const QJsonDocument document = parseDocument(bytes);
    if (!document.isArray())
        throw DecodingError(QStringLiteral("expected a JSON array"));
    return document.array();
}

QByteArray compact(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QByteArray compact(const QJsonArray& array)
{
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

// For a value that has no key to look up, such as an array element; `what` names it in the error
// text.
QJsonObject asObject(const QJsonValue& value, QLatin1StringView what)
{
    if (!value.isObject())
        throw DecodingError(QStringLiteral("%1 is not an object").arg(what));
    return value.toObject();
}

QString string(const QJsonObject& object, QLatin1StringView key)
{
    const QJsonValue value = required(object, key);
    if (!value.isString())
        mistyped(key, "a string");
    return value.toString();
}

bool boolean(const QJsonObject& object, QLatin1StringView key)
{
    const QJsonValue value = required(object, key);
    if (!value.isBool())
        mistyped(key, "a boolean");
    return value.toBool();
}

double number(const QJsonObject& object, QLatin1StringView key)
{
    const QJsonValue value = required(object, key);
    if (!value.isDouble())
        mistyped(key, "a number");
    return value.toDouble();
}

qint64 integer(const QJsonObject& object, QLatin1StringView key)
{
    // The bound below is 2 to the 53rd power, past which a double can no longer tell every whole
    // number from its neighbour. So 3.0 gives 3, while 3.5 throws because it truncates to 3.0. The
    // check must precede the cast, since casting a double outside the range of qint64 is
    // undefined.
    const double value = number(object, key);
    // Whole numbers only, and only those a 64-bit integer holds exactly.
    if (std::trunc(value) != value || std::fabs(value) > 9007199254740992.0)
        mistyped(key, "an integer");
    return qint64(value);
}

QJsonObject object(const QJsonObject& object, QLatin1StringView key)
{
    const QJsonValue value = required(object, key);
    if (!value.isObject())
        mistyped(key, "an object");
    return value.toObject();
}

QJsonArray array(const QJsonObject& object, QLatin1StringView key)
{
    const QJsonValue value = required(object, key);
    if (!value.isArray())
        mistyped(key, "an array");
    return value.toArray();
}

QUuid uuid(const QJsonObject& object, QLatin1StringView key)
{
    const std::optional<QUuid> id = parseUuid(string(object, key));
    if (!id)
        mistyped(key, "a UUID");
    return *id;
}

QDateTime date(const QJsonObject& object, QLatin1StringView key)
{
    // A value that is no number throws inside number(); a number that fromSeconds() turns down is
    // reported as "not a date".
    const std::optional<QDateTime> date = ReferenceDate::fromSeconds(number(object, key));
    if (!date)
        mistyped(key, "a date");
    return *date;
}

std::optional<QString> optionalString(const QJsonObject& object, QLatin1StringView key)
{
    // value() gives an undefined value for a missing key, so absence and null are sorted out
    // together before the type check.
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (!value.isString())
        mistyped(key, "a string");
    return value.toString();
}

std::optional<QJsonObject> optionalObject(const QJsonObject& object, QLatin1StringView key)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (!value.isObject())
        mistyped(key, "an object");
    return value.toObject();
}

QJsonValue fromUuid(const QUuid& id)
{
    return uuidText(id);
}

// Written as a number of seconds, the form date() reads back through number().
QJsonValue fromDate(const QDateTime& date)
{
    return ReferenceDate::seconds(date);
}

} // namespace Json
