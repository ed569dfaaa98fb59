#pragma once

#include "platform/preferences.h"

#include <QSettings>

// The preferences of the running program, kept by QSettings in its native format:
// ~/.config/Mivo/Mivo.conf. The organisation and application names are fixed here, so
// the file does not follow the application object's name.
//
// The file keeps numbers as text. A text that is wholly a decimal number, or one of
// the forms QSettings writes for non-finite numbers ("nan", "inf", "-inf"), reads back
// as a number; every other text stays text.
class SettingsPreferences final : public Preferences
{
public:
    SettingsPreferences();
    // A file of the same format elsewhere.
    explicit SettingsPreferences(const QString& fileName);

    QString fileName() const { return m_settings.fileName(); }
    // Writes pending changes now; QSettings otherwise writes them soon after, and at the latest
    // when this object ends.
    void sync() { m_settings.sync(); }

    bool contains(const QString& key) const override;
    QVariant value(const QString& key) const override;

protected:
    void setValue(const QString& key, const QVariant& value) override;

private:
    QSettings m_settings;
};
