#pragma once

#include "model/raw_value.h"

#include <QString>
#include <QStringView>
#include <QtGlobal>

#include <array>

// The five actions a candidate can trigger during an interview. The raw value is also
// the action's hot-key identifier and the tag of its status-menu item; identifiers 1
// and 2 belong to the show/hide-overlay and help-now hot keys.
enum class LiveAction : quint32 {
    capture = 3,
    shorter = 4,
    details = 5,
    retry = 6,
    next = 7,
};

// In this order: status menu, shortcut rows, shortcut help, hot-key registration and
// the duplicate search.
inline constexpr std::array<LiveAction, 5> kLiveActions{
    LiveAction::capture, LiveAction::shorter, LiveAction::details, LiveAction::retry, LiveAction::next};

template <> struct RawValueType<LiveAction>
{
    using type = quint32;
};

quint32 rawValue(LiveAction action);
// 3 to 7 only.
template <> std::optional<LiveAction> fromRawValue<LiveAction>(const quint32& raw);

QString title(LiveAction action);
QString defaultKey(LiveAction action);
// The action's key in a text map (the shortcut table, the shortcut statuses): "3" to "7".
QString mapKey(LiveAction action);

// The one modifier of all five live-action hot keys.
enum class LiveShortcutModifier {
    commandOption,
    controlOption,
    commandShift,
};

// In the order of the modifier picker.
inline constexpr std::array<LiveShortcutModifier, 3> kLiveShortcutModifiers{
    LiveShortcutModifier::commandOption, LiveShortcutModifier::controlOption,
    LiveShortcutModifier::commandShift};

template <> struct RawValueType<LiveShortcutModifier>
{
    using type = QString;
};

// The case name: "commandOption", "controlOption", "commandShift".
QString rawValue(LiveShortcutModifier modifier);
template <> std::optional<LiveShortcutModifier> fromRawValue<LiveShortcutModifier>(const QString& raw);

// The picker's name of the modifier, in the keys of this keyboard ("Ctrl + Alt").
QString title(LiveShortcutModifier modifier);
// The modifier's glyphs as the hot-key tables write them ("⌘⌥"); never shown as they
// stand, shortcutLabel() turns them into this keyboard's names.
QString symbols(LiveShortcutModifier modifier);
// The modifier mask of the hot-key registration (command 0x100, shift 0x200, option
// 0x800, control 0x1000), mapped to this keyboard by the hot-key layer.
quint32 carbonModifierMask(LiveShortcutModifier modifier);

// The one place that turns modifier glyphs and a key into the text users read:
// ⌘ "Ctrl+", ⌥ "Alt+", ⌃ "Super+", ⇧ "Shift+", so "⌘⌥" and "S" read "Ctrl+Alt+S".
QString shortcutLabel(QStringView symbols, QStringView key);
