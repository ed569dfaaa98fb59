// The profile library file and its trash: a JSON array of profiles.
// fuzz-options: -max_len=32768 -dict=json.dict

#include "fuzz/support/fuzzing.h"

#include "model/errors.h"
#include "model/profile_store.h"

#include <QJsonDocument>

using namespace Qt::StringLiterals;

namespace {

bool sameFields(const InterviewProfile& a, const InterviewProfile& b)
{
    return a.id == b.id && a.company == b.company && a.roleName == b.roleName && a.updated == b.updated
        && Fuzz::sameFields(a.preparation, b.preparation);
}

void checkAccepted(const QByteArray& bytes, const QList<InterviewProfile>& profiles)
{
    // Parsed again apart from decode(), so the count shows that no entry was skipped: an array of
    // three must give three profiles.
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    FUZZ_CHECK(document.isArray() && document.array().size() == profiles.size());
    for (const InterviewProfile& profile : profiles)
        FUZZ_CHECK(profile.updated.isValid());

    // What save() writes, load() reads back the same.
    QByteArray saved;
    try {
        saved = ProfileStore::encode(profiles);
    } catch (const KarvoError&) {
        // Only a list longer than the limit may be refused on saving. There are then no saved
        // bytes to read back, so the check ends here.
        FUZZ_CHECK(profiles.size() > ProfileStore::maximumProfiles);
        return;
    }
    const std::optional<QList<InterviewProfile>> again
        = Fuzz::unlessRefused([&] { return ProfileStore::decode(saved); });
    // The sizes must agree before the loop, which uses the positions of the first list to index
    // the second. Profiles are compared pairwise, so a changed order fails too.
    FUZZ_CHECK(again && again->size() == profiles.size());
    for (qsizetype i = 0; i < profiles.size(); ++i)
        FUZZ_CHECK(sameFields(again->at(i), profiles.at(i)));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = Fuzz::bytes(data, size);
    if (const auto profiles = Fuzz::unlessRefused([&] { return ProfileStore::decode(bytes); }))
        checkAccepted(bytes, *profiles);
    return 0;
}
