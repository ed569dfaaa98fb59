/*
 * Converts the overlay size to and from JSON and limits the background opacity.
 */
#include "model/overlay_records.h"

#include "model/json_support.h"

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

QJsonObject OverlayDimensions::toJson() const
{
    return QJsonObject{{u"width"_s, width}, {u"height"_s, height}};
}

OverlayDimensions OverlayDimensions::fromJson(const QJsonObject& object)
{
    return OverlayDimensions{
        .width = Json::number(object, "width"_L1),
        .height = Json::number(object, "height"_L1),
    };
}

namespace OverlayAppearance {

double opacity(double requested, bool reduceTransparency)
{
    // Comes first, so it overrides even a request that is not finite.
    if (reduceTransparency)
        return 1.0;
    // NaN would pass through std::clamp unchanged; infinities also give 0.9 rather than a limit.
    if (!std::isfinite(requested))
        return 0.9;
    // So 0.2 becomes 0.35 and 1.5 becomes 1.0.
    return std::clamp(requested, minimumOpacity, maximumOpacity);
}

} // namespace OverlayAppearance
