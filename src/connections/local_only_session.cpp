#include "connections/local_only_session.h"

#include "connections/network_error.h"
#include "connections/wakeup.h"
#include "model/errors.h"

#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QPointer>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace {

// Takes no cookie and gives none.
class KeepNothingJar final : public QNetworkCookieJar
{
public:
    using QNetworkCookieJar::QNetworkCookieJar;

    QList<QNetworkCookie> cookiesForUrl(const QUrl&) const override { return {}; }
    bool setCookiesFromUrl(const QList<QNetworkCookie>&, const QUrl&) override { return false; }
    bool insertCookie(const QNetworkCookie&) override { return false; }
    bool updateCookie(const QNetworkCookie&) override { return false; }
};

// Which of the session's own stops ended a reply.
enum class Stop {
    none,
    wholeLimit,
    cancelled, // the caller's token
    dropped,   // the response was let go before its body ended
};

// Rides on every reply of the session: the whole-transfer limit, and the record of
// which stop of ours ended the reply.
class ReplyGuard final : public QObject
{
    Q_OBJECT

public:
    ReplyGuard(QNetworkReply* reply, std::chrono::milliseconds whole)
        : QObject(reply)
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setSingleShot(true);
        connect(&m_timer, &QTimer::timeout, this, [reply] { stop(reply, Stop::wholeLimit); });
        connect(reply, &QNetworkReply::finished, &m_timer, &QTimer::stop);
        m_timer.start(whole);
    }

    static ReplyGuard* of(const QNetworkReply* reply)
    {
        return reply->findChild<ReplyGuard*>(QString(), Qt::FindDirectChildrenOnly);
    }

    // Ends a reply that is still running and notes why; Qt's abort() alone would look
    // like its own idle time-out.
    static void stop(QNetworkReply* reply, Stop reason)
    {
        if (reply->isFinished())
            return;
        if (ReplyGuard* guard = of(reply))
            guard->reason = reason;
        reply->abort();
    }

    Stop reason = Stop::none;

private:
    QTimer m_timer;
};

std::exception_ptr timedOut()
{
    return std::make_exception_ptr(NetworkError(NetworkError::Code::timedOut, u"The request timed out."_s));
}

// The errors Qt sets for an HTTP status of 400 and above, once the body has arrived.
bool isStatusError(QNetworkReply::NetworkError error)
{
    return (error >= QNetworkReply::ContentAccessDenied && error <= QNetworkReply::UnknownContentError)
        || (error >= QNetworkReply::InternalServerError && error <= QNetworkReply::UnknownServerError)
        || error == QNetworkReply::ProtocolInvalidOperationError
        || error == QNetworkReply::ProxyAuthenticationRequiredError;
}

NetworkError::Code codeOf(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
        return NetworkError::Code::cannotConnectToHost;
    case QNetworkReply::HostNotFoundError:
        return NetworkError::Code::cannotFindHost;
    case QNetworkReply::TimeoutError:
        return NetworkError::Code::timedOut;
    case QNetworkReply::RemoteHostClosedError:
        return NetworkError::Code::connectionLost;
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
        return NetworkError::Code::notConnectedToInternet;
    default:
        return NetworkError::Code::other;
    }
}

// What the reply holds; nothing once it was aborted (reading a closed reply warns).
QByteArray takeBytes(QNetworkReply* reply)
{
    return reply->isOpen() ? reply->readAll() : QByteArray();
}

bool hasStatus(const QNetworkReply* reply)
{
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
}

// How a finished reply's transfer went: null when the whole response arrived (also
// with a failing HTTP status), else the failure to throw.
std::exception_ptr transferFailure(const QNetworkReply* reply)
{
    const QNetworkReply::NetworkError error = reply->error();
    if (error == QNetworkReply::NoError)
        return nullptr;
    if (error == QNetworkReply::OperationCanceledError) {
        const ReplyGuard* guard = ReplyGuard::of(reply);
        const Stop reason = guard ? guard->reason : Stop::none;
        if (reason == Stop::cancelled || reason == Stop::dropped)
            return std::make_exception_ptr(CancellationError());
        // The whole limit, or Qt's idle limit, which ends a reply as abort() does.
        return timedOut();
    }
    if (hasStatus(reply) && reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() >= 400
        && isStatusError(error))
        return nullptr;
    return std::make_exception_ptr(NetworkError(codeOf(error), reply->errorString()));
}

} // namespace

// One transfer of the session, owned by the response that reads it.
class HttpExchange
{
public:
    HttpExchange(QNetworkReply* reply, CancellationToken token)
        : reply(reply)
        , token(std::move(token))
    {
        // The reply may be going with its session: its destruction wakes the waiting
        // reader, whose failure can cancel this token while the reply is half destroyed.
        this->token.onCancel(reply, [watched = QPointer<QNetworkReply>(reply)] {
            if (watched)
                ReplyGuard::stop(watched, Stop::cancelled);
        });
    }

    ~HttpExchange()
    {
        if (!reply)
            return; // went with its session
        ReplyGuard::stop(reply, Stop::dropped);
        // Never deleted from inside one of its own signals.
        reply->deleteLater();
    }

    // The reply, or CancellationError when its session has been destroyed (which
    // deletes its replies).
    QNetworkReply* live() const
    {
        if (!reply)
            throw CancellationError();
        return reply;
    }

    // Waits for the reply to change: head, data or end. Throws CancellationError once
    // the token is cancelled (which has ended the reply by then).
    QCoro::Task<void> changed()
    {
        auto wakeup = std::make_shared<Wakeup>();
        QObject link;
        const auto wake = [wakeup] { wakeup->wake(); };
        QNetworkReply* const watched = live();
        QObject::connect(watched, &QNetworkReply::metaDataChanged, &link, wake);
        QObject::connect(watched, &QNetworkReply::readyRead, &link, wake);
        QObject::connect(watched, &QNetworkReply::finished, &link, wake);
        QObject::connect(watched, &QObject::destroyed, &link, wake);
        co_await wakeup->wait();
        token.throwIfCancelled();
        live();
    }

    const QPointer<QNetworkReply> reply;
    const CancellationToken token;
};

HttpResponse::HttpResponse(std::unique_ptr<HttpExchange> exchange, HttpHead head)
    : head(std::move(head))
    , m_exchange(std::move(exchange))
{
}

HttpResponse::HttpResponse(HttpResponse&&) noexcept = default;
HttpResponse& HttpResponse::operator=(HttpResponse&&) noexcept = default;
HttpResponse::~HttpResponse() = default;

QCoro::Task<std::optional<QByteArray>> HttpResponse::readAll(qint64 limit)
{
    QByteArray body;
    for (;;) {
        body += takeBytes(m_exchange->live());
        if (body.size() > limit) {
            ReplyGuard::stop(m_exchange->reply, Stop::dropped);
            co_return std::nullopt;
        }
        if (m_exchange->reply->isFinished())
            break;
        co_await m_exchange->changed();
    }
    if (const std::exception_ptr failure = transferFailure(m_exchange->reply))
        std::rethrow_exception(failure);
    co_return body;
}

std::shared_ptr<ByteChannel> HttpResponse::stream()
{
    QNetworkReply* const reply = m_exchange->live();
    auto channel = std::make_shared<ByteChannel>();
    const auto forward = [reply, channel] { channel->push(takeBytes(reply)); };
    const auto end = [reply, channel] {
        channel->push(takeBytes(reply));
        if (const std::exception_ptr failure = transferFailure(reply))
            channel->fail(failure);
        else
            channel->close();
    };
    if (reply->isFinished()) {
        end();
        return channel;
    }
    forward();
    QObject::connect(reply, &QNetworkReply::readyRead, reply, forward);
    QObject::connect(reply, &QNetworkReply::finished, reply, end);
    // A reply deleted with its session never finishes.
    QObject::connect(reply, &QObject::destroyed,
        [channel] { channel->fail(std::make_exception_ptr(CancellationError())); });
    return channel;
}

std::unique_ptr<LocalOnlySession> LocalOnlySession::make(SessionLimits limits)
{
    return std::unique_ptr<LocalOnlySession>(new LocalOnlySession(limits));
}

LocalOnlySession::LocalOnlySession(SessionLimits limits)
    : m_limits(limits)
{
    setCookieJar(new KeepNothingJar(this));
    setCache(nullptr);
    setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    setTransferTimeout(int(m_limits.idle.count()));
}

QNetworkReply* LocalOnlySession::createRequest(
    Operation op, const QNetworkRequest& original, QIODevice* outgoingData)
{
    // The session's rules win over whatever a request asks for.
    QNetworkRequest request(original);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setTransferTimeout(int(m_limits.idle.count()));
    QNetworkReply* reply = QNetworkAccessManager::createRequest(op, request, outgoingData);
    new ReplyGuard(reply, m_limits.whole);
    return reply;
}

QCoro::Task<HttpResponse> LocalOnlySession::send(HttpRequest request, CancellationToken token)
{
    token.throwIfCancelled();
    QNetworkRequest outgoing(request.url);
    for (const auto& [name, value] : request.headers)
        outgoing.setRawHeader(name, value);
    QNetworkReply* reply = nullptr;
    if (request.method == "GET"_ba && request.body.isEmpty())
        reply = get(outgoing);
    else if (request.method == "POST"_ba)
        reply = post(outgoing, request.body);
    else
        reply = sendCustomRequest(outgoing, request.method, request.body);

    auto exchange = std::make_unique<HttpExchange>(reply, token);
    while (!hasStatus(reply) && !reply->isFinished())
        co_await exchange->changed();
    if (!hasStatus(reply)) {
        if (const std::exception_ptr failure = transferFailure(reply))
            std::rethrow_exception(failure);
        throw KarvoError(u"No provider response."_s);
    }
    HttpHead head{
        .status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
        .headers = reply->rawHeaderPairs(),
    };
    co_return HttpResponse(std::move(exchange), std::move(head));
}

#include "local_only_session.moc"
