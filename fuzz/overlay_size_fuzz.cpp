// The overlay's custom size, the preference "mivo.overlayCustomSize".
// fuzz-options: -max_len=512 -dict=json.dict

#include "fuzz/support/fuzzing.h"

#include "model/json_support.h"
#include "model/overlay_records.h"

#include <cmath>

using namespace Qt::StringLiterals;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto object = Fuzz::unlessRefused([&] { return Json::parseObject(Fuzz::bytes(data, size)); });
    if (!object)
        return 0;
    const auto dimensions = Fuzz::unlessRefused([&] { return OverlayDimensions::fromJson(*object); });
    if (!dimensions)
        return 0;
    FUZZ_CHECK(object->value("width"_L1).isDouble() && object->value("height"_L1).isDouble());
    FUZZ_CHECK(dimensions->width == object->value("width"_L1).toDouble());
    FUZZ_CHECK(dimensions->height == object->value("height"_L1).toDouble());
    // The JSON reader makes finite numbers only, and they are written back as they are.
    FUZZ_CHECK(std::isfinite(dimensions->width) && std::isfinite(dimensions->height));
    const std::optional<OverlayDimensions> again = Fuzz::reread(*dimensions);
    FUZZ_CHECK(again && *again == *dimensions);
    return 0;
}
