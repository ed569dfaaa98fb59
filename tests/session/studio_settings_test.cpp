/*
 * Checks how the studio's settings travel between its fields and the preferences store: the rule
 * each one is read by, the reset of old shortcuts, what each save writes, and the overlay's
 * remembered position. Most tests put values into an in-memory store, create a studio on it and
 * compare fields or stored values. Where the order of calls matters, a recording store logs them.
 * Creating a studio with persistence on may itself write the shortcut defaults, so tests that
 * check writes either store the current schema first, clear what creation left, or count from a
 * baseline taken afterwards.
 */
#include "session/studio.h"

#include "model/json_support.h"
#include "platform/settings_preferences.h"
#include "support/async_test.h"
#include "support/qt_printers.h"
#include "support/studio_rig.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cmath>
#include <functional>
#include <limits>

using namespace Qt::StringLiterals;

// Failure messages show a QVariant as its kind and text.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QVariant& value, std::ostream* out)
{
    *out << value.typeName() << ' ' << value.toString().toStdString();
}
QT_END_NAMESPACE

namespace {

// A comparison with NaN is false for every bound, so clamping by comparison alone cannot be relied
// on to catch it. It needs a rule of its own, which the reading cases check.
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();

// Preferences in memory that write down every call: "read <key>" for each lookup,
// "write <key>" for each store.
class RecordingPreferences final : public Preferences
{
public:
    // Tests fill and inspect this map directly, which leaves no trace in the log.
    QMap<QString, QVariant> values;
    // Mutable because the lookups are const and still have to be recorded.
    mutable QStringList log;

    // Logs the same line as value(), so that a check for a key followed by its lookup folds into
    // one entry in calls().
    bool contains(const QString& key) const override
    {
        log.append(u"read "_s + key);
        return values.contains(key);
    }
    QVariant value(const QString& key) const override
    {
        log.append(u"read "_s + key);
        return values.value(key);
    }

    // The log with repeats in a row folded into one line.
    QStringList calls() const
    {
        // Only neighbours are folded: "read a, read a, write b" becomes "read a, write b", while
        // "read a, write b, read a" keeps its three lines. A key that is returned to later
        // therefore still shows.
        QStringList folded;
        for (const QString& line : log) {
            if (folded.isEmpty() || folded.last() != line)
                folded.append(line);
        }
        return folded;
    }

protected:
    void setValue(const QString& key, const QVariant& value) override
    {
        log.append(u"write "_s + key);
        values.insert(key, value);
    }
};

// Makes a studio with persistence on that uses the given store instead of the rig's. The studio
// holds a pointer to it and goes back to it after creation, so the store must outlive the studio.
// The tests see to that by declaring it first.
std::unique_ptr<Studio> makeOn(StudioRig& rig, Preferences& preferences)
{
    Studio::Options options = rig.options(true);
    options.preferences = &preferences;
    return std::make_unique<Studio>(std::move(options));
}

// Turns the shortcuts into text, so that they can be compared and printed as an ordinary string.
QString shortcutsText(const LiveShortcutSettings& shortcuts)
{
    return QString::fromUtf8(Json::compact(shortcuts.toJson()));
}

// Differs from the defaults, so a test can tell whether a stored table was kept or replaced. It is
// a byte array because the setting is read as data; the same JSON stored as text is ignored.
const QByteArray customShortcuts = R"({"keys":{"3":"J"},"modifier":"commandShift"})";

// One setting as a test sees it: its key and its field, shown as a QVariant.
struct Setting
{
    QString key;
    // A function instead of a member pointer, because the fields have different types and some
    // need converting before they fit a QVariant.
    std::function<QVariant(const Studio&)> field;
};

const Setting answerPause{
    u"mivo.answerPause"_s, [](const Studio& s) { return QVariant(s.pauseSeconds.value()); }};
const Setting smartTiming{
    u"mivo.smartTiming"_s, [](const Studio& s) { return QVariant(s.adaptiveQuestionTiming.value()); }};
const Setting onlineFallback{
    u"mivo.onlineFallback"_s, [](const Studio& s) { return QVariant(s.fallback.value()); }};
// Goes through shortcutsText, so the expected value in a case is a plain string.
const Setting liveShortcuts{
    u"mivo.liveShortcuts"_s, [](const Studio& s) { return QVariant(shortcutsText(s.liveShortcuts)); }};
const Setting overlayMode{
    u"mivo.overlayMode"_s, [](const Studio& s) { return QVariant(s.overlayMode.value()); }};
const Setting overlaySize{
    u"mivo.overlaySize"_s, [](const Studio& s) { return QVariant(s.overlaySize.value()); }};
const Setting overlayPosition{
    u"mivo.overlayPosition"_s, [](const Studio& s) { return QVariant(s.overlayPosition.value()); }};
const Setting shortcutKey{
    u"mivo.shortcutKey"_s, [](const Studio& s) { return QVariant(s.shortcutKey.value()); }};
// The field is optional. Its two numbers are shown as "320x240" and an empty one as "absent", so
// that a rejected size can be expected like any other value.
const Setting customSize{u"mivo.overlayCustomSize"_s, [](const Studio& s) {
                             const std::optional<OverlayDimensions>& size = s.overlayCustomSize.value();
                             return QVariant(
                                 size ? u"%1x%2"_s.arg(size->width).arg(size->height) : u"absent"_s);
                         }};
const Setting fontSize{u"mivo.fontSize"_s, [](const Studio& s) { return QVariant(s.fontSize.value()); }};
const Setting overlayOpacity{
    u"mivo.overlayOpacity"_s, [](const Studio& s) { return QVariant(s.overlayOpacity.value()); }};

struct ReadCase
{
    const char* what;
    // Points to one of the constants above, which last as long as the program.
    const Setting* setting;
    QVariant stored; // invalid: the key is missing
    QVariant expected;
};

// A default-constructed QVariant is invalid, which the loops below take as a sign to store nothing
// under the key.
const QVariant missing;

} // namespace

// Stores one value per case, creates a studio and compares the one field concerned. The rules
// differ on purpose from setting to setting, so a helper shared between them must not even them
// out.
TEST(StudioSettingsReading, EachSettingHasItsOwnRule)
{
    // A pause of 5.0 is clamped to 3.0 and 0.1 to 0.6, but text, a boolean or a value that is not
    // finite gives the default 1.2. The text size does accept text: "24" gives 24, "big" reads as
    // 0 and is raised to 16, and "nan" gives the default 21. For the switches, the texts tried
    // here turn them off, while a missing key leaves them on. Overlay mode accepts unknown names,
    // whereas the shortcut key falls back to H for a letter outside its list or in lower case.
    const QList<ReadCase> cases{
        {"pause above the range", &answerPause, 5.0, 3.0},
        {"pause below the range", &answerPause, 0.1, 0.6},
        {"pause inside", &answerPause, 1.7, 1.7},
        {"pause as a whole number", &answerPause, qint64(2), 2.0},
        {"pause as text", &answerPause, u"1.7"_s, 1.2},
        {"pause as a boolean", &answerPause, true, 1.2},
        {"pause not a number", &answerPause, notANumber, 1.2},
        {"pause infinite", &answerPause, infinity, 1.2},
        {"pause missing", &answerPause, missing, 1.2},
        {"smart timing off", &smartTiming, false, false},
        {"smart timing as a number", &smartTiming, qint64(0), false},
        {"smart timing as text", &smartTiming, u"false"_s, false},
        {"smart timing missing", &smartTiming, missing, true},
        {"fallback off", &onlineFallback, false, false},
        {"fallback as text", &onlineFallback, u"no"_s, false},
        {"fallback missing", &onlineFallback, missing, true},
        {"shortcuts stored", &liveShortcuts, customShortcuts,
            shortcutsText(LiveShortcutSettings{
                .keys = {{u"3"_s, u"J"_s}}, .modifier = LiveShortcutModifier::commandShift})},
        {"shortcuts malformed", &liveShortcuts, QByteArray("{\"keys\":"), shortcutsText({})},
        {"shortcuts without modifier", &liveShortcuts, QByteArray(R"({"keys":{}})"), shortcutsText({})},
        {"shortcuts as text", &liveShortcuts, QString::fromUtf8(customShortcuts), shortcutsText({})},
        {"mode taken as stored", &overlayMode, u"Camera"_s, u"Camera"_s},
        {"unknown mode taken as well", &overlayMode, u"Sideways"_s, u"Sideways"_s},
        {"mode as a number reads as its text", &overlayMode, 1.5, u"1.5"_s},
        {"mode as data", &overlayMode, QByteArray("Camera"), u"Floating"_s},
        {"size", &overlaySize, u"Large"_s, u"Large"_s},
        {"size as a boolean", &overlaySize, true, u"Medium"_s},
        {"position", &overlayPosition, u"Keep position"_s, u"Keep position"_s},
        {"position missing", &overlayPosition, missing, u"Top right"_s},
        {"allowed key", &shortcutKey, u"J"_s, u"J"_s},
        {"key not allowed", &shortcutKey, u"X"_s, u"H"_s},
        {"key in lower case", &shortcutKey, u"j"_s, u"H"_s},
        {"key missing", &shortcutKey, missing, u"H"_s},
        {"smallest custom size", &customSize, QByteArray(R"({"width":320,"height":240})"), u"320x240"_s},
        {"custom size too narrow", &customSize, QByteArray(R"({"width":300,"height":500})"), u"absent"_s},
        {"custom size too low", &customSize, QByteArray(R"({"width":500,"height":239.5})"), u"absent"_s},
        {"custom size mistyped", &customSize, QByteArray(R"({"width":"wide","height":500})"), u"absent"_s},
        {"custom size malformed", &customSize, QByteArray("[320,240]"), u"absent"_s},
        {"text size above", &fontSize, 40.0, 32.0},
        {"text size below", &fontSize, 10.0, 16.0},
        {"text size inside", &fontSize, 24.0, 24.0},
        {"text size as numeric text", &fontSize, u"24"_s, 24.0},
        {"text size as other text reads as 0", &fontSize, u"big"_s, 16.0},
        {"text size \"nan\"", &fontSize, u"nan"_s, 21.0},
        {"text size not a number", &fontSize, notANumber, 21.0},
        {"text size infinite", &fontSize, -infinity, 21.0},
        {"text size missing", &fontSize, missing, 21.0},
        {"opacity below", &overlayOpacity, 0.1, 0.35},
        {"opacity above", &overlayOpacity, 2.0, 1.0},
        {"opacity inside", &overlayOpacity, 0.6, 0.6},
        {"opacity not a number", &overlayOpacity, notANumber, 0.9},
        {"opacity missing", &overlayOpacity, missing, 0.9},
    };
    for (const ReadCase& c : cases) {
        StudioRig rig;
        // Marks the shortcuts as current. Without it, creation would reset them to the defaults
        // and the stored shortcut cases would fail.
        rig.preferences.values.insert(u"mivo.shortcutsSchema"_s, qint64(2));
        if (c.stored.isValid())
            rig.preferences.values.insert(c.setting->key, c.stored);
        const auto studio = rig.make(true);
        EXPECT_EQ(c.setting->field(*studio), c.expected) << c.what;
    }
}

// Repeats the NaN case through a real settings file, where the number has to survive being written
// out and read back.
TEST(StudioSettingsReading, AStoredNanTextSizeInTheSettingsFileKeepsTheDefault)
{
    QTemporaryDir folder;
    const QString file = folder.filePath(u"Mivo.conf"_s);
    {
        // The writer's scope ends before the file is opened again, so the second object starts
        // from what the first one left.
        SettingsPreferences writer(file);
        writer.setNumber(u"mivo.fontSize"_s, notANumber);
        writer.setInteger(u"mivo.shortcutsSchema"_s, 2);
    }
    SettingsPreferences preferences(file);
    // Makes sure that the file really gives back NaN. If the key had been lost, the studio would
    // also show 21, and the test would pass without covering its case.
    ASSERT_TRUE(std::isnan(preferences.doubleValue(u"mivo.fontSize"_s)));

    StudioRig rig;
    const auto studio = makeOn(rig, preferences);
    EXPECT_EQ(studio->fontSize.value(), 21.0);
}

// Fixes the complete sequence of calls during creation, with the pool's connections first. The
// list has no write lines, so it also shows that a start with the current schema stores nothing.
TEST(StudioSettingsReading, CreationReadsEachKeyOnceInOrderAfterThePool)
{
    StudioRig rig;
    RecordingPreferences preferences;
    // The text "1" is not valid for several of these keys, but here only the lookup counts. The
    // overlay's X and Y are stored as well, to show that creation leaves them unread.
    for (const QString& key : {u"mivo.answerPause"_s, u"mivo.smartTiming"_s, u"mivo.onlineFallback"_s,
             u"mivo.overlayMode"_s, u"mivo.overlaySize"_s, u"mivo.overlayPosition"_s, u"mivo.shortcutKey"_s,
             u"mivo.fontSize"_s, u"mivo.overlayOpacity"_s, u"mivo.overlayX"_s, u"mivo.overlayY"_s})
        preferences.values.insert(key, u"1"_s);
    preferences.values.insert(u"mivo.liveShortcuts"_s, customShortcuts);
    preferences.values.insert(u"mivo.overlayCustomSize"_s, QByteArray(R"({"width":700,"height":500})"));
    preferences.values.insert(u"mivo.shortcutsSchema"_s, qint64(2));

    const auto studio = makeOn(rig, preferences);

    // The schema is looked up after the shortcuts and the shortcut key. Repeats in a row are
    // folded, so a key counts as read once when its lookups stand together.
    EXPECT_EQ(preferences.calls(),
        (QStringList{u"read mivo.connections"_s, u"read mivo.answerPause"_s, u"read mivo.smartTiming"_s,
            u"read mivo.onlineFallback"_s, u"read mivo.liveShortcuts"_s, u"read mivo.overlayMode"_s,
            u"read mivo.overlaySize"_s, u"read mivo.overlayPosition"_s, u"read mivo.shortcutKey"_s,
            u"read mivo.shortcutsSchema"_s, u"read mivo.overlayCustomSize"_s, u"read mivo.fontSize"_s,
            u"read mivo.overlayOpacity"_s}));
}

// An empty store has no schema number and is treated like an old one: the default shortcuts, the
// key H and schema 2 are written. The other settings take their defaults in the fields without
// being stored.
TEST(StudioSettingsMigration, AFirstStartWritesExactlyTheShortcutDefaults)
{
    StudioRig rig;
    RecordingPreferences preferences;
    const auto studio = makeOn(rig, preferences);

    const QStringList writes = preferences.calls().filter(u"write "_s);
    EXPECT_EQ(writes,
        (QStringList{
            u"write mivo.liveShortcuts"_s, u"write mivo.shortcutKey"_s, u"write mivo.shortcutsSchema"_s}));
    EXPECT_EQ(preferences.values.value(u"mivo.liveShortcuts"_s).toByteArray(),
        Json::compact(LiveShortcutSettings().toJson()));
    EXPECT_EQ(preferences.values.value(u"mivo.shortcutKey"_s), QVariant(u"H"_s));
    EXPECT_EQ(preferences.values.value(u"mivo.shortcutsSchema"_s), QVariant(qint64(2)));
    EXPECT_EQ(studio->liveShortcuts.value(), LiveShortcutSettings());
    EXPECT_EQ(studio->shortcutKey.value(), u"H"_s);
}

// A schema below 2 replaces both the letter and the table, and 2 or above leaves them alone. The
// number decides even when it is stored as the text "1".
TEST(StudioSettingsMigration, AnOlderSchemaResetsTheShortcutsAndTheCurrentOneKeepsThem)
{
    struct Case
    {
        QVariant schema;
        QString storedKey;
        QString expectedKey;
        bool expectDefaultTable;
        bool expectWrites;
    };
    // The first two cases store letters that are allowed, so it is the old schema that turns them
    // into H. In the last one the schema is current but X is not allowed: the field shows H, and
    // nothing is written.
    for (const Case& c : QList<Case>{
             {qint64(1), u"J"_s, u"H"_s, true, true},
             {u"1"_s, u"O"_s, u"H"_s, true, true},
             {qint64(2), u"J"_s, u"J"_s, false, false},
             {qint64(3), u"O"_s, u"O"_s, false, false},
             {qint64(2), u"X"_s, u"H"_s, false, false},
         }) {
        StudioRig rig;
        RecordingPreferences preferences;
        preferences.values.insert(u"mivo.shortcutsSchema"_s, c.schema);
        preferences.values.insert(u"mivo.shortcutKey"_s, c.storedKey);
        preferences.values.insert(u"mivo.liveShortcuts"_s, customShortcuts);
        const auto studio = makeOn(rig, preferences);

        const std::string what = c.schema.toString().toStdString() + " " + c.storedKey.toStdString();
        EXPECT_EQ(studio->shortcutKey.value(), c.expectedKey) << what;
        // The stored table differs from the defaults, so equality with them means that it was
        // reset.
        EXPECT_EQ(studio->liveShortcuts.value() == LiveShortcutSettings(), c.expectDefaultTable) << what;
        EXPECT_EQ(!preferences.calls().filter(u"write "_s).isEmpty(), c.expectWrites) << what;
        if (c.expectWrites) {
            EXPECT_EQ(preferences.values.value(u"mivo.shortcutKey"_s), QVariant(u"H"_s)) << what;
            EXPECT_EQ(preferences.values.value(u"mivo.shortcutsSchema"_s), QVariant(qint64(2))) << what;
            EXPECT_EQ(preferences.values.value(u"mivo.liveShortcuts"_s).toByteArray(),
                Json::compact(LiveShortcutSettings().toJson()))
                << what;
        } else {
            // A letter that is not allowed is only replaced by the next save.
            EXPECT_EQ(preferences.values.value(u"mivo.shortcutKey"_s), QVariant(c.storedKey)) << what;
        }
    }
}

// With persistence off, the saving calls still do their work on the fields but do not touch the
// store.
TEST(StudioSettingsPersistOff, NothingIsReadOrWrittenButTheFieldsStillChange)
{
    StudioRig rig;
    // A position is there to be found, so the empty result of savedOverlayOrigin below shows that
    // the store was not consulted.
    rig.preferences.values.insert(u"mivo.overlayX"_s, 10.0);
    const auto studio = rig.make(false);

    studio->saveAnswerTiming();
    awaitTask(studio->saveSettings());
    studio->saveOverlayPreferences();
    studio->commitOverlaySize(QSizeF(500, 400));
    studio->changeTextSize(1);
    studio->rememberOverlayOrigin(QPointF(5, 6));
    EXPECT_EQ(studio->savedOverlayOrigin(), std::nullopt);
    studio->requestSetup(u"Connection"_s);
    awaitTask(studio->bootstrap());

    // Covers creation and bootstrap as well as the calls above. The value stored at the start went
    // straight into the map and is not counted.
    EXPECT_EQ(rig.preferences.reads, 0);
    EXPECT_EQ(rig.preferences.writes, 0);
    // The default of 21 plus one step.
    EXPECT_EQ(studio->fontSize.value(), 22.0);
    EXPECT_EQ(studio->overlaySize.value(), u"Custom"_s);
    EXPECT_EQ(studio->overlayCustomSize.value(), (OverlayDimensions{.width = 500, .height = 400}));
    EXPECT_EQ(studio->section.value(), u"Connection"_s);
    EXPECT_FALSE(studio->bootstrapped);
}

// Saving writes the fields unaltered, and the limits are applied on reading. The 5.0 stored here
// would come back as 3.0 at the next start.
TEST(StudioSettingsSaving, AnswerTimingAndFallbackAreStoredAsTheyAre)
{
    StudioRig rig;
    const auto studio = rig.make(true);
    // Creation on an empty store has written the shortcut defaults. They are removed so that the
    // map can be compared as a whole.
    rig.preferences.values.clear();

    studio->pauseSeconds = 5.0; // not clamped on the way out
    studio->adaptiveQuestionTiming = false;
    studio->saveAnswerTiming();
    studio->fallback = false;
    awaitTask(studio->saveSettings());

    // Equality of the whole map also shows that neither call stored a key beyond these three.
    EXPECT_EQ(rig.preferences.values,
        (QMap<QString, QVariant>{{u"mivo.answerPause"_s, 5.0}, {u"mivo.smartTiming"_s, false},
            {u"mivo.onlineFallback"_s, false}}));
}

// One save writes the whole group of overlay settings in a fixed order, whichever of them changed.
TEST(StudioSettingsSaving, OverlayPreferencesAreWrittenWholeInTheirOrder)
{
    StudioRig rig;
    RecordingPreferences preferences;
    // Keeps creation from resetting the shortcuts, so the store starts out with the current
    // schema.
    preferences.values.insert(u"mivo.shortcutsSchema"_s, qint64(2));
    const QByteArray olderSize = R"({"width":900,"height":700})";
    preferences.values.insert(u"mivo.overlayCustomSize"_s, olderSize);
    const auto studio = makeOn(rig, preferences);
    // Creation has loaded 900 by 700 from the store. Emptying the field sets up the case where
    // there is nothing to write but an older value exists.
    studio->overlayCustomSize = std::nullopt;
    // Both this and the text size below lie outside their ranges, to show the difference on the
    // way out: 0.1 is stored as 0.35, while 40 stays 40 and is limited only when read.
    studio->overlayOpacity = 0.1;
    studio->fontSize = 40.0;
    // Drops the lookups made during creation, so that the log holds the save alone.
    preferences.log.clear();

    studio->saveOverlayPreferences();

    EXPECT_EQ(preferences.calls(),
        (QStringList{u"write mivo.liveShortcuts"_s, u"write mivo.overlayMode"_s, u"write mivo.overlaySize"_s,
            u"write mivo.overlayPosition"_s, u"write mivo.fontSize"_s, u"write mivo.overlayOpacity"_s,
            u"write mivo.shortcutKey"_s, u"write mivo.shortcutsSchema"_s}));
    // An absent custom size leaves the stored one; the opacity goes out by its rule, the
    // text size unchanged.
    EXPECT_EQ(preferences.values.value(u"mivo.overlayCustomSize"_s).toByteArray(), olderSize);
    EXPECT_EQ(preferences.values.value(u"mivo.overlayOpacity"_s), QVariant(0.35));
    EXPECT_EQ(preferences.values.value(u"mivo.fontSize"_s), QVariant(40.0));
    EXPECT_EQ(preferences.values.value(u"mivo.overlayMode"_s), QVariant(u"Floating"_s));
    EXPECT_EQ(preferences.values.value(u"mivo.shortcutsSchema"_s), QVariant(qint64(2)));

    studio->overlayCustomSize = OverlayDimensions{.width = 640, .height = 480};
    preferences.log.clear();
    studio->saveOverlayPreferences();
    // When a size is present, its write comes second, right after the shortcuts, and brings the
    // eight writes above to nine.
    EXPECT_EQ(preferences.calls().mid(0, 2),
        (QStringList{u"write mivo.liveShortcuts"_s, u"write mivo.overlayCustomSize"_s}));
    EXPECT_EQ(preferences.calls().size(), 9);
}

// Committing accepts sizes that reading refuses. After a restart the mode is still Custom, but
// there are no dimensions to go with it, so code that uses the mode has to cope with an empty
// size.
TEST(StudioSettingsSaving, ACommittedSizeBelowTheMinimumIsStoredButNotRestored)
{
    StudioRig rig;
    {
        const auto studio = rig.make(true);
        // Taken after creation, which has already written the shortcut defaults.
        const int writes = rig.preferences.writes;
        // A size that is not finite is ignored altogether: neither the field nor the mode changes,
        // and nothing is written.
        studio->commitOverlaySize(QSizeF(infinity, 300));
        EXPECT_EQ(studio->overlayCustomSize.value(), std::nullopt);
        EXPECT_EQ(studio->overlaySize.value(), u"Medium"_s);
        EXPECT_EQ(rig.preferences.writes, writes);

        // Finite, but below the smallest size that reading accepts, 320 by 240.
        studio->commitOverlaySize(QSizeF(200, 150));
        EXPECT_EQ(studio->overlayCustomSize.value(), (OverlayDimensions{.width = 200, .height = 150}));
        EXPECT_EQ(studio->overlaySize.value(), u"Custom"_s);
    }
    // A second studio on the same rig reads what the first one stored, as after a restart.
    const auto restarted = rig.make(true);
    EXPECT_EQ(restarted->overlaySize.value(), u"Custom"_s);
    EXPECT_EQ(restarted->overlayCustomSize.value(), std::nullopt);
}

// A step adds or subtracts one point, is limited to 16 through 32 and is saved even when the size
// stays the same.
TEST(StudioSettingsSaving, TextSizeStepsStayInRangeAndAlwaysSave)
{
    StudioRig rig;
    const auto studio = rig.make(true);
    studio->fontSize = 32.0;
    // The stored value is removed first, so finding it again shows that the step at the upper
    // limit saved although nothing changed.
    rig.preferences.values.remove(u"mivo.fontSize"_s);
    studio->changeTextSize(1);
    EXPECT_EQ(studio->fontSize.value(), 32.0);
    EXPECT_EQ(rig.preferences.values.value(u"mivo.fontSize"_s), QVariant(32.0));

    // One step down gives 15.5, which is raised to 16. The next step up starts from there and
    // gives 17, not 16.5.
    studio->fontSize = 16.5;
    studio->changeTextSize(-1);
    EXPECT_EQ(studio->fontSize.value(), 16.0);
    studio->changeTextSize(1);
    EXPECT_EQ(studio->fontSize.value(), 17.0);
    EXPECT_EQ(rig.preferences.values.value(u"mivo.fontSize"_s), QVariant(17.0));
}

// The order matters to whoever watches these fields: the section is set and the live panels are
// closed before live mode ends, and the request for the setup window comes last, when the rest is
// in place.
TEST(StudioSettingsSaving, RequestSetupLeavesTheLiveWorkspaceInOrderAndSavesNothing)
{
    StudioRig rig;
    const auto studio = rig.make(true);
    studio->interviewMode = true;
    studio->showOverlayMore = true;
    studio->showShortcutHelp = true;
    QStringList order;
    // Holds the subscriptions until the end of the test, so that they stay active during the
    // calls.
    std::vector<Subscription> subscriptions;
    subscriptions.push_back(studio->section.subscribe([&](const QString&) { order.append(u"section"_s); }));
    subscriptions.push_back(
        studio->showShortcutHelp.subscribe([&](bool) { order.append(u"showShortcutHelp"_s); }));
    subscriptions.push_back(
        studio->showOverlayMore.subscribe([&](bool) { order.append(u"showOverlayMore"_s); }));
    subscriptions.push_back(studio->interviewMode.subscribe([&](bool) { order.append(u"interviewMode"_s); }));
    subscriptions.push_back(studio->setupRequest.subscribe([&](int) { order.append(u"setupRequest"_s); }));
    // Discards whatever was noted while subscribing, so that the list begins with the first
    // request.
    order.clear();
    const int writes = rig.preferences.writes;

    studio->requestSetup(u"Session setup"_s);
    studio->requestSetup(u"Connection"_s);

    // Only the first request is checked for order, because the second finds live mode and its
    // panels already off.
    EXPECT_EQ(order.mid(0, 5),
        (QStringList{u"section"_s, u"showShortcutHelp"_s, u"showOverlayMore"_s, u"interviewMode"_s,
            u"setupRequest"_s}));
    EXPECT_EQ(studio->section.value(), u"Connection"_s);
    // A counter and not a flag, so a second request is noticed even though the first has already
    // been made.
    EXPECT_EQ(studio->setupRequest.value(), 2);
    EXPECT_FALSE(studio->interviewMode);
    EXPECT_FALSE(studio->showOverlayMore);
    EXPECT_FALSE(studio->showShortcutHelp);
    EXPECT_EQ(rig.preferences.writes, writes);
}

// The horizontal key decides whether a position exists. A missing vertical one reads as 0, but a
// stored value that is not finite makes the whole position invalid, whichever of the two it is.
TEST(StudioSettingsOrigin, SavedOriginNeedsOnlyTheHorizontalKey)
{
    struct Case
    {
        const char* what;
        QVariant x;
        QVariant y;
        std::optional<QPointF> expected;
    };
    for (const Case& c : QList<Case>{
             {"both stored", 12.5, 40.0, QPointF(12.5, 40)},
             {"y missing", 12.5, missing, QPointF(12.5, 0)},
             {"x missing", missing, 40.0, std::nullopt},
             {"x not finite", notANumber, 40.0, std::nullopt},
             {"y infinite", 12.5, infinity, std::nullopt},
         }) {
        StudioRig rig;
        // Created before the coordinates are stored, which works because the position is looked up
        // when asked for and not at creation.
        const auto studio = rig.make(true);
        if (c.x.isValid())
            rig.preferences.values.insert(u"mivo.overlayX"_s, c.x);
        if (c.y.isValid())
            rig.preferences.values.insert(u"mivo.overlayY"_s, c.y);
        EXPECT_EQ(studio->savedOverlayOrigin(), c.expected) << c.what;
    }
}

// Both coordinates must be finite, or neither is written. Half a position would pair a new
// coordinate with an old one.
TEST(StudioSettingsOrigin, RememberStoresFiniteOriginsOnly)
{
    StudioRig rig;
    RecordingPreferences preferences;
    const auto studio = makeOn(rig, preferences);
    preferences.log.clear();

    studio->rememberOverlayOrigin(QPointF(notANumber, 3));
    studio->rememberOverlayOrigin(QPointF(3, -infinity));
    // Checks the raw log, so the rejected positions caused no lookup either.
    EXPECT_TRUE(preferences.log.isEmpty());

    // Negative coordinates are valid and come back unchanged, so the sign must not be taken for an
    // error.
    studio->rememberOverlayOrigin(QPointF(-120, 80.5));
    EXPECT_EQ(preferences.calls(), (QStringList{u"write mivo.overlayX"_s, u"write mivo.overlayY"_s}));
    EXPECT_EQ(studio->savedOverlayOrigin(), QPointF(-120, 80.5));
}
