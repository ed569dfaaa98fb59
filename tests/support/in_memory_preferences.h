#pragma once

#include "platform/preferences.h"

#include <QMap>

// Preferences in memory, each value kept with exactly the kind it was given, so that a
// test can store a wrong kind under a key (values[key] = ...). The counters show
// whether the store was used at all.
class InMemoryPreferences final : public Preferences
{
public:
    QMap<QString, QVariant> values;

    mutable int reads = 0;
    int writes = 0;

    bool contains(const QString& key) const override
    {
        ++reads;
        return values.contains(key);
    }
    QVariant value(const QString& key) const override
    {
        ++reads;
        return values.value(key);
    }

protected:
    void setValue(const QString& key, const QVariant& value) override
    {
        ++writes;
        values.insert(key, value);
    }
};
