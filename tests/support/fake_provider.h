#pragma once

#include "connections/http_messages.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpServer>
#include <QUrl>

#include <chrono>
#include <deque>
#include <optional>

// One scripted reply of the fake provider: a head, then body pieces (each written
// after its own delay), then an ending. Built with the helpers and then refined:
//
//     provider.enqueue(FakeReply::events({chatChunk(u"Hel"_s), chatChunk(u"lo"_s), "[DONE]"}, 50ms));
//     provider.enqueue(FakeReply::json(object, 429).withHeader("Retry-After", "20"));
//     provider.enqueue(FakeReply::events({chatChunk(u"Hi"_s)}).thenStall());
struct FakeReply
{
    struct Piece
    {
        QByteArray bytes;
        std::chrono::milliseconds delay{0}; // after the previous piece (or the head)
    };

    enum class Ending {
        complete, // the body ends properly; the connection stays open for the next request
        stall,    // nothing more is written, the connection stays open
        drop,     // the connection is closed mid-body
    };

    int status = 200;
    HttpHeaders headers;
    QList<Piece> body;
    // Transfer-Encoding chunked, one chunk per piece; otherwise Content-Length.
    // Always chunked when the reply stalls or drops.
    bool chunked = false;
    Ending ending = Ending::complete;
    std::chrono::milliseconds headDelay{0};
    bool silent = false; // the request is never answered, not even with a head

    // A whole JSON body with "Content-Type" "application/json".
    static FakeReply json(const QJsonObject& body, int status = 200);
    // A whole body of any type.
    static FakeReply text(
        const QByteArray& body, int status = 200, const QByteArray& contentType = "text/plain");
    // An event stream, "text/event-stream", chunked: one piece "data: <payload>\n\n"
    // per payload, each `gap` after the previous one.
    static FakeReply events(const QList<QByteArray>& payloads, std::chrono::milliseconds gap = {});
    // An event stream body given as it is, cut into the given pieces.
    static FakeReply stream(const QList<QByteArray>& pieces, std::chrono::milliseconds gap = {});
    static FakeReply redirect(const QByteArray& location, int status = 302);
    static FakeReply silence();

    FakeReply& withHeader(const QByteArray& name, const QByteArray& value);
    FakeReply& withCookie(const QByteArray& setCookie);
    FakeReply& withHeadDelay(std::chrono::milliseconds delay);
    FakeReply& then(const QByteArray& bytes, std::chrono::milliseconds delay = {});
    FakeReply& thenStall();
    FakeReply& thenDrop();
};

// The payload of one chat-completions stream chunk carrying text, with a finish reason
// when one is given.
QByteArray chatChunk(const QString& text, const QString& finishReason = {});

// A request as the fake provider received it.
struct RecordedRequest
{
    QByteArray method;
    QByteArray path; // with the query, as sent
    HttpHeaders headers;
    QByteArray body;

    std::optional<QByteArray> header(QByteArrayView name) const;
};

class FakeConnection;

// An HTTP/1.1 server on 127.0.0.1 (a free port) that answers each request with the next
// scripted reply and records every request. Requests for a path with replies of its
// own (enqueue(path, ...)) take those first; the others take the general queue. A
// request without a reply gets a 500 "no scripted reply".
class FakeProvider : public QObject
{
    Q_OBJECT

public:
    explicit FakeProvider(QObject* parent = nullptr);
    ~FakeProvider() override;

    // "http://127.0.0.1:<port>/" followed by the path.
    QUrl url(const QString& path = {}) const;

    void enqueue(FakeReply reply);
    void enqueue(const QByteArray& path, FakeReply reply);

    const QList<RecordedRequest>& requests() const { return m_requests; }
    // Connections that the client closed (an aborted reply closes its connection).
    int closedByClient() const { return m_closedByClient; }

signals:
    void requestReceived();
    void clientClosed();

private:
    friend class FakeConnection;
    FakeReply take(const RecordedRequest& request);

    QTcpServer m_server;
    std::deque<FakeReply> m_replies;
    QHash<QByteArray, std::deque<FakeReply>> m_pathReplies;
    QList<RecordedRequest> m_requests;
    QList<QPointer<FakeConnection>> m_connections;
    int m_closedByClient = 0;
};
