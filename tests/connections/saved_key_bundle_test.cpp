/*
 * Pins the stored form of the saved keys: a JSON object with version 1 and a map from UUID text to
 * key. validate() applies the rules for keys, encode() adds the size limit of 64,000 bytes, and
 * decode() checks size, shape, version, identifiers and keys of what was stored. Broken rules are
 * compared by their message, while JSON of the wrong shape must throw DecodingError. Several tests
 * feed one function's output to another, so that whatever is written can be read back.
 */
#include "connections/saved_key_bundle.h"
#include "model/json_support.h"
#include "model/uuid_text.h"

#include "support/karvo_message.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

const QString invalidKeys = u"Saved keys are invalid. Nothing was changed."_s;
const QString unsafe = u"Saved keys could not be read safely."_s;
const QString newer = u"This saved-key format needs a newer Mivo version."_s;
const QString identifiers = u"Saved connection identifiers are invalid."_s;

const QUuid first = QUuid::fromString(u"E621E1F8-C36C-495A-93FC-0C247A3E6E5F"_s);

// Each key gets a fresh UUID, so equal texts stay separate entries and the map has as many keys as
// the list.
SavedKeyMap keysOf(const QStringList& keys)
{
    SavedKeyMap map;
    for (const QString& key : keys)
        map.insert(QUuid::createUuid(), key);
    return map;
}

// A stored bundle with this "version" and these "keys", padded with spaces after the
// object to exactly `size` bytes when one is given.
QByteArray stored(int version, const QJsonObject& keys, qsizetype size = 0)
{
    QByteArray bytes = Json::compact(QJsonObject{{u"version"_s, version}, {u"keys"_s, keys}});
    // JSON allows blanks after the object, so padding changes the length and nothing else. A size
    // below the object's own length adds no blanks.
    if (size > 0)
        bytes.append(QByteArray(size - bytes.size(), ' '));
    return bytes;
}

} // namespace

TEST(SavedKeyBundle, KeyRules)
{
    struct Case
    {
        const char* what;
        SavedKeyMap keys;
        bool valid;
    };
    // At most five keys are allowed, and length is counted in UTF-8 bytes, not characters: 4,096
    // two-byte characters make exactly 8,192 and pass, and one more letter makes 8,193. White
    // space is refused beyond ASCII too, as with U+2028 and U+00A0.
    const Case cases[] = {
        {"no keys", {}, true},
        {"five keys", keysOf({u"a"_s, u"b"_s, u"c"_s, u"d"_s, u"e"_s}), true},
        {"six keys", keysOf({u"a"_s, u"b"_s, u"c"_s, u"d"_s, u"e"_s, u"f"_s}), false},
        {"8,192 bytes", keysOf({QString(8192, u'k')}), true},
        {"8,193 bytes", keysOf({QString(8193, u'k')}), false},
        {"8,192 bytes of two-byte characters", keysOf({QString(4096, u'é')}), true},
        {"8,193 bytes with two-byte characters", keysOf({QString(4096, u'é') + u'k'}), false},
        {"empty key", keysOf({u""_s}), false},
        {"space", keysOf({u"gsk_abc def"_s}), false},
        {"tab", keysOf({u"gsk_abc\tdef"_s}), false},
        {"trailing line feed", keysOf({u"gsk_abcdef\n"_s}), false},
        {"line separator", keysOf({u"gsk_abc\u2028def"_s}), false},
        {"no-break space", keysOf({u"gsk_abc\u00a0def"_s}), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // An empty message stands for a call that did not fail.
        const QString expected = c.valid ? QString() : invalidKeys;
        EXPECT_EQ(karvoMessage([&] { SavedKeyBundle::validate(c.keys); }), expected);
        EXPECT_EQ(karvoMessage([&] { SavedKeyBundle::encode(c.keys); }), expected);
        // A stored bundle is held to the same rules.
        QJsonObject keys;
        // The object is built by hand because encode() refuses the invalid maps and could not
        // produce these bytes.
        for (auto it = c.keys.cbegin(); it != c.keys.cend(); ++it)
            keys.insert(uuidText(it.key()), it.value());
        EXPECT_EQ(karvoMessage([&] { SavedKeyBundle::decode(stored(1, keys)); }), expected);
    }
}

TEST(SavedKeyBundle, EncodesCompactlyWithUpperCaseIdentifiers)
{
    const QByteArray bytes = SavedKeyBundle::encode({{first, u"gsk_1/2"_s}});
    // The exact bytes are fixed: "keys" sorts before "version", there are no blanks, and the slash
    // is not escaped.
    EXPECT_EQ(bytes, R"({"keys":{"E621E1F8-C36C-495A-93FC-0C247A3E6E5F":"gsk_1/2"},"version":1})"_ba);
    const SavedKeyMap keys = keysOf({u"a"_s, u"b"_s, u"c"_s});
    EXPECT_EQ(SavedKeyBundle::decode(SavedKeyBundle::encode(keys)), keys);
}

TEST(SavedKeyBundle, StoredBundleRules)
{
    const QString id = uuidText(first);
    const QJsonObject one{{id, u"key"_s}};
    struct Case
    {
        const char* what;
        QByteArray bytes;
        QString failure; // "" when it reads
    };
    // The size limit is inclusive, and version 0 gets the same text as version 2. JSON names are
    // case-sensitive, so both spellings of one UUID survive parsing, and accepting them would
    // silently lose one key. QUuid itself reads the form in braces, so the decoder has to be
    // stricter than it.
    const Case cases[] = {
        {"exactly 64,000 bytes", stored(1, one, 64000), {}},
        {"64,001 bytes", stored(1, one, 64001), unsafe},
        {"version 0", stored(0, one), newer},
        {"version 2", stored(2, one), newer},
        {"lower-case identifier", stored(1, {{id.toLower(), u"key"_s}}), {}},
        {"one identifier twice in different letter case",
            stored(1, {{id, u"key"_s}, {id.toLower(), u"other"_s}}), identifiers},
        {"identifier in braces", stored(1, {{u"{"_s + id + u"}"_s, u"key"_s}}), identifiers},
        {"identifier that is no UUID", stored(1, {{u"abc"_s, u"key"_s}}), identifiers},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(karvoMessage([&] { SavedKeyBundle::decode(c.bytes); }), c.failure);
    }
    // Reading without a failure is not enough: the padded bundle must also give back its key.
    EXPECT_EQ(SavedKeyBundle::decode(stored(1, one, 64000)), (SavedKeyMap{{first, u"key"_s}}));
}

TEST(SavedKeyBundle, JsonThatIsNoBundleFailsAsDecoding)
{
    // Types are not converted: a version of "1" or 1.5 fails, as does a key that is a number or
    // null.
    const QByteArray broken[] = {
        "",
        "[]",
        R"({"version":1})",
        R"({"keys":{}})",
        R"({"version":"1","keys":{}})",
        R"({"version":1.5,"keys":{}})",
        R"({"version":1,"keys":[]})",
        R"({"version":1,"keys":{"E621E1F8-C36C-495A-93FC-0C247A3E6E5F":7}})",
        // The decoder reads the whole record before it looks at the version.
        R"({"version":2,"keys":{"E621E1F8-C36C-495A-93FC-0C247A3E6E5F":null}})",
    };
    for (const QByteArray& bytes : broken)
        EXPECT_THROW(SavedKeyBundle::decode(bytes), DecodingError) << bytes.toStdString();
}

TEST(SavedKeyBundle, WriterRefusesWhatItsReaderWouldRefuse)
{
    // Five keys of 8,192 control characters pass the key rules but grow sixfold as
    // JSON escapes, far past the 64,000 bytes a stored bundle may have.
    SavedKeyMap keys;
    for (int i = 0; i < 5; ++i)
        keys.insert(QUuid::createUuid(), QString(8192, QChar(0x01)));
    // The key rules look at the raw text alone, so validate() accepts this map and only encode()
    // sees the final size.
    EXPECT_EQ(karvoMessage([&] { SavedKeyBundle::validate(keys); }), QString());
    EXPECT_EQ(karvoMessage([&] { SavedKeyBundle::encode(keys); }), invalidKeys);

    // At the limit exactly: five keys of 8,192 bytes, 41,192 bytes as JSON, and each
    // quote inside a key one byte more once escaped.
    const auto fiveKeysWithQuotes = [](int quotes) {
        SavedKeyMap keys;
        for (int i = 0; i < 5; ++i) {
            // Quotes fill one key before the next. With 22,808 of them the keys hold 8,192, 8,192,
            // 6,424, 0 and 0, and each key stays at 8,192 raw bytes.
            const int here = std::min(quotes, 8192);
            quotes -= here;
            keys.insert(QUuid::createUuid(), QString(here, u'"') + QString(8192 - here, u'k'));
        }
        return keys;
    };
    // The 41,192 bytes are 40,960 of key text and 232 of JSON around it: five entries of 41 bytes,
    // four commas and 23 bytes for the rest.
    const SavedKeyMap largest = fiveKeysWithQuotes(64000 - 41192);
    const QByteArray bytes = SavedKeyBundle::encode(largest);
    EXPECT_EQ(bytes.size(), 64000);
    EXPECT_EQ(SavedKeyBundle::decode(bytes), largest);
    // One more quote gives 64,001 bytes. The keys are still valid one by one, so this refusal
    // comes from the size alone.
    EXPECT_EQ(karvoMessage([&] { SavedKeyBundle::encode(fiveKeysWithQuotes(64001 - 41192)); }), invalidKeys);
}
