/*
 * Pins down how stored settings turn into typed values, first on a store in memory and then on the
 * settings file. The in-memory tests put a QVariant under one key and ask each reader for it, or
 * call each setter and look at the type that was stored. The file tests write the file by hand and
 * read it through SettingsPreferences, then go the other way and look at the text it wrote. The
 * difference that matters is that a file holds numbers as text, so the file store has to recognize
 * them again.
 */
#include "platform/settings_preferences.h"

#include "support/in_memory_preferences.h"
#include "support/qt_print.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

// Puts the same stored value before each reader. number() and string() give nothing for a kind
// they do not accept, while the readers ending in Value fall back to 0 or false.
TEST(Preferences, EachReaderConvertsWhatTheStoreHolds)
{
    struct Case
    {
        const char* what;
        QVariant stored;
        // Stricter than doubleValue: a stored bool or text is no number here, though doubleValue
        // turns true into 1 and "1.5" into 1.5.
        std::optional<double> number;
        double doubleValue;
        bool boolValue;
        // The fraction is cut off toward zero, so 2.75 gives 2 and -2.75 gives -2. A number beyond
        // the range of qint64, such as 1e300, gives 0.
        qint64 integerValue;
        std::optional<QString> string;
        bool isData;
    };
    const Case cases[] = {
        {"absent", QVariant(), std::nullopt, 0, false, 0, std::nullopt, false},
        {"number", QVariant(2.75), 2.75, 2.75, true, 2, u"2.75"_s, false},
        {"negative number", QVariant(-2.75), -2.75, -2.75, true, -2, u"-2.75"_s, false},
        {"zero", QVariant(0.0), 0.0, 0, false, 0, u"0"_s, false},
        {"integer", QVariant(qint64(7)), 7.0, 7, true, 7, u"7"_s, false},
        {"true", QVariant(true), std::nullopt, 1, true, 1, std::nullopt, false},
        {"false", QVariant(false), std::nullopt, 0, false, 0, std::nullopt, false},
        {"numeric text", QVariant(u"1.5"_s), std::nullopt, 1.5, true, 1, u"1.5"_s, false},
        {"text YES", QVariant(u"YES"_s), std::nullopt, 0, true, 0, u"YES"_s, false},
        {"word", QVariant(u"Camera"_s), std::nullopt, 0, false, 0, u"Camera"_s, false},
        {"huge number", QVariant(1e300), 1e300, 1e300, true, 0, u"1e+300"_s, false},
        {"data", QVariant("[]"_ba), std::nullopt, 0, false, 0, std::nullopt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new store for each case, so that no value is left over from the one before.
        InMemoryPreferences preferences;
        // An invalid QVariant stands for a key that was never set, so it must not be inserted at
        // all.
        if (c.stored.isValid())
            preferences.values.insert(u"k"_s, c.stored);
        EXPECT_EQ(preferences.contains(u"k"_s), c.stored.isValid());
        EXPECT_EQ(preferences.number(u"k"_s), c.number);
        EXPECT_EQ(preferences.doubleValue(u"k"_s), c.doubleValue);
        EXPECT_EQ(preferences.boolValue(u"k"_s), c.boolValue);
        EXPECT_EQ(preferences.integerValue(u"k"_s), c.integerValue);
        EXPECT_EQ(preferences.string(u"k"_s), c.string);
        EXPECT_EQ(preferences.data(u"k"_s).has_value(), c.isData);
    }
}

TEST(Preferences, NotFiniteNumbersStayVisible)
{
    InMemoryPreferences preferences;
    preferences.setNumber(u"k"_s, std::numeric_limits<double>::quiet_NaN());
    ASSERT_TRUE(preferences.number(u"k"_s));
    // NaN is unequal even to itself, so these checks use isnan where EXPECT_EQ would fail.
    EXPECT_TRUE(std::isnan(*preferences.number(u"k"_s)));
    EXPECT_TRUE(std::isnan(preferences.doubleValue(u"k"_s)));
    // An integer has no NaN, so the result is 0, as for a number out of range.
    EXPECT_EQ(preferences.integerValue(u"k"_s), 0);
}

TEST(Preferences, SettersKeepTheirKind)
{
    InMemoryPreferences preferences;
    preferences.setNumber(u"n"_s, 1.25);
    preferences.setBool(u"b"_s, true);
    preferences.setInteger(u"i"_s, 2);
    preferences.setString(u"s"_s, u"Top right"_s);
    preferences.setData(u"d"_s, "{}"_ba);
    // The types are compared in the raw map, since a reader could hide a wrong kind by converting
    // it.
    EXPECT_EQ(preferences.values[u"n"_s].typeId(), QMetaType::Double);
    EXPECT_EQ(preferences.values[u"b"_s].typeId(), QMetaType::Bool);
    EXPECT_EQ(preferences.values[u"i"_s].typeId(), QMetaType::LongLong);
    EXPECT_EQ(preferences.values[u"s"_s].typeId(), QMetaType::QString);
    EXPECT_EQ(preferences.values[u"d"_s].typeId(), QMetaType::QByteArray);
    // Five setter calls, one counted write for each.
    EXPECT_EQ(preferences.writes, 5);
}

// What a later run finds in the file, which keeps every number as text.
TEST(SettingsPreferences, ReadsNumbersBackFromTheFilesText)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(u"Mivo.conf"_s);
    {
        // The block closes the file, and so flushes it, before the store opens the same path.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // QSettings keeps keys that belong to no group under [General] and reads them back without
        // that name, so the keys below have no prefix.
        file.write("[General]\n"
                   "mivo.answerPause=1.7\n"
                   "mivo.fontSize=40\n"
                   "mivo.big=1e+20\n"
                   "mivo.nan=nan\n"
                   "mivo.inf=-inf\n"
                   "mivo.smartTiming=true\n"
                   "mivo.overlayMode=Camera\n"
                   "mivo.spaced=\" 1.5\"\n"
                   "mivo.trailing=1.5x\n"
                   "mivo.connections=@ByteArray([])\n");
    }
    SettingsPreferences preferences(path);
    // Here text does become a number, unlike "1.5" in the in-memory store, because the file has no
    // other way to hold one.
    EXPECT_EQ(preferences.number(u"mivo.answerPause"_s), 1.7);
    EXPECT_EQ(preferences.number(u"mivo.fontSize"_s), 40.0);
    EXPECT_EQ(preferences.integerValue(u"mivo.fontSize"_s), 40);
    EXPECT_EQ(preferences.number(u"mivo.big"_s), 1e20);
    ASSERT_TRUE(preferences.number(u"mivo.nan"_s));
    EXPECT_TRUE(std::isnan(*preferences.number(u"mivo.nan"_s)));
    EXPECT_EQ(preferences.number(u"mivo.inf"_s), -std::numeric_limits<double>::infinity());
    // The word true counts as a bool but not as a number, just as a stored bool does in memory.
    EXPECT_EQ(preferences.number(u"mivo.smartTiming"_s), std::nullopt);
    EXPECT_TRUE(preferences.boolValue(u"mivo.smartTiming"_s));
    EXPECT_EQ(preferences.string(u"mivo.overlayMode"_s), u"Camera"_s);
    EXPECT_EQ(preferences.number(u"mivo.overlayMode"_s), std::nullopt);
    // The quotes in the file keep the leading space. The whole text must be a number: neither a
    // space before it nor a letter after it is let through.
    EXPECT_EQ(preferences.number(u"mivo.spaced"_s), std::nullopt);
    EXPECT_EQ(preferences.number(u"mivo.trailing"_s), std::nullopt);
    // @ByteArray(...) is how QSettings marks bytes in the file. The reader returns the content
    // without the wrapper.
    EXPECT_EQ(preferences.data(u"mivo.connections"_s), "[]"_ba);
    EXPECT_FALSE(preferences.contains(u"mivo.missing"_s));
}

TEST(SettingsPreferences, WritesEachKindToTheFile)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(u"Mivo.conf"_s);
    {
        // The store's life ends with the block, before the file is opened to see what was written.
        SettingsPreferences preferences(path);
        preferences.setNumber(u"mivo.answerPause"_s, 1.2);
        preferences.setBool(u"mivo.onlineFallback"_s, false);
        preferences.setInteger(u"mivo.shortcutsSchema"_s, 2);
        // The comma matters: QSettings reads an unquoted comma in a file as a list separator, so
        // this text shows that it comes back as one string.
        preferences.setString(u"mivo.overlayPosition"_s, u"Top right, near"_s);
        preferences.setData(u"mivo.connections"_s, "[{\"id\":1}]"_ba);
    }
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    EXPECT_TRUE(text.contains("mivo.answerPause=1.2\n"));
    EXPECT_TRUE(text.contains("mivo.onlineFallback=false\n"));
    EXPECT_TRUE(text.contains("mivo.shortcutsSchema=2\n"));
    // Only the start is compared, since the file escapes the quotes inside the value. The second
    // store below checks the content itself.
    EXPECT_TRUE(text.contains("mivo.connections=@ByteArray("));

    SettingsPreferences reread(path);
    EXPECT_EQ(reread.string(u"mivo.overlayPosition"_s), u"Top right, near"_s);
    EXPECT_EQ(reread.data(u"mivo.connections"_s), "[{\"id\":1}]"_ba);
    EXPECT_FALSE(reread.boolValue(u"mivo.onlineFallback"_s));
}

TEST(SettingsPreferences, TheProgramsFileIsMivoMivoConf)
{
    // Only the end of the path is compared, because the folder above it depends on the user and
    // the environment.
    EXPECT_TRUE(SettingsPreferences().fileName().endsWith(u"/Mivo/Mivo.conf"_s));
}
