// Validating a highlights reply against a long CV. The hard case is a CV where a quote
// occurs many times but always ends inside a character (here before a combining mark),
// so every occurrence is found and refused, and a reply that repeats that quote.
#include "model/errors.h"
#include "model/profile_highlights.h"

#include <benchmark/benchmark.h>

using namespace Qt::StringLiterals;

namespace {

void decodeNearMatches(benchmark::State& state)
{
    // About 26,000 characters, "abcdefghijkl" in front of every combining circle.
    const QString cv = u"abcdefghijkl\u20DD"_s.repeated(2000);
    const QString element = uR"({"source":"cv","category":"Skills","quote":"abcdefghijkl"},)"_s;
    const QString reply = u"{\"highlights\":["_s + element.repeated(state.range(0))
        + uR"({"source":"cv","quote":"abcdefghijkl\u20DDabcdefghijkl\u20DD"}]})"_s;
    for (auto _ : state) {
        const ProfileHighlights set = ProfileHighlights::decode(reply, cv, {}, {}, u"Groq"_s);
        benchmark::DoNotOptimize(set.items.data());
    }
}

} // namespace

BENCHMARK(decodeNearMatches)->Arg(1)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
