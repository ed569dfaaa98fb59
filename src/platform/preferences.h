#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <optional>

// The user-defaults store: values of a few kinds under text keys. A value is a number
// (double or integer), a boolean, a text or data (bytes); each reader below is the
// store's own conversion of whatever kind it finds, so callers ask for the kind they
// expect and apply their own rules to the answer. Main thread only.
class Preferences
{
public:
    virtual ~Preferences() = default;

    virtual bool contains(const QString& key) const = 0;
    // The value as the store holds it; invalid when the key is absent.
    virtual QVariant value(const QString& key) const = 0;

    // Only when the value is a number; non-finite numbers are given as they are, so
    // that the caller's own rule can refuse them.
    std::optional<double> number(const QString& key) const;
    // A number as it is, a boolean as 1 or 0, a text that reads as a number; 0 for
    // anything else and when absent.
    double doubleValue(const QString& key) const;
    // A boolean as it is, a number when not 0, a text "true" or "yes" (any case) or one
    // that reads as a number other than 0; false for anything else and when absent.
    bool boolValue(const QString& key) const;
    // A whole number as it is, a fractional one cut towards zero, a boolean as 1 or 0, a
    // text that reads as a number; 0 for anything else, when absent or out of range.
    qint64 integerValue(const QString& key) const;
    // A text as it is, a number in its shortest decimal form; absent for the other kinds.
    std::optional<QString> string(const QString& key) const;
    // Only when the value is data.
    std::optional<QByteArray> data(const QString& key) const;

    void setNumber(const QString& key, double value);
    void setBool(const QString& key, bool value);
    void setInteger(const QString& key, qint64 value);
    void setString(const QString& key, const QString& value);
    void setData(const QString& key, const QByteArray& value);

    // Whether a stored value is of the number kind.
    static bool isNumber(const QVariant& value);

protected:
    virtual void setValue(const QString& key, const QVariant& value) = 0;
};
