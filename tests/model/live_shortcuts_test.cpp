/*
 * Pins down the rules for the live action shortcuts: which keys and modifiers are accepted, how
 * labels are built, which clashes are reported and what the stored JSON may hold. Settings keep
 * the key table as it was given. Bad entries are replaced by defaults when a key is looked up, and
 * labels and clash checks work from the looked-up key. That is why a table with unusable entries
 * can be stored and still give each action a shortcut.
 */
#include "model/errors.h"
#include "model/json_support.h"
#include "model/live_shortcut_settings.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// These texts are compared in full with what problem() returns, so a change of wording there has
// to be made here too.
const QString conflict = u"Conflicts with Show/hide · choose another key"_s;
const QString duplicate = u"Duplicate action shortcut · choose another key"_s;

} // namespace

TEST(LiveAction, RawValuesAreThreeToSeven)
{
    EXPECT_EQ(fromRawValue<LiveAction>(5u), LiveAction::details);
    // 2 and 8 lie just outside the range on either side. The number also serves as the action's
    // entry in the key table, as mapKey shows with "3" for capture.
    EXPECT_EQ(fromRawValue<LiveAction>(2u), std::nullopt);
    EXPECT_EQ(fromRawValue<LiveAction>(8u), std::nullopt);
    EXPECT_EQ(mapKey(LiveAction::capture), u"3"_s);
    EXPECT_EQ(fromRawValue<LiveShortcutModifier>(u"commandShift"_s), LiveShortcutModifier::commandShift);
    EXPECT_EQ(fromRawValue<LiveShortcutModifier>(u"CommandShift"_s), std::nullopt);
    EXPECT_EQ(MivoShortcuts::signature, 0x4D49564Fu);
}

TEST(LiveShortcutSettings, KeysAndLabels)
{
    const LiveShortcutSettings defaults;
    QStringList labels;
    for (LiveAction action : kLiveActions) {
        labels.append(defaults.label(action));
        // With the show/hide key on H, the defaults clash neither with it nor with one another.
        EXPECT_EQ(defaults.problem(action, u"H"_s), std::nullopt);
    }
    EXPECT_EQ(labels,
        (QStringList{u"Ctrl+Alt+S"_s, u"Ctrl+Alt+B"_s, u"Ctrl+Alt+D"_s, u"Ctrl+Alt+R"_s, u"Ctrl+Alt+N"_s}));

    // Only the exact text of an available key counts.
    const LiveShortcutSettings table{
        .keys = {{u"3"_s, u"s"_s}, {u"4"_s, u"Q"_s}, {u"5"_s, u""_s}, {u"6"_s, u"5"_s}, {u"7"_s, u"J"_s}},
        .modifier = LiveShortcutModifier::controlOption};
    // Traced through the table: "s" is lower case, "Q" isn't on offer and the entry for details is
    // empty, so these three actions fall back to S, B and D. "5" and "J" are available and are
    // used as given.
    EXPECT_EQ(table.key(LiveAction::capture), u"S"_s);
    EXPECT_EQ(table.key(LiveAction::shorter), u"B"_s);
    EXPECT_EQ(table.key(LiveAction::details), u"D"_s);
    EXPECT_EQ(table.label(LiveAction::retry), u"Super+Alt+5"_s);
    EXPECT_EQ(table.label(LiveAction::next), u"Super+Alt+J"_s);
    const LiveShortcutSettings shifted{.keys = {}, .modifier = LiveShortcutModifier::commandShift};
    EXPECT_EQ(shifted.label(LiveAction::details), u"Ctrl+Shift+D"_s);
    // The label helper accepts a key name longer than one letter and joins it to the modifier text
    // in the same way.
    EXPECT_EQ(shortcutLabel(symbols(LiveShortcutModifier::commandOption), u"Return"), u"Ctrl+Alt+Return"_s);
}

TEST(LiveShortcutSettings, ConflictsAndDuplicates)
{
    using M = LiveShortcutModifier;
    struct Case
    {
        const char* name;
        QMap<QString, QString> keys;
        M modifier;
        QString hideKey;
        // An empty optional means no problem. Positions follow kLiveActions, so reordering that
        // list shifts the meaning of each row.
        QList<std::optional<QString>> problems; // capture, shorter, details, retry, next
    };
    // A clash with the show/hide key counts only under commandOption; the same J under another
    // modifier is free. Duplicates are judged on the keys in effect, and both partners are
    // flagged. In the last row capture takes N, the default of next, but next has moved to K, so N
    // is used once while retry and next collide on K.
    const Case cases[] = {
        {"show/hide key under command-option", {{u"3"_s, u"J"_s}}, M::commandOption, u"J"_s,
            {conflict, {}, {}, {}, {}}},
        {"show/hide key under another modifier", {{u"3"_s, u"J"_s}}, M::controlOption, u"J"_s,
            {{}, {}, {}, {}, {}}},
        {"both of a duplicate pair", {{u"3"_s, u"B"_s}}, M::commandOption, u"H"_s,
            {duplicate, duplicate, {}, {}, {}}},
        {"the conflict comes before the duplicate", {{u"3"_s, u"J"_s}, {u"4"_s, u"J"_s}}, M::commandOption,
            u"J"_s, {conflict, conflict, {}, {}, {}}},
        {"duplicate even without the conflict", {{u"3"_s, u"J"_s}, {u"4"_s, u"J"_s}}, M::commandShift, u"J"_s,
            {duplicate, duplicate, {}, {}, {}}},
        {"an unavailable key falls back, no duplicate", {{u"4"_s, u"b"_s}}, M::commandOption, u"H"_s,
            {{}, {}, {}, {}, {}}},
        {"a moved default makes a duplicate", {{u"3"_s, u"N"_s}, {u"7"_s, u"K"_s}, {u"6"_s, u"K"_s}},
            M::commandOption, u"H"_s, {{}, {}, {}, duplicate, duplicate}},
    };
    for (const Case& c : cases) {
        const LiveShortcutSettings settings{.keys = c.keys, .modifier = c.modifier};
        for (qsizetype i = 0; i < qsizetype(kLiveActions.size()); ++i)
            EXPECT_EQ(settings.problem(kLiveActions[i], c.hideKey), c.problems[i])
                << c.name << ", action " << i;
    }
}

TEST(LiveShortcutSettings, JsonKeepsUnknownEntriesAndRejectsUnreadable)
{
    const LiveShortcutSettings settings{.keys = {{u"3"_s, u"K"_s}, {u"9"_s, u"X"_s}, {u"note"_s, u""_s}},
        .modifier = LiveShortcutModifier::controlOption};
    const QByteArray bytes = Json::compact(settings.toJson());
    // Entries that belong to no action, here "9" and "note", are written out again unchanged, so
    // loading and saving doesn't lose them.
    EXPECT_EQ(bytes, R"({"keys":{"3":"K","9":"X","note":""},"modifier":"controlOption"})"_ba);
    EXPECT_EQ(LiveShortcutSettings::fromJson(Json::parseObject(bytes)), settings);
    EXPECT_EQ(LiveShortcutSettings::fromJson(
                  Json::parseObject(R"({"keys":{},"modifier":"commandShift","x":1})"_ba)),
        (LiveShortcutSettings{.keys = {}, .modifier = LiveShortcutModifier::commandShift}));

    // Both members are required, the modifier must be a known text and each key must be a string.
    // Note the contrast with an unavailable key such as "Q", which is readable and just falls
    // back.
    const QByteArray unreadable[] = {
        R"({"keys":{"3":"K"}})"_ba,
        R"({"modifier":"commandOption"})"_ba,
        R"({"keys":{"3":"K"},"modifier":"optionCommand"})"_ba,
        R"({"keys":{"3":"K"},"modifier":null})"_ba,
        R"({"keys":[],"modifier":"commandOption"})"_ba,
        R"({"keys":{"3":4},"modifier":"commandOption"})"_ba,
        R"({"keys":{"3":null},"modifier":"commandOption"})"_ba,
    };
    for (const QByteArray& json : unreadable)
        EXPECT_THROW(LiveShortcutSettings::fromJson(Json::parseObject(json)), DecodingError)
            << json.toStdString();
}

TEST(MivoShortcuts, MigrateOverlayKey)
{
    EXPECT_EQ(MivoShortcuts::migrateOverlayKey(u"J"_s), u"J"_s);
    EXPECT_EQ(MivoShortcuts::migrateOverlayKey(u"O"_s), u"O"_s);
    // J and O survive; other values, lower-case "h" among them, become H. A missing value is
    // treated likewise.
    for (const QString& other : {u"h"_s, u"K"_s, u""_s})
        EXPECT_EQ(MivoShortcuts::migrateOverlayKey(other), u"H"_s) << other.toStdString();
    EXPECT_EQ(MivoShortcuts::migrateOverlayKey(std::nullopt), u"H"_s);
}
