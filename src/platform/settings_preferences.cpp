/*
 * Keeps preferences in a QSettings file and hands numbers back as numbers, although the file holds
 * them as text. Writes go straight to QSettings; reads pass through value(), which offers a stored
 * text to storedNumber() and returns the text unchanged when that finds no number in it.
 */
#include "platform/settings_preferences.h"

#include <QRegularExpression>

#include <limits>

using namespace Qt::StringLiterals;

namespace {

const QString organisation = u"Mivo"_s;
const QString application = u"Mivo"_s;

// What QSettings gives back for a number it wrote: the text of a decimal number, or of
// a number that is not finite.
QVariant storedNumber(const QString& text)
{
    static const QRegularExpression decimal(u"\\A-?(?:[0-9]+(\\.[0-9]*)?|\\.[0-9]+)([eE][-+]?[0-9]+)?\\z"_s);
    if (text == "nan"_L1)
        return std::numeric_limits<double>::quiet_NaN();
    if (text == "inf"_L1)
        return std::numeric_limits<double>::infinity();
    if (text == "-inf"_L1)
        return -std::numeric_limits<double>::infinity();
    const QRegularExpressionMatch match = decimal.match(text);
    if (!match.hasMatch())
        return {};
    bool ok = false;
    // Without fraction or exponent the integer comes first: 9007199254740993 keeps its last digit,
    // which a double would lose. Too many digits for 64 bits, or a form such as ".5", goes on to
    // the double.
    if (!match.hasCaptured(1) && !match.hasCaptured(2)) {
        const qint64 whole = text.toLongLong(&ok);
        if (ok)
            return whole;
    }
    // A number beyond the range of a double, such as "1e999", fails here and stays text.
    const double number = text.toDouble(&ok);
    return ok ? QVariant(number) : QVariant();
}

} // namespace

SettingsPreferences::SettingsPreferences()
    : m_settings(QSettings::NativeFormat, QSettings::UserScope, organisation, application)
{
}

SettingsPreferences::SettingsPreferences(const QString& fileName)
    : m_settings(fileName, QSettings::NativeFormat)
{
}

bool SettingsPreferences::contains(const QString& key) const
{
    return m_settings.contains(key);
}

QVariant SettingsPreferences::value(const QString& key) const
{
    const QVariant stored = m_settings.value(key);
    if (stored.typeId() == QMetaType::QString) {
        const QVariant number = storedNumber(stored.toString());
        if (number.isValid())
            return number;
    }
    return stored;
}

void SettingsPreferences::setValue(const QString& key, const QVariant& value)
{
    m_settings.setValue(key, value);
}
