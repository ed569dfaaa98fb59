/*
 * A scripted HTTP server on the local machine for testing provider clients over real sockets.
 * Tests build FakeReply values and enqueue them; each accepted socket gets a FakeConnection, which
 * parses a request, records it, takes the next fitting reply and plays it piece by piece with
 * timers. All of it runs on the event loop, so that loop has to turn for anything to be sent. A
 * connection plays one reply at a time and keeps further input buffered until that reply is
 * complete.
 */
#include "support/fake_provider.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTcpSocket>
#include <QTimer>

using namespace Qt::StringLiterals;

FakeReply FakeReply::json(const QJsonObject& body, int status)
{
    return text(QJsonDocument(body).toJson(QJsonDocument::Compact), status, "application/json");
}

FakeReply FakeReply::text(const QByteArray& body, int status, const QByteArray& contentType)
{
    FakeReply reply{.status = status, .headers = {{"Content-Type", contentType}}};
    // An empty body adds no piece, so the reply is sent with a Content-Length of 0.
    if (!body.isEmpty())
        reply.body.append({.bytes = body});
    return reply;
}

// Frames each payload as one server-sent event; the blank line is what ends an event.
FakeReply FakeReply::events(const QList<QByteArray>& payloads, std::chrono::milliseconds gap)
{
    QList<QByteArray> pieces;
    for (const QByteArray& payload : payloads)
        pieces.append("data: " + payload + "\n\n");
    return stream(pieces, gap);
}

FakeReply FakeReply::stream(const QList<QByteArray>& pieces, std::chrono::milliseconds gap)
{
    FakeReply reply{.headers = {{"Content-Type", "text/event-stream"}}, .chunked = true};
    // The first piece follows the head at once and each later one waits for the gap after the one
    // before it: three pieces with a gap of 50 ms start at about 0, 50 and 100 ms.
    for (qsizetype i = 0; i < pieces.size(); ++i)
        reply.body.append({.bytes = pieces[i], .delay = i == 0 ? std::chrono::milliseconds() : gap});
    return reply;
}

FakeReply FakeReply::redirect(const QByteArray& location, int status)
{
    return FakeReply{.status = status, .headers = {{"Location", location}}};
}

// The request is still recorded, but not even a status line is sent back, which lets a test run
// into a client's timeout.
FakeReply FakeReply::silence()
{
    return FakeReply{.silent = true};
}

FakeReply& FakeReply::withHeader(const QByteArray& name, const QByteArray& value)
{
    headers.append({name, value});
    return *this;
}

FakeReply& FakeReply::withCookie(const QByteArray& setCookie)
{
    return withHeader("Set-Cookie", setCookie);
}

FakeReply& FakeReply::withHeadDelay(std::chrono::milliseconds delay)
{
    headDelay = delay;
    return *this;
}

// The delay counts from the piece before this one, or from the head if it is the first.
FakeReply& FakeReply::then(const QByteArray& bytes, std::chrono::milliseconds delay)
{
    body.append({.bytes = bytes, .delay = delay});
    return *this;
}

FakeReply& FakeReply::thenStall()
{
    ending = Ending::stall;
    return *this;
}

FakeReply& FakeReply::thenDrop()
{
    ending = Ending::drop;
    return *this;
}

QByteArray chatChunk(const QString& text, const QString& finishReason)
{
    QJsonObject choice{
        {u"index"_s, 0},
        {u"delta"_s, QJsonObject{{u"content"_s, text}}},
        {u"finish_reason"_s,
            finishReason.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(finishReason)},
    };
    const QJsonObject chunk{
        {u"id"_s, u"chatcmpl-fake"_s},
        {u"object"_s, u"chat.completion.chunk"_s},
        {u"choices"_s, QJsonArray{choice}},
    };
    return QJsonDocument(chunk).toJson(QJsonDocument::Compact);
}

std::optional<QByteArray> RecordedRequest::header(QByteArrayView name) const
{
    for (const auto& [key, value] : headers) {
        // Header names are compared without regard to case, and the first match wins when a name
        // occurs twice.
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return std::nullopt;
}

namespace {

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 402:
        return "Payment Required";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 422:
        return "Unprocessable Entity";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

} // namespace

// One client connection: reads requests one after another and plays their replies.
class FakeConnection : public QObject
{
public:
    FakeConnection(FakeProvider& provider, QTcpSocket* socket)
        : QObject(&provider)
        , m_provider(provider)
        , m_socket(socket)
    {
        // The connection owns its socket, so both go together in the deleteLater() below.
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, [this] {
            m_input += m_socket->readAll();
            readRequest();
        });
        connect(socket, &QTcpSocket::disconnected, this, [this] {
            // Only a disconnect that this side did not start counts as the client's doing, so
            // close() and the drop ending set m_closing first.
            if (!m_closing) {
                ++m_provider.m_closedByClient;
                emit m_provider.clientClosed();
            }
            deleteLater();
        });
    }

    void close()
    {
        m_closing = true;
        m_socket->abort();
    }

private:
    void readRequest()
    {
        // Input that arrives while a reply is playing stays in m_input; end() calls this method
        // again for it.
        if (m_playing)
            return;
        const qsizetype headEnd = m_input.indexOf("\r\n\r\n");
        if (headEnd < 0)
            return;
        const QList<QByteArray> lines = m_input.left(headEnd).split('\n');
        RecordedRequest request;
        // Splitting at the line feed leaves a carriage return on each line, which trimmed()
        // removes. value() gives an empty text if a part of the request line is absent.
        const QList<QByteArray> start = lines.first().trimmed().split(' ');
        request.method = start.value(0);
        request.path = start.value(1);
        qsizetype length = 0;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon < 0)
                continue;
            const QByteArray name = lines[i].left(colon).trimmed();
            const QByteArray value = lines[i].mid(colon + 1).trimmed();
            request.headers.append({name, value});
            if (name.compare("Content-Length", Qt::CaseInsensitive) == 0)
                length = value.toLongLong();
        }
        // The 4 is the blank line's "\r\n\r\n". Nothing has been removed from the buffer yet, so
        // the next readyRead parses the head again with more data behind it.
        if (m_input.size() < headEnd + 4 + length)
            return; // the body is still on its way
        request.body = m_input.mid(headEnd + 4, length);
        // Removes exactly this request, so the start of a following one stays in the buffer.
        m_input.remove(0, headEnd + 4 + length);

        m_provider.m_requests.append(request);
        // The reply is taken before the signal, so a slot that enqueues another one affects later
        // requests and not this one.
        m_reply = m_provider.take(request);
        emit m_provider.requestReceived();
        if (m_reply.silent) {
            // Stays set for good, so this connection never reads another request.
            m_playing = true;
            return;
        }
        m_playing = true;
        m_nextPiece = 0;
        // With this object as context, the timer does not fire once the connection has been
        // deleted.
        QTimer::singleShot(m_reply.headDelay, this, [this] { writeHead(); });
    }

    // A stalled or dropped reply must look unfinished. With a Content-Length the client would take
    // it as complete after the last piece, while a chunked body without its final chunk stays
    // open.
    bool chunked() const { return m_reply.chunked || m_reply.ending != FakeReply::Ending::complete; }

    void writeHead()
    {
        QByteArray head
            = "HTTP/1.1 " + QByteArray::number(m_reply.status) + ' ' + reasonPhrase(m_reply.status) + "\r\n";
        for (const auto& [name, value] : m_reply.headers)
            head += name + ": " + value + "\r\n";
        if (chunked()) {
            head += "Transfer-Encoding: chunked\r\n";
        } else {
            qsizetype length = 0;
            for (const FakeReply::Piece& piece : m_reply.body)
                length += piece.bytes.size();
            head += "Content-Length: " + QByteArray::number(length) + "\r\n";
        }
        m_socket->write(head + "\r\n");
        writeNextPiece();
    }

    void writeNextPiece()
    {
        // Also true straight away for a reply without pieces.
        if (m_nextPiece == m_reply.body.size()) {
            end();
            return;
        }
        const FakeReply::Piece& piece = m_reply.body[m_nextPiece];
        QTimer::singleShot(piece.delay, this, [this] {
            const QByteArray& bytes = m_reply.body[m_nextPiece++].bytes;
            // A chunk starts with its size in hexadecimal, so 26 bytes go out under "1a". An empty
            // piece is not written, because a chunk of size zero would end the body; it acts as a
            // pure delay.
            if (!bytes.isEmpty())
                m_socket->write(
                    chunked() ? QByteArray::number(bytes.size(), 16) + "\r\n" + bytes + "\r\n" : bytes);
            writeNextPiece();
        });
    }

    void end()
    {
        switch (m_reply.ending) {
        case FakeReply::Ending::complete:
            if (chunked())
                m_socket->write("0\r\n\r\n");
            // Cleared before readRequest(), which would otherwise return at once.
            m_playing = false;
            readRequest(); // a further request may wait on this connection
            break;
        case FakeReply::Ending::stall:
            // Leaves the socket open and m_playing set, so the client waits for an end that does
            // not come.
            break;
        case FakeReply::Ending::drop:
            m_closing = true;
            m_socket->disconnectFromHost(); // after what was written has gone out
            break;
        }
    }

    FakeProvider& m_provider;
    QTcpSocket* m_socket;
    QByteArray m_input;
    FakeReply m_reply;
    bool m_playing = false;
    qsizetype m_nextPiece = 0;
    bool m_closing = false;
};

FakeProvider::FakeProvider(QObject* parent)
    : QObject(parent)
{
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        // One signal may stand for several waiting sockets, so the queue is emptied.
        while (QTcpSocket* socket = m_server.nextPendingConnection())
            m_connections.append(new FakeConnection(*this, socket));
    });
    // Port 0 lets the system pick a free one, which url() then reads back, so several providers
    // can run side by side.
    if (!m_server.listen(QHostAddress::LocalHost, 0))
        qFatal("the fake provider could not listen: %s", qPrintable(m_server.errorString()));
}

FakeProvider::~FakeProvider()
{
    m_server.close();
    for (const QPointer<FakeConnection>& connection : std::as_const(m_connections)) {
        // Connections delete themselves when their socket disconnects, and the QPointer is null
        // for those.
        if (connection)
            connection->close();
    }
}

QUrl FakeProvider::url(const QString& path) const
{
    return QUrl(u"http://127.0.0.1:%1/%2"_s.arg(m_server.serverPort()).arg(path));
}

void FakeProvider::enqueue(FakeReply reply)
{
    m_replies.push_back(std::move(reply));
}

void FakeProvider::enqueue(const QByteArray& path, FakeReply reply)
{
    // The key is compared with the path from the request line, so it needs its leading slash,
    // unlike the argument of url().
    m_pathReplies[path].push_back(std::move(reply));
}

// Replies queued for the path come first, without regard to the query: "/chat?a=1" looks under
// "/chat". Once that queue is empty, or if there is none, the general queue is used.
FakeReply FakeProvider::take(const RecordedRequest& request)
{
    std::deque<FakeReply>* queue = &m_replies;
    // Qt 6's left() gives nothing for a negative length.
    const qsizetype query = request.path.indexOf('?');
    const QByteArray path = query < 0 ? request.path : request.path.left(query);
    if (auto own = m_pathReplies.find(path); own != m_pathReplies.end() && !own->empty())
        queue = &*own;
    // An unscripted request gets an error at once, so the test fails visibly and does not hang.
    if (queue->empty())
        return FakeReply::text("no scripted reply", 500);
    FakeReply reply = std::move(queue->front());
    queue->pop_front();
    return reply;
}
