// The saved-key bundle as the keyring hands back its bytes.
// fuzz-options: -max_len=66000 -dict=json.dict

#include "fuzz/support/fuzzing.h"

#include "connections/saved_key_bundle.h"
#include "model/errors.h"

#include <QJsonDocument>
#include <QStringList>

using namespace Qt::StringLiterals;

namespace {

const QStringList kRefusals{
    u"Saved keys could not be read safely."_s,
    u"This saved-key format needs a newer Mivo version."_s,
    u"Saved connection identifiers are invalid."_s,
    u"Saved keys are invalid. Nothing was changed."_s,
};

// White space or a line break in the keyring's sense, decided without the program's
// own text rules.
bool isSpaceOrBreak(char32_t c)
{
    switch (c) {
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x85:
    case 0x2028:
    case 0x2029:
        return true;
    default:
        return QChar::isSpace(c);
    }
}

void checkKey(const QString& key)
{
    const qsizetype bytes = key.toUtf8().size();
    FUZZ_CHECK(bytes >= 1 && bytes <= SavedKeyBundle::maximumKeyBytes);
    for (const char32_t c : key.toUcs4())
        FUZZ_CHECK(!isSpaceOrBreak(c));
}

void checkAccepted(const QByteArray& bytes, const SavedKeyMap& keys)
{
    FUZZ_CHECK(bytes.size() <= SavedKeyBundle::maximumStoredBytes);
    FUZZ_CHECK(keys.size() <= SavedKeyBundle::maximumKeys);
    for (const QString& key : keys)
        checkKey(key);

    // Version 1, and every stored key kept, under its own identifier.
    const QJsonObject stored = QJsonDocument::fromJson(bytes).object();
    FUZZ_CHECK(stored.value("version"_L1).toDouble() == SavedKeyBundle::currentVersion);
    const QJsonObject map = stored.value("keys"_L1).toObject();
    FUZZ_CHECK(map.size() == keys.size());
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
        const QUuid id = QUuid::fromString(it.key());
        FUZZ_CHECK(it.key().size() == 36 && keys.contains(id) && keys.value(id) == it.value().toString());
    }

    // Saving what was read gives a bundle that reads back the same.
    QByteArray saved;
    try {
        saved = SavedKeyBundle::encode(keys);
    } catch (const KarvoError& error) {
        FUZZ_CHECK(error.message() == kRefusals.last());
        return;
    }
    FUZZ_CHECK(saved.size() <= SavedKeyBundle::maximumStoredBytes);
    std::optional<SavedKeyMap> again;
    try {
        again = SavedKeyBundle::decode(saved);
    } catch (const std::exception&) {
    }
    FUZZ_CHECK(again == keys);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = Fuzz::bytes(data, size);
    std::optional<SavedKeyMap> keys;
    try {
        keys = SavedKeyBundle::decode(bytes);
    } catch (const KarvoError& error) {
        FUZZ_CHECK(kRefusals.contains(error.message()));
        // Nothing that large is parsed, and nothing smaller is refused for its size.
        FUZZ_CHECK(
            (error.message() == kRefusals.first()) == (bytes.size() > SavedKeyBundle::maximumStoredBytes));
    } catch (const DecodingError&) {
        FUZZ_CHECK(bytes.size() <= SavedKeyBundle::maximumStoredBytes);
    }
    if (keys)
        checkAccepted(bytes, *keys);
    return 0;
}
