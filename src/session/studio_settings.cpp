/*
 * Loads the session's settings from the preferences store and writes them back, keeping out
 * numbers the session could not use. On loading, an absent or non-finite pause, font size or
 * custom size leaves the value the field already has. Saving is split into groups, so that a
 * change to the timing, the fallback, the overlay or its position writes just the keys of that
 * group. The save methods write nothing when m_persistSettings is off. Shortcuts are stored
 * together with a schema number, which decides at the next load whether they are kept or reset.
 */
#include "session/studio.h"

#include "model/errors.h"
#include "model/json_support.h"
#include "platform/preferences.h"

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace {

namespace Key {
// These strings are the names the values are stored under. Changing one cuts off whatever users
// have already saved under the old name.
const QString answerPause = u"mivo.answerPause"_s;
const QString smartTiming = u"mivo.smartTiming"_s;
const QString onlineFallback = u"mivo.onlineFallback"_s;
const QString liveShortcuts = u"mivo.liveShortcuts"_s;
const QString overlayMode = u"mivo.overlayMode"_s;
const QString overlaySize = u"mivo.overlaySize"_s;
const QString overlayPosition = u"mivo.overlayPosition"_s;
const QString shortcutKey = u"mivo.shortcutKey"_s;
const QString shortcutsSchema = u"mivo.shortcutsSchema"_s;
const QString overlayCustomSize = u"mivo.overlayCustomSize"_s;
const QString fontSize = u"mivo.fontSize"_s;
const QString overlayOpacity = u"mivo.overlayOpacity"_s;
const QString overlayX = u"mivo.overlayX"_s;
const QString overlayY = u"mivo.overlayY"_s;
} // namespace Key

// The range a stored pause is brought into on loading: 0.2 becomes 0.6, and 5 becomes 3.
constexpr double minimumPause = 0.6;
constexpr double maximumPause = 3.0;
constexpr double minimumFontSize = 16;
constexpr double maximumFontSize = 32;
constexpr double minimumCustomWidth = 320;
constexpr double minimumCustomHeight = 240;

double clampedFontSize(double size)
{
    // A size of 40 gives 32 and a size of 10 gives 16. A NaN passes through unchanged, since each
    // comparison with it is false, so a stored size is tested for being finite before it gets
    // here.
    return std::max(std::min(size, maximumFontSize), minimumFontSize);
}

// Stored JSON that does not decode is left alone until the next save replaces it.
std::optional<LiveShortcutSettings> storedShortcuts(const Preferences& preferences)
{
    const std::optional<QByteArray> data = preferences.data(Key::liveShortcuts);
    if (!data)
        return std::nullopt;
    try {
        return LiveShortcutSettings::fromJson(Json::parseObject(*data));
    } catch (const DecodingError&) {
        return std::nullopt;
    }
}

// The size is only taken when the overlay could really be that large; a size below the
// minimum was dragged on purpose but is not restored.
std::optional<OverlayDimensions> storedCustomSize(const Preferences& preferences)
{
    const std::optional<QByteArray> data = preferences.data(Key::overlayCustomSize);
    if (!data)
        return std::nullopt;
    try {
        const OverlayDimensions size = OverlayDimensions::fromJson(Json::parseObject(*data));
        // Both sides must pass: 400 by 200 is refused for its height alone. The finite test is
        // needed as well, because an infinite side would satisfy the minimum.
        if (std::isfinite(size.width) && std::isfinite(size.height) && size.width >= minimumCustomWidth
            && size.height >= minimumCustomHeight)
            return size;
    } catch (const DecodingError&) {
    }
    // A size out of range and JSON that does not decode both end here, so the caller treats them
    // like a size that was never stored.
    return std::nullopt;
}

void storeShortcuts(Preferences& preferences, const LiveShortcutSettings& shortcuts)
{
    // Loading reads this same form back through storedShortcuts, so toJson and fromJson have to
    // stay in step.
    preferences.setData(Key::liveShortcuts, Json::compact(shortcuts.toJson()));
}

} // namespace

void Studio::readSavedSettings()
{
    Preferences& store = preferences();

    // The finite test comes before the clamp: std::clamp would let a NaN through, and would turn
    // infinity into the longest pause instead of ignoring it.
    if (const std::optional<double> pause = store.number(Key::answerPause); pause && std::isfinite(*pause))
        pauseSeconds = std::clamp(*pause, minimumPause, maximumPause);
    // A plain bool cannot tell an absent key from a stored false, so contains is asked first and
    // an absent key leaves the default alone.
    if (store.contains(Key::smartTiming))
        adaptiveQuestionTiming = store.boolValue(Key::smartTiming);
    if (store.contains(Key::onlineFallback))
        fallback = store.boolValue(Key::onlineFallback);
    if (std::optional<LiveShortcutSettings> shortcuts = storedShortcuts(store))
        liveShortcuts = std::move(*shortcuts);
    if (std::optional<QString> mode = store.string(Key::overlayMode))
        overlayMode = std::move(*mode);
    if (std::optional<QString> size = store.string(Key::overlaySize))
        overlaySize = std::move(*size);
    if (std::optional<QString> position = store.string(Key::overlayPosition))
        overlayPosition = std::move(*position);
    shortcutKey = MivoShortcuts::migrateOverlayKey(store.string(Key::shortcutKey));

    // Shortcuts saved under an older schema may collide with the current hot keys:
    // they start over from the defaults, and the defaults are stored at once.
    if (store.integerValue(Key::shortcutsSchema) < MivoShortcuts::schemaVersion) {
        // This has to follow the reads above, so that the defaults replace the old shortcuts just
        // loaded. The other settings keep their stored values.
        liveShortcuts = LiveShortcutSettings();
        shortcutKey = u"H"_s;
        storeShortcuts(store, liveShortcuts);
        store.setString(Key::shortcutKey, shortcutKey);
        // Storing the current number makes the reset happen once; the next load finds it and keeps
        // what the user has chosen since.
        store.setInteger(Key::shortcutsSchema, MivoShortcuts::schemaVersion);
    }

    if (std::optional<OverlayDimensions> size = storedCustomSize(store))
        overlayCustomSize = *size;

    // QSettings reads back "nan" and "inf" as numbers; a size that is not finite keeps
    // the default rather than reaching the views.
    if (store.contains(Key::fontSize)) {
        if (const double size = store.doubleValue(Key::fontSize); std::isfinite(size))
            fontSize = clampedFontSize(size);
    }
    if (store.contains(Key::overlayOpacity))
        overlayOpacity = OverlayAppearance::opacity(store.doubleValue(Key::overlayOpacity), false);
}

void Studio::saveAnswerTiming()
{
    if (!m_persistSettings)
        return;
    // The pause is written as it stands; its range is applied when it is read.
    preferences().setNumber(Key::answerPause, pauseSeconds);
    preferences().setBool(Key::smartTiming, adaptiveQuestionTiming);
}

QCoro::Task<void> Studio::saveSettings()
{
    // Already on the main thread: nothing to wait for.
    if (m_persistSettings)
        preferences().setBool(Key::onlineFallback, fallback);
    co_return;
}

// Writes the whole group even if a single value changed, so callers need not say which one it was.
void Studio::saveOverlayPreferences()
{
    if (!m_persistSettings)
        return;
    Preferences& store = preferences();
    storeShortcuts(store, liveShortcuts);
    // JSON has no form for a size that is not finite; such a size is skipped, and an
    // absent one leaves the stored size in place.
    if (const std::optional<OverlayDimensions>& size = overlayCustomSize.value();
        size && std::isfinite(size->width) && std::isfinite(size->height))
        store.setData(Key::overlayCustomSize, Json::compact(size->toJson()));
    store.setString(Key::overlayMode, overlayMode);
    store.setString(Key::overlaySize, overlaySize);
    store.setString(Key::overlayPosition, overlayPosition);
    store.setNumber(Key::fontSize, fontSize);
    // Opacity goes through the same call here as on loading, so that both directions follow one
    // rule.
    store.setNumber(Key::overlayOpacity, OverlayAppearance::opacity(overlayOpacity, false));
    store.setString(Key::shortcutKey, shortcutKey);
    // The number must be stored along with the shortcuts. Without it, the next load could take
    // them for an older schema and replace them with the defaults.
    store.setInteger(Key::shortcutsSchema, MivoShortcuts::schemaVersion);
}

void Studio::commitOverlaySize(const QSizeF& size)
{
    // One side that is not finite rejects the whole size, and the previous size and its name stay
    // in force.
    if (!std::isfinite(size.width()) || !std::isfinite(size.height()))
        return;
    overlayCustomSize = OverlayDimensions{.width = size.width(), .height = size.height()};
    // The name is set before saving, so that the stored name and the stored dimensions belong
    // together.
    overlaySize = u"Custom"_s;
    saveOverlayPreferences();
}

void Studio::changeTextSize(double step)
{
    // The limit applies to the sum: at 31, a step of 2 gives 32, and further steps up change
    // nothing.
    fontSize = clampedFontSize(fontSize + step);
    saveOverlayPreferences();
}

void Studio::requestSetup(const QString& page)
{
    section = page;
    showShortcutHelp = false;
    showOverlayMore = false;
    interviewMode = false;
    // The counter is raised last, so that code reacting to it finds the page and the flags already
    // set.
    setupRequest = setupRequest + 1;
}

std::optional<QPointF> Studio::savedOverlayOrigin() const
{
    // Testing for x stands for both coordinates, since rememberOverlayOrigin writes them as a
    // pair.
    if (!m_persistSettings || !preferences().contains(Key::overlayX))
        return std::nullopt;
    const double x = preferences().doubleValue(Key::overlayX);
    const double y = preferences().doubleValue(Key::overlayY);
    if (!std::isfinite(x) || !std::isfinite(y))
        return std::nullopt;
    return QPointF(x, y);
}

void Studio::rememberOverlayOrigin(const QPointF& origin)
{
    // Both coordinates are checked before either is written, so a bad one cannot leave a new x
    // beside an old y.
    if (!m_persistSettings || !std::isfinite(origin.x()) || !std::isfinite(origin.y()))
        return;
    preferences().setNumber(Key::overlayX, origin.x());
    preferences().setNumber(Key::overlayY, origin.y());
}
