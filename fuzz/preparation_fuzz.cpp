// A preparation file: one Preparation as a JSON object.
// fuzz-options: -max_len=16384 -dict=json.dict

#include "fuzz/support/fuzzing.h"

#include "model/interview_records.h"
#include "model/json_support.h"

#include <QStringList>

using namespace Qt::StringLiterals;

namespace {

// A key that is absent and one that holds null both count as not present, so {"review": null} is
// expected to give a preparation without a review.
bool present(const QJsonObject& object, QLatin1StringView key)
{
    const QJsonValue value = object.value(key);
    return !value.isUndefined() && !value.isNull();
}

void checkAccepted(const QJsonObject& object, const Preparation& preparation)
{
    // The type is tested beside the value because toString() gives an empty string for a number or
    // null, which would match an empty field.
    FUZZ_CHECK(object.value("cv"_L1).isString() && object.value("cv"_L1).toString() == preparation.cv);
    FUZZ_CHECK(object.value("role"_L1).isString() && object.value("role"_L1).toString() == preparation.role);
    FUZZ_CHECK(object.value("stories"_L1).isString()
        && object.value("stories"_L1).toString() == preparation.stories);
    FUZZ_CHECK(preparation.review.has_value() == present(object, "review"_L1));
    FUZZ_CHECK(preparation.highlights.has_value() == present(object, "highlights"_L1));

    QStringList keys{u"cv"_s, u"role"_s, u"stories"_s};
    if (preparation.review)
        keys.append(u"review"_s);
    if (preparation.highlights)
        keys.append(u"highlights"_s);
    // QJsonObject::keys() comes back sorted, so the expected list must be too: cv, role, stories,
    // highlights becomes cv, highlights, role, stories. A null review in the input has to be left
    // out when written.
    keys.sort();
    FUZZ_CHECK(preparation.toJson().keys() == keys);

    // Saving the preparation to a file and opening it again gives the same fields.
    const std::optional<Preparation> again = Fuzz::reread(preparation);
    FUZZ_CHECK(again && Fuzz::sameFields(*again, preparation));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::optional<QJsonObject> object
        = Fuzz::unlessRefused([&] { return Json::parseObject(Fuzz::bytes(data, size)); });
    if (!object)
        return 0;
    const std::optional<Preparation> preparation
        = Fuzz::unlessRefused([&] { return Preparation::fromJson(*object); });
    if (preparation) {
        checkAccepted(*object, *preparation);
    } else {
        // The three texts alone, with nothing else that could be malformed, always read.
        const bool plain = object->value("cv"_L1).isString() && object->value("role"_L1).isString()
            && object->value("stories"_L1).isString() && !present(*object, "review"_L1)
            && !present(*object, "highlights"_L1);
        // A refusal counts as a failure only for such a plain object. With a review or highlights
        // present, the refusal may be due to their content, so nothing is concluded.
        FUZZ_CHECK(!plain);
    }
    return 0;
}
