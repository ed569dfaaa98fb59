#pragma once

#include <QJsonObject>
#include <QString>

// The overlay size the user made by dragging its resize handle, in points.
struct OverlayDimensions
{
    double width = 0;
    double height = 0;

    bool operator==(const OverlayDimensions&) const = default;

    QJsonObject toJson() const;
    // Both keys required, both numbers; throws DecodingError otherwise.
    static OverlayDimensions fromJson(const QJsonObject& object);
};

// The rule that turns the chosen background opacity into the one the overlay draws.
namespace OverlayAppearance {

inline constexpr double minimumOpacity = 0.35;
inline constexpr double maximumOpacity = 1.0;

double opacity(double requested, bool reduceTransparency = false);

} // namespace OverlayAppearance

// One row of the readiness checklist; the title is its identity.
struct ReadinessItem
{
    QString title;
    QString detail;
    bool ready = false;

    const QString& id() const { return title; }
    bool operator==(const ReadinessItem&) const = default;
};
