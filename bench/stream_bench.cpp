// The answer path's costs: the event-stream reader in MB/s, and the delay the transport
// adds between the last byte of a chunk and its text on the main thread.

#include "connections/answer_transport.h"
#include "connections/byte_channel.h"
#include "connections/completion_stream.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>

using namespace Qt::StringLiterals;

namespace {

// One event as a fast provider streams it: a full chunk object around a word or two.
QByteArray realisticEvent(int index)
{
    static const QStringList words{u" I"_s, u" led"_s, u" the"_s, u" migration"_s, u" of"_s, u" our"_s,
        u" billing"_s, u" service"_s, u","_s, u" cutting"_s, u" latency"_s, u" by"_s, u" 40"_s, u"%."_s,
        u" Später"_s, u" – "_s, u"日本"_s};
    const QJsonObject chunk{
        {u"id"_s, u"chatcmpl-9f3b2c1d-7e6a-4b5c-8d9e-0a1b2c3d4e5f"_s},
        {u"object"_s, u"chat.completion.chunk"_s},
        {u"created"_s, 1767225600 + index / 50},
        {u"model"_s, u"llama-3.3-70b-versatile"_s},
        {u"system_fingerprint"_s, u"fp_c2a0c9a8f1"_s},
        {u"choices"_s,
            QJsonArray{QJsonObject{
                {u"index"_s, 0},
                {u"delta"_s, QJsonObject{{u"content"_s, words[index % words.size()]}}},
                {u"logprobs"_s, QJsonValue::Null},
                {u"finish_reason"_s, QJsonValue::Null},
            }}},
    };
    return "data: " + QJsonDocument(chunk).toJson(QJsonDocument::Compact) + "\n\n";
}

QByteArray body(qsizetype bytes, const std::function<QByteArray(int)>& event)
{
    QByteArray body;
    body.reserve(bytes + 1024);
    for (int i = 0; body.size() < bytes; ++i)
        body += event(i);
    return body;
}

void readAll(benchmark::State& state, const QByteArray& body)
{
    for (auto _ : state) {
        CompletionStream stream;
        qsizetype tokens = 0;
        for (const char byte : body) {
            if (stream.feed(std::uint8_t(byte)).kind == StreamEvent::Kind::token)
                ++tokens;
        }
        stream.finish();
        benchmark::DoNotOptimize(tokens);
    }
    state.SetBytesProcessed(state.iterations() * body.size());
}

// 10 MB of realistic chunks: framing, strict UTF-8 and one JSON parse per event.
void readerRealistic(benchmark::State& state)
{
    static const QByteArray events = body(10'000'000, realisticEvent);
    readAll(state, events);
}

// 10 MB of comment lines of the same length: the per-byte framing alone.
void readerFramingOnly(benchmark::State& state)
{
    static const QByteArray comments = body(10'000'000,
        [](int index) { return ": " + QByteArray(realisticEvent(index).size() - 4, 'k') + "\n\n"; });
    readAll(state, comments);
}

// A clock whose uptime moves a second on every look, so that every chunk's text is
// due at once and the measured delay is the hand-over alone.
class HurriedClock final : public Clock
{
public:
    QDateTime now() const override { return QDateTime::currentDateTimeUtc(); }
    double uptime() const override { return double(m_calls.fetch_add(1)); }
    QCoro::Task<void> sleep(double, CancellationToken) override { co_return; }

private:
    mutable std::atomic<qint64> m_calls{0};
};

// From pushing one chunk into the channel (the moment the main thread has its last
// byte) to the deliver call on the main thread.
void transportLatency(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    HurriedClock clock;
    std::shared_ptr<ByteChannel> bytes;
    std::optional<QCoro::Task<void>> reading;
    qsizetype textBytes = 0;
    bool delivered = false;
    Clock::time_point arrived;
    const auto deliver = [&](const QString&) {
        arrived = Clock::now();
        delivered = true;
    };
    const auto restart = [&] {
        if (bytes) {
            bytes->push("data: [DONE]\n\n");
            while (!reading->isReady())
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        bytes = std::make_shared<ByteChannel>();
        textBytes = 0;
        reading.emplace(AnswerTransport::consume(bytes, deliver, {}, clock));
    };
    restart();
    int index = 0;
    for (auto _ : state) {
        const QByteArray event = realisticEvent(index++);
        // Keep each answer under the transport's text cap.
        if (textBytes > AnswerTransport::maximumTextBytes - 100)
            restart();
        textBytes += 20;
        delivered = false;
        const Clock::time_point pushed = Clock::now();
        bytes->push(event);
        while (!delivered)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        state.SetIterationTime(std::chrono::duration<double>(arrived - pushed).count());
    }
    restart();
}

} // namespace

BENCHMARK(readerRealistic)->Unit(benchmark::kMillisecond);
BENCHMARK(readerFramingOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(transportLatency)->UseManualTime()->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
