// One transcript update as the session runs it: the window takes the cumulative text,
// the unanswered remainder becomes the question, and it is tested for a question, a
// follow-up and its pause. The window holds its full 40 lines.
#include "model/question_policy.h"
#include "model/recent_transcript.h"

#include <benchmark/benchmark.h>

using namespace Qt::StringLiterals;

namespace {

struct Session
{
    RecentTranscript window;
    QString consumed; // the text when the last answer started
    QString update;   // the next cumulative text, with the question being asked
};

// apostrophe: plain text, or typographic quotes that need the grapheme rules.
Session session(const QString& apostrophe)
{
    Session s;
    QString text;
    for (int line = 0; line < RecentTranscript::maximumEntries; ++line) {
        text += u"Thanks, that makes sense. Now tell me about the time you"_s + apostrophe
            + u"d handled outage number "_s + QString::number(line) + u" and what you learned from it. "_s;
        s.window.receive(text, true);
    }
    s.consumed = text;
    s.update
        = text + u"Okay. Can you walk me through how you"_s + apostrophe + u"d design a rate limiter for"_s;
    s.window.receive(s.update, false);
    return s;
}

void update(benchmark::State& state, const QString& apostrophe)
{
    Session s = session(apostrophe);
    for (auto _ : state) {
        s.window.receive(s.update, false);
        const QString question = QuestionPolicy::unconsumed(s.update, s.consumed);
        benchmark::DoNotOptimize(QuestionPolicy::isFollowUp(question));
        benchmark::DoNotOptimize(QuestionPolicy::isQuestion(question));
        benchmark::DoNotOptimize(QuestionPolicy::waitInterval(question, false, 1.2, true));
    }
    state.SetBytesProcessed(state.iterations() * s.update.size() * qsizetype(sizeof(QChar)));
}

void TranscriptUpdatePlainText(benchmark::State& state)
{
    update(state, u"'"_s);
}

void TranscriptUpdateTypographicText(benchmark::State& state)
{
    update(state, u"\u2019"_s);
}

} // namespace

BENCHMARK(TranscriptUpdatePlainText);
BENCHMARK(TranscriptUpdateTypographicText);

BENCHMARK_MAIN();
