#pragma once

#include "model/live_action.h"

#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QStringView>
#include <QtGlobal>

#include <array>
#include <optional>

// One key a live action may use, with the ANSI-layout key code the hot-key
// registration registers it with.
struct ShortcutKey
{
    QStringView key;
    quint32 keyCode;
};

// The user's key table of the five live actions and their one modifier.
struct LiveShortcutSettings
{
    // Keyed by mapKey(action), "3" to "7"; an action without an entry, or with an
    // entry that names no available key, uses its default key. Entries under other
    // texts travel through JSON unchanged and are never read.
    QMap<QString, QString> keys;
    LiveShortcutModifier modifier = LiveShortcutModifier::commandOption;

    bool operator==(const LiveShortcutSettings&) const = default;

    static constexpr std::array<ShortcutKey, 13> availableKeys{{
        {u"S", 1},
        {u"B", 11},
        {u"D", 2},
        {u"R", 15},
        {u"N", 45},
        {u"J", 38},
        {u"K", 40},
        {u"L", 37},
        {u"1", 18},
        {u"2", 19},
        {u"3", 20},
        {u"4", 21},
        {u"5", 23},
    }};

    QString key(LiveAction action) const;
    // "Ctrl+Alt+S": the modifier and the effective key.
    QString label(LiveAction action) const;
    // Why the action's hot key must not be registered, or absent when it may be.
    std::optional<QString> problem(LiveAction action, const QString& hideKey) const;

    // Exactly "keys" and "modifier".
    QJsonObject toJson() const;
    // Both keys required, "keys" an object of texts, "modifier" a case name; throws
    // DecodingError otherwise.
    static LiveShortcutSettings fromJson(const QJsonObject& object);
};

// The program's fixed hot-key constants.
namespace MivoShortcuts {

// "MIVO" as a four-character code, first letter in the most significant byte.
inline constexpr quint32 signature = (quint32('M') << 24) | (quint32('I') << 16) | (quint32('V') << 8) | 'O';

// Letters allowed for the show/hide-overlay hot key (identifier 1, always command
// and option).
inline constexpr std::array<QStringView, 3> overlayKeys{u"H", u"J", u"O"};

// Version of the saved shortcut preferences.
inline constexpr int schemaVersion = 2;

// The saved show/hide key when it is one of overlayKeys, else "H".
QString migrateOverlayKey(const std::optional<QString>& key);

} // namespace MivoShortcuts
