// The delay the answer path adds of its own, against a local provider that streams:
// - from the provider writing its first chunk to the text in Studio::answer, beside
//   the same moment for a bare QNetworkAccessManager reply (its readyRead);
// - from startAnswer() to the request arriving at the provider, beside a bare post of
//   a body of the same size.
// The difference of each pair is what the session, the transport's reader thread, the
// watchdog and the studio add to what Qt's network stack and the loopback cost anyway.

#include "connections/api_provider.h"
#include "platform/preferences.h"
#include "session/studio.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMap>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using Instant = std::chrono::steady_clock::time_point;

namespace {

Instant now()
{
    return std::chrono::steady_clock::now();
}

double seconds(Instant from, Instant to)
{
    return std::chrono::duration<double>(to - from).count();
}

void spinUntil(const std::function<bool()>& condition)
{
    while (!condition())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

class MemoryPreferences final : public Preferences
{
public:
    bool contains(const QString& key) const override { return m_values.contains(key); }
    QVariant value(const QString& key) const override { return m_values.value(key); }

protected:
    void setValue(const QString& key, const QVariant& value) override { m_values.insert(key, value); }

private:
    QMap<QString, QVariant> m_values;
};

// A provider that answers every request with an event-stream head at once, its first
// chunk a little later (so that the client is reading the stream by then), and the
// end when told.
class StreamingProvider
{
public:
    Instant requestArrived;
    Instant chunkSent;
    qsizetype lastBodyBytes = 0;

    StreamingProvider()
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                // Small writes go out at once, as a provider's streaming server sends them.
                socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { read(socket); });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }

    QString base() const { return u"http://127.0.0.1:%1/"_s.arg(m_server.serverPort()); }

    void finish()
    {
        if (!m_current)
            return;
        write(m_current, "data: [DONE]\n\n");
        m_current->write("0\r\n\r\n");
        m_current->flush();
        m_current = nullptr;
    }

private:
    static void write(QTcpSocket* socket, const QByteArray& piece)
    {
        socket->write(QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n");
    }

    void read(QTcpSocket* socket)
    {
        m_buffer += socket->readAll();
        const qsizetype headEnd = m_buffer.indexOf("\r\n\r\n");
        if (headEnd < 0)
            return;
        qsizetype length = 0;
        for (const QByteArray& line : m_buffer.left(headEnd).split('\n')) {
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(15).trimmed().toLongLong();
        }
        if (m_buffer.size() < headEnd + 4 + length)
            return;
        m_buffer.remove(0, headEnd + 4 + length);
        requestArrived = now();
        lastBodyBytes = length;
        m_current = socket;
        socket->write(
            "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n");
        socket->flush();
        QTimer::singleShot(5ms, socket, [this, socket] {
            write(socket,
                R"(data: {"choices":[{"delta":{"content":"Sure, I led the migration."}}]})"
                "\n\n");
            socket->flush();
            chunkSent = now();
        });
    }

    QTcpServer m_server;
    QTcpSocket* m_current = nullptr;
    QByteArray m_buffer;
};

StreamingProvider* provider = nullptr;

struct StudioUnderTest
{
    MemoryPreferences preferences;
    std::unique_ptr<Studio> studio;
    Instant answerSeen;
    bool waiting = false;
    Subscription watch;

    StudioUnderTest()
    {
        Studio::Options options;
        options.loadSavedSettings = false;
        options.preferences = &preferences;
        options.providerBase = [](APIProvider p) { return provider->base() + rawValue(p) + u"/"_s; };
        studio = std::make_unique<Studio>(std::move(options));
        studio->pool().add(APIProvider::groq, u"k"_s, u"m"_s, false);
        studio->cv = QString(3000, u'c');
        studio->stories = QString(3000, u's');
        watch = studio->answer.subscribe([this](const QString& text) {
            if (waiting && !text.isEmpty()) {
                answerSeen = now();
                waiting = false;
                provider->finish();
            }
        });
    }

    // One answer; gives the time startAnswer() itself took.
    double answerOnce(Instant& started)
    {
        studio->question = u"Tell me about a migration you led and what you learned from it."_s;
        waiting = true;
        started = now();
        studio->startAnswer();
        const double own = seconds(started, now());
        spinUntil([this] { return !studio->busy; });
        return own;
    }
};

void studioFirstChunkToAnswer(benchmark::State& state)
{
    StudioUnderTest rig;
    for (auto _ : state) {
        Instant started;
        rig.answerOnce(started);
        state.SetIterationTime(seconds(provider->chunkSent, rig.answerSeen));
    }
}

void studioStartToRequest(benchmark::State& state)
{
    StudioUnderTest rig;
    double own = 0;
    for (auto _ : state) {
        Instant started;
        own += rig.answerOnce(started);
        state.SetIterationTime(seconds(started, provider->requestArrived));
    }
    state.counters["startAnswer_us"] = benchmark::Counter(own * 1e6 / double(state.iterations()));
    state.counters["request_bytes"] = benchmark::Counter(double(provider->lastBodyBytes));
}

// The same exchange through a plain manager: what Qt and the loopback cost by themselves.
struct BareExchange
{
    QNetworkAccessManager manager;
    // As large as the studio's last request.
    QByteArray body = QByteArray(provider->lastBodyBytes, 'x');
    Instant readyRead;

    Instant once()
    {
        QNetworkRequest request(QUrl(provider->base() + u"groq/chat/completions"_s));
        request.setHeader(QNetworkRequest::ContentTypeHeader, u"application/json"_s);
        const Instant started = now();
        QNetworkReply* reply = manager.post(request, body);
        bool seen = false;
        QObject::connect(reply, &QNetworkReply::readyRead, reply, [&] {
            if (!seen) {
                seen = true;
                readyRead = now();
                provider->finish();
            }
            reply->readAll();
        });
        spinUntil([&] { return reply->isFinished(); });
        reply->deleteLater();
        return started;
    }
};

void bareFirstChunkToReadyRead(benchmark::State& state)
{
    BareExchange bare;
    for (auto _ : state) {
        bare.once();
        state.SetIterationTime(seconds(provider->chunkSent, bare.readyRead));
    }
}

void barePostToRequest(benchmark::State& state)
{
    BareExchange bare;
    for (auto _ : state) {
        const Instant started = bare.once();
        state.SetIterationTime(seconds(started, provider->requestArrived));
    }
}

constexpr int rounds = 300;

} // namespace

BENCHMARK(studioFirstChunkToAnswer)->UseManualTime()->Iterations(rounds)->Unit(benchmark::kMicrosecond);
BENCHMARK(bareFirstChunkToReadyRead)->UseManualTime()->Iterations(rounds)->Unit(benchmark::kMicrosecond);
BENCHMARK(studioStartToRequest)->UseManualTime()->Iterations(rounds)->Unit(benchmark::kMicrosecond);
BENCHMARK(barePostToRequest)->UseManualTime()->Iterations(rounds)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    StreamingProvider streaming;
    provider = &streaming;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
