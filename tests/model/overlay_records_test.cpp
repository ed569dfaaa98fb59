/*
 * Checks two small overlay rules: how a requested opacity becomes the one in use, and that a
 * stored size needs both of its numbers.
 */
#include "model/errors.h"
#include "model/json_support.h"
#include "model/overlay_records.h"

#include <gtest/gtest.h>

#include <limits>

using namespace Qt::StringLiterals;

TEST(OverlayAppearance, OpacityRule)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case
    {
        double requested;
        bool reduce;
        double opacity;
    };
    // Finite requests are held between 0.35 and 1.0, so 0.2 becomes 0.35 and 1.5 becomes 1.0. NaN
    // and the infinities give 0.9 instead of the nearest bound. When reduce is set the result is
    // 1.0 whatever was requested, NaN included.
    const Case cases[] = {
        {0.2, false, 0.35},
        {0.35, false, 0.35},
        {0.6, false, 0.6},
        {1.0, false, 1.0},
        {1.5, false, 1.0},
        {nan, false, 0.9},
        {inf, false, 0.9},
        {-inf, false, 0.9},
        {0.2, true, 1.0},
        {0.6, true, 1.0},
        {nan, true, 1.0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OverlayAppearance::opacity(c.requested, c.reduce), c.opacity)
            << c.requested << " " << c.reduce;
    EXPECT_EQ(OverlayAppearance::opacity(0.5), 0.5);
}

TEST(OverlayDimensions, JsonRequiresBothNumbers)
{
    const OverlayDimensions size{.width = 640, .height = 480.5};
    EXPECT_EQ(OverlayDimensions::fromJson(Json::parseObject(Json::compact(size.toJson()))), size);
    EXPECT_THROW(OverlayDimensions::fromJson(Json::parseObject(R"({"width":640})"_ba)), DecodingError);
    // A number written as text isn't converted; "640" is refused.
    EXPECT_THROW(
        OverlayDimensions::fromJson(Json::parseObject(R"({"width":"640","height":480})"_ba)), DecodingError);
}
