#pragma once

#include "model/errors.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QLatin1StringView>
#include <QString>
#include <QUuid>

#include <optional>

// Strict reading of stored JSON records. A required key that is missing, or any key
// whose value has the wrong type, throws DecodingError: QJsonValue::toString() would
// quietly give "" instead. A missing optional key and a JSON null both give absent.
namespace Json {

// The whole document; malformed JSON throws DecodingError.
QJsonDocument parseDocument(const QByteArray& bytes);
QJsonObject parseObject(const QByteArray& bytes);
QJsonArray parseArray(const QByteArray& bytes);

// Compact text, keys in Qt's order, no added white space.
QByteArray compact(const QJsonObject& object);
QByteArray compact(const QJsonArray& array);

QJsonObject asObject(const QJsonValue& value, QLatin1StringView what);

QString string(const QJsonObject& object, QLatin1StringView key);
bool boolean(const QJsonObject& object, QLatin1StringView key);
double number(const QJsonObject& object, QLatin1StringView key);
qint64 integer(const QJsonObject& object, QLatin1StringView key);
QJsonObject object(const QJsonObject& object, QLatin1StringView key);
QJsonArray array(const QJsonObject& object, QLatin1StringView key);
QUuid uuid(const QJsonObject& object, QLatin1StringView key);
QDateTime date(const QJsonObject& object, QLatin1StringView key);

std::optional<QString> optionalString(const QJsonObject& object, QLatin1StringView key);
std::optional<QJsonObject> optionalObject(const QJsonObject& object, QLatin1StringView key);

// Writers matching the readers above.
QJsonValue fromUuid(const QUuid& id);
QJsonValue fromDate(const QDateTime& date);

} // namespace Json
