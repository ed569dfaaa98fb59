/*
 * Gives typed access to stored variants whose type may differ from the one asked for. Each reader
 * fetches the variant with value() and decides by its type: number(), string() and data() answer
 * absent when it does not suit, while doubleValue(), boolValue() and integerValue() convert what
 * they can and otherwise give 0 or false. The setters wrap their argument in a variant of its own
 * type and pass it to setValue().
 */
#include "platform/preferences.h"

#include <QLocale>

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace {

// A double that a qint64 holds without overflow, cut towards zero; 0 otherwise.
qint64 truncated(double value)
{
    // 2^63 is exact as a double; every double below it converts safely.
    constexpr double limit = 9223372036854775808.0;
    // -2^63 is the lowest qint64 and passes; 2^63 is one past the highest and does not.
    if (!std::isfinite(value) || value >= limit || value < -limit)
        return 0;
    return qint64(value);
}

std::optional<double> textNumber(const QString& text)
{
    bool ok = false;
    // Reads in the C locale whatever the user's is: "1.5" is a number, "1,5" is not.
    const double number = text.toDouble(&ok);
    return ok ? std::optional(number) : std::nullopt;
}

} // namespace

bool Preferences::isNumber(const QVariant& value)
{
    // Bool is left out although QVariant would convert it, so number() and string() give absent
    // for a stored true.
    switch (value.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return true;
    default:
        return false;
    }
}

std::optional<double> Preferences::number(const QString& key) const
{
    const QVariant stored = value(key);
    return isNumber(stored) ? std::optional(stored.toDouble()) : std::nullopt;
}

double Preferences::doubleValue(const QString& key) const
{
    const QVariant stored = value(key);
    if (isNumber(stored))
        return stored.toDouble();
    if (stored.typeId() == QMetaType::Bool)
        return stored.toBool() ? 1 : 0;
    if (stored.typeId() == QMetaType::QString)
        return textNumber(stored.toString()).value_or(0);
    return 0;
}

bool Preferences::boolValue(const QString& key) const
{
    const QVariant stored = value(key);
    if (stored.typeId() == QMetaType::Bool)
        return stored.toBool();
    if (isNumber(stored))
        return stored.toDouble() != 0;
    if (stored.typeId() == QMetaType::QString) {
        const QString text = stored.toString().trimmed();
        if (text.compare("true"_L1, Qt::CaseInsensitive) == 0
            || text.compare("yes"_L1, Qt::CaseInsensitive) == 0)
            return true;
        // "no" is not a number and so ends as false, like "0", while "2" is true.
        return textNumber(text).value_or(0) != 0;
    }
    return false;
}

qint64 Preferences::integerValue(const QString& key) const
{
    const QVariant stored = value(key);
    switch (stored.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
        return stored.toLongLong();
    case QMetaType::Bool:
        return stored.toBool() ? 1 : 0;
    case QMetaType::QString: {
        bool ok = false;
        // Tried before the double, which holds every whole number only up to 2^53:
        // "9007199254740993" would come out one lower. "3.9" fails here and is cut to 3 below.
        const qint64 whole = stored.toString().toLongLong(&ok);
        if (ok)
            return whole;
        return truncated(textNumber(stored.toString()).value_or(0));
    }
    default:
        // Unsigned 64-bit values come here too, so one of 2^63 or more gives 0 and does not wrap
        // to a negative number.
        return isNumber(stored) ? truncated(stored.toDouble()) : 0;
    }
}

std::optional<QString> Preferences::string(const QString& key) const
{
    const QVariant stored = value(key);
    if (stored.typeId() == QMetaType::QString)
        return stored.toString();
    // The fewest digits that read back as the same double: 0.1 gives "0.1".
    if (stored.typeId() == QMetaType::Double || stored.typeId() == QMetaType::Float)
        return QString::number(stored.toDouble(), 'g', QLocale::FloatingPointShortest);
    if (isNumber(stored))
        return stored.toString();
    return std::nullopt;
}

std::optional<QByteArray> Preferences::data(const QString& key) const
{
    const QVariant stored = value(key);
    return stored.typeId() == QMetaType::QByteArray ? std::optional(stored.toByteArray()) : std::nullopt;
}

void Preferences::setNumber(const QString& key, double value)
{
    setValue(key, QVariant(value));
}

void Preferences::setBool(const QString& key, bool value)
{
    setValue(key, QVariant(value));
}

void Preferences::setInteger(const QString& key, qint64 value)
{
    // A qint64 makes a LongLong variant, which integerValue() reads without passing through a
    // double.
    setValue(key, QVariant(value));
}

void Preferences::setString(const QString& key, const QString& value)
{
    setValue(key, QVariant(value));
}

void Preferences::setData(const QString& key, const QByteArray& value)
{
    setValue(key, QVariant(value));
}
