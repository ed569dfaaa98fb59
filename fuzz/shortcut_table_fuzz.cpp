// The live-action key table, the preference "mivo.liveShortcuts".
// fuzz-options: -max_len=2048 -dict=json.dict

#include "fuzz/support/fuzzing.h"

#include "model/json_support.h"
#include "model/live_shortcut_settings.h"

#include <QStringList>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

bool isAvailable(const QString& key)
{
    return std::any_of(LiveShortcutSettings::availableKeys.begin(), LiveShortcutSettings::availableKeys.end(),
        [&](const ShortcutKey& candidate) { return candidate.key == key; });
}

void checkAccepted(const QJsonObject& object, const LiveShortcutSettings& settings)
{
    // Every entry travels as it stands, also those under texts no action reads. Not
    // checked when a text holds a lone surrogate: Qt 6.4 then sorts the object's keys
    // inconsistently, so one key can appear twice and a lookup can miss a present key.
    const QJsonObject table = object.value("keys"_L1).toObject();
    FUZZ_CHECK(object.value("keys"_L1).isObject());
    const QStringList texts = table.keys();
    if (std::all_of(texts.begin(), texts.end(), [](const QString& text) { return text.isValidUtf16(); })) {
        FUZZ_CHECK(table.size() == settings.keys.size());
        for (auto entry = table.constBegin(); entry != table.constEnd(); ++entry)
            FUZZ_CHECK(
                entry.value().isString() && settings.keys.value(entry.key()) == entry.value().toString());
    }
    FUZZ_CHECK(object.value("modifier"_L1).toString() == rawValue(settings.modifier));

    for (const LiveAction action : kLiveActions) {
        const QString key = settings.key(action);
        FUZZ_CHECK(isAvailable(key));
        const auto stored = settings.keys.constFind(mapKey(action));
        FUZZ_CHECK(key
            == (stored != settings.keys.constEnd() && isAvailable(*stored) ? *stored : defaultKey(action)));
        for (const QString& hideKey : {u"H"_s, u"J"_s, u"O"_s}) {
            const std::optional<QString> problem = settings.problem(action, hideKey);
            FUZZ_CHECK(!problem || *problem == u"Conflicts with Show/hide · choose another key"_s
                || *problem == u"Duplicate action shortcut · choose another key"_s);
        }
        FUZZ_CHECK(settings.label(action).endsWith(key));
    }

    const std::optional<LiveShortcutSettings> again = Fuzz::reread(settings);
    FUZZ_CHECK(again && *again == settings);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto object = Fuzz::unlessRefused([&] { return Json::parseObject(Fuzz::bytes(data, size)); });
    if (!object)
        return 0;
    if (const auto settings = Fuzz::unlessRefused([&] { return LiveShortcutSettings::fromJson(*object); }))
        checkAccepted(*object, *settings);
    return 0;
}
