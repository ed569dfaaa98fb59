/*
 * Keeps the texts and masks of the live actions and their modifiers in two constant tables and
 * answers lookups from them. The entryOf() overloads find the row of an enum value, and most
 * public functions return one column of it. Raw values are turned back into cases through the
 * lists in the header. shortcutLabel() uses neither table and translates glyphs one by one.
 */
#include "model/live_action.h"

#include <cstddef>

using namespace Qt::StringLiterals;

namespace {

struct ActionEntry
{
    LiveAction action;
    QStringView title;
    QStringView defaultKey;
};

// Every LiveAction needs a row, because entryOf() has no fallback for a missing one.
constexpr ActionEntry actionEntries[] = {
    {LiveAction::capture, u"Capture and answer", u"S"},
    {LiveAction::shorter, u"Shorter answer", u"B"},
    {LiveAction::details, u"More detail", u"D"},
    {LiveAction::retry, u"Retry answer", u"R"},
    {LiveAction::next, u"Next question", u"N"},
};

struct ModifierEntry
{
    LiveShortcutModifier modifier;
    QStringView rawValue;
    QStringView title;
    QStringView symbols;
    // Must name the same modifiers as symbols, as neither is derived from the other: ⌘⌥ is 0x100 +
    // 0x800 = 0x900.
    quint32 carbonMask;
};

// Masks: command 0x100, shift 0x200, option 0x800, control 0x1000.
constexpr ModifierEntry modifierEntries[] = {
    {LiveShortcutModifier::commandOption, u"commandOption", u"Ctrl + Alt", u"⌘⌥", 0x900},
    {LiveShortcutModifier::controlOption, u"controlOption", u"Super + Alt", u"⌃⌥", 0x1800},
    {LiveShortcutModifier::commandShift, u"commandShift", u"Ctrl + Shift", u"⌘⇧", 0x300},
};

// Linear search on the column that the member pointer selects, so one template serves both tables.
template <typename Entry, std::size_t N, typename Case>
const Entry& entryOf(const Entry (&entries)[N], Case value, Case Entry::*field)
{
    for (const Entry& entry : entries) {
        if (entry.*field == value)
            return entry;
    }
    // Reaching this is undefined behaviour, so a number from outside has to pass fromRawValue()
    // before it is used as a case.
    Q_UNREACHABLE();
}

const ActionEntry& entryOf(LiveAction action)
{
    // Three arguments select the template above, so this is no recursion.
    return entryOf(actionEntries, action, &ActionEntry::action);
}

const ModifierEntry& entryOf(LiveShortcutModifier modifier)
{
    return entryOf(modifierEntries, modifier, &ModifierEntry::modifier);
}

} // namespace

quint32 rawValue(LiveAction action)
{
    return quint32(action);
}

template <> std::optional<LiveAction> fromRawValue<LiveAction>(const quint32& raw)
{
    return caseWithRawValue(kLiveActions, raw);
}

QString title(LiveAction action)
{
    return entryOf(action).title.toString();
}

QString defaultKey(LiveAction action)
{
    return entryOf(action).defaultKey.toString();
}

QString mapKey(LiveAction action)
{
    // Saved key tables use this text, so renumbering an action would detach it from its saved key.
    return QString::number(rawValue(action));
}

QString rawValue(LiveShortcutModifier modifier)
{
    return entryOf(modifier).rawValue.toString();
}

template <> std::optional<LiveShortcutModifier> fromRawValue<LiveShortcutModifier>(const QString& raw)
{
    return caseWithRawValue(kLiveShortcutModifiers, raw);
}

QString title(LiveShortcutModifier modifier)
{
    return entryOf(modifier).title.toString();
}

QString symbols(LiveShortcutModifier modifier)
{
    return entryOf(modifier).symbols.toString();
}

quint32 carbonModifierMask(LiveShortcutModifier modifier)
{
    return entryOf(modifier).carbonMask;
}

QString shortcutLabel(QStringView symbols, QStringView key)
{
    QString label;
    // Each of the four glyphs is a single UTF-16 unit, so going through QChars does not split
    // them.
    for (QChar glyph : symbols) {
        switch (glyph.unicode()) {
        case u'⌘':
            label += u"Ctrl+"_s;
            break;
        case u'⌥':
            label += u"Alt+"_s;
            break;
        case u'⌃':
            label += u"Super+"_s;
            break;
        case u'⇧':
            label += u"Shift+"_s;
            break;
        default:
            // Any other character is kept as it is, without a "+".
            label += glyph;
        }
    }
    // "⌘⇧" has become "Ctrl+Shift+" by now, so "K" completes "Ctrl+Shift+K"; with no glyphs the
    // key stands alone.
    label += key;
    return label;
}
