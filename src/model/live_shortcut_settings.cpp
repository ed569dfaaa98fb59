/*
 * Works out each action's effective key, checks it for clashes and converts the settings to and
 * from JSON. label() and problem() both start from key(), so a default that replaces an unusable
 * entry is shown and compared like a chosen key. Reading JSON checks types and the modifier, but
 * leaves it to key() to judge whether a key is available.
 */
#include "model/live_shortcut_settings.h"

#include "model/json_support.h"

#include <algorithm>

using namespace Qt::StringLiterals;

QString LiveShortcutSettings::key(LiveAction action) const
{
    const auto entry = keys.constFind(mapKey(action));
    if (entry != keys.constEnd()) {
        // The comparison is exact: a stored "s" is not "S" and gives way to the default. The entry
        // itself stays in the table.
        const bool available = std::any_of(availableKeys.begin(), availableKeys.end(),
            [&](const ShortcutKey& candidate) { return candidate.key == *entry; });
        if (available)
            return *entry;
    }
    return defaultKey(action);
}

QString LiveShortcutSettings::label(LiveAction action) const
{
    return shortcutLabel(symbols(modifier), key(action));
}

std::optional<QString> LiveShortcutSettings::problem(LiveAction action, const QString& hideKey) const
{
    const QString own = key(action);
    // Show/hide always uses command and option, so the same letter under another modifier is a
    // different combination.
    if (modifier == LiveShortcutModifier::commandOption && own == hideKey)
        return u"Conflicts with Show/hide · choose another key"_s;
    // Effective keys are compared, so a default can clash too: if next is set to "S" and capture
    // has no entry, both actions report the duplicate.
    for (LiveAction other : kLiveActions) {
        if (other != action && key(other) == own)
            return u"Duplicate action shortcut · choose another key"_s;
    }
    return std::nullopt;
}

QJsonObject LiveShortcutSettings::toJson() const
{
    QJsonObject table;
    for (auto entry = keys.constBegin(); entry != keys.constEnd(); ++entry)
        table.insert(entry.key(), entry.value());
    return QJsonObject{{u"keys"_s, table}, {u"modifier"_s, rawValue(modifier)}};
}

LiveShortcutSettings LiveShortcutSettings::fromJson(const QJsonObject& object)
{
    const QJsonObject table = Json::object(object, "keys"_L1);
    LiveShortcutSettings settings;
    for (auto entry = table.constBegin(); entry != table.constEnd(); ++entry) {
        // Checked here because toString() would quietly turn a number or null into an empty text.
        if (!entry.value().isString())
            throw DecodingError(u"shortcut key \"%1\" is not a string"_s.arg(entry.key()));
        settings.keys.insert(entry.key(), entry.value().toString());
    }
    const std::optional<LiveShortcutModifier> modifier
        = fromRawValue<LiveShortcutModifier>(Json::string(object, "modifier"_L1));
    if (!modifier)
        throw DecodingError(u"unknown shortcut modifier"_s);
    settings.modifier = *modifier;
    return settings;
}

namespace MivoShortcuts {

QString migrateOverlayKey(const std::optional<QString>& key)
{
    // The match is exact, and an absent key ends the same way as an unlisted one.
    if (key && std::find(overlayKeys.begin(), overlayKeys.end(), *key) != overlayKeys.end())
        return *key;
    return u"H"_s;
}

} // namespace MivoShortcuts
