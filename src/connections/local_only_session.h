#pragma once

#include "connections/byte_channel.h"
#include "connections/cancellation_token.h"
#include "connections/http_messages.h"

#include <QNetworkAccessManager>

#include <chrono>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

class HttpExchange;

// A response whose head has arrived; its body is read with one of the two calls below
// (once). The transfer stays linked to the token given to send(): cancelling it
// aborts the transfer at once, whatever is reading. Dropping the response stops a
// transfer still running.
class HttpResponse
{
public:
    HttpResponse(HttpResponse&&) noexcept;
    HttpResponse& operator=(HttpResponse&&) noexcept;
    ~HttpResponse();

    HttpHead head;

    // The whole body; absent when it grows past `limit` bytes (the transfer is stopped
    // then). Throws NetworkError or CancellationError.
    QCoro::Task<std::optional<QByteArray>> readAll(qint64 limit);

    // The body from here on, as it arrives, for a reader on another thread; the channel
    // ends with the transfer, failing with its NetworkError or CancellationError.
    std::shared_ptr<ByteChannel> stream();

private:
    friend class LocalOnlySession;
    explicit HttpResponse(std::unique_ptr<HttpExchange> exchange, HttpHead head);

    std::unique_ptr<HttpExchange> m_exchange;
};

// The time limits of every transfer of a session.
struct SessionLimits
{
    std::chrono::milliseconds idle{12'000};  // longest wait for more data of a request
    std::chrono::milliseconds whole{45'000}; // longest whole transfer
};

// The one HTTP session every provider request goes through. It keeps nothing: no
// cookies (its jar takes none and gives none), no cache, no stored credentials. It
// never follows a redirect: a 3xx is the final response, and no redirected request is
// sent. Every transfer is bounded by the session's limits, whatever the request asks.
//
// Time-outs and cancellations both end a Qt reply with OperationCanceledError; the
// session records which of its own stops ended a reply, so that callers get
// NetworkError(timedOut) for the idle and whole limits and CancellationError only for
// a cancelled token, as the pool treats them differently.
//
// Lives on the main thread, like every caller of it.
class LocalOnlySession : public QNetworkAccessManager
{
    Q_OBJECT

public:
    // A new, independent session.
    static std::unique_ptr<LocalOnlySession> make(SessionLimits limits = {});

    const SessionLimits& limits() const { return m_limits; }

    // Sends the request and waits for the response head. Throws NetworkError,
    // CancellationError, or KarvoError "No provider response." for a reply that is
    // not HTTP. A failing HTTP status is not an error here: it is in the head.
    QCoro::Task<HttpResponse> send(HttpRequest request, CancellationToken token = {});

protected:
    QNetworkReply* createRequest(
        Operation op, const QNetworkRequest& request, QIODevice* outgoingData) override;

private:
    explicit LocalOnlySession(SessionLimits limits);

    SessionLimits m_limits;
};
