#include "model/answer_document.h"
#include "model/text.h"

#include <benchmark/benchmark.h>

using namespace Qt::StringLiterals;

namespace {

// An answer at the size limit of a streamed answer: prose paragraphs and fenced code
// blocks taking turns, as a long technical answer would.
QString longAnswer(qsizetype bytes)
{
    const QString prose = u"I would keep the cache per tenant so that one noisy client cannot evict the "
                          u"others, and I’d measure the hit rate before tuning anything.\n\n"_s;
    const QString code
        = u"```python\ndef lookup(cache, key):\n    value = cache.get(key)\n    if value is None:\n"
          u"        value = load(key)\n        cache[key] = value\n    return value\n```\n"_s;
    QString answer;
    while (Text::utf8Size(answer) < bytes)
        answer += prose + code;
    while (Text::utf8Size(answer) > bytes)
        answer.chop(1);
    return answer;
}

void splitLongAnswer(benchmark::State& state)
{
    const QString answer = longAnswer(100'000);
    for (auto _ : state) {
        AnswerDocument document(answer);
        benchmark::DoNotOptimize(document.blocks.data());
    }
    state.SetBytesProcessed(state.iterations() * Text::utf8Size(answer));
}

} // namespace

BENCHMARK(splitLongAnswer)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
