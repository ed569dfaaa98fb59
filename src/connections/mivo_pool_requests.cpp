// Building provider requests and folding their outcomes into each connection's health.

#include "connections/mivo_pool.h"

#include "connections/provider_failure.h"
#include "model/errors.h"
#include "model/json_support.h"
#include "model/text.h"

#include <QStringList>

#include <array>

using namespace Qt::StringLiterals;

namespace {

// The quota text a fresh APIHealth carries, reused when a response names none of the headers
// below.
const QString defaultQuota = APIHealth().quota;

// The rate-limit headers of the quota line, in the order they are shown.
constexpr std::array<QLatin1StringView, 6> remainingHeaders{
    "x-ratelimit-remaining-requests"_L1,
    "x-ratelimit-remaining-tokens"_L1,
    "x-ratelimit-remaining-requests-day"_L1,
    "x-ratelimit-remaining-requests-minute"_L1,
    "x-ratelimit-remaining-tokens-day"_L1,
    "x-ratelimit-remaining-tokens-minute"_L1,
};
// These entries keep "reset-" in their label, so a reset time can't be mistaken for a remaining
// count.
constexpr std::array<QLatin1StringView, 4> resetHeaders{
    "x-ratelimit-reset-requests"_L1,
    "x-ratelimit-reset-tokens"_L1,
    "x-ratelimit-reset-requests-day"_L1,
    "x-ratelimit-reset-tokens-minute"_L1,
};
// Limit for each header value, not for the whole line, since the provider decides how long a value
// is.
constexpr qsizetype quotaValueCharacters = 80;

// Remaining requests of 12 and a request reset of 1s give "requests: 12 · reset-requests: 1s".
QString quotaLine(const HttpHead& response)
{
    QStringList entries;
    // Only the prefix's length is used, so the header must really start with it. Absent headers
    // add no entry.
    const auto collect = [&](QLatin1StringView header, QLatin1StringView prefix) {
        const std::optional<QString> value = response.header(QByteArrayView(header.data(), header.size()));
        if (value)
            entries.append(
                header.sliced(prefix.size()) + ": "_L1 + Text::characterPrefix(*value, quotaValueCharacters));
    };
    for (QLatin1StringView header : remainingHeaders)
        collect(header, "x-ratelimit-remaining-"_L1);
    for (QLatin1StringView header : resetHeaders)
        collect(header, "x-ratelimit-"_L1);
    return entries.isEmpty() ? defaultQuota : entries.join(u" · "_s);
}

} // namespace

// Throws before anything is built if the key, model or path is refused; test() turns that into an
// "Interrupted" health through failed().
HttpRequest MivoPool::request(
    const APIAccount& account, const QString& path, const std::optional<QJsonObject>& payload) const
{
    static const QStringList allowedPaths{u"chat/completions"_s, u"models"_s, u"key"_s};
    const auto key = m_secrets.constFind(account.id);
    // The missing-key check must come first: `key` is dereferenced further down.
    if (key == m_secrets.cend() || !permits(account.provider, account.model) || !allowedPaths.contains(path))
        throw KarvoError(u"This connection needs a valid API key and model."_s);

    // No separator is inserted and the allowed paths have no leading slash, so the base must end
    // with one.
    HttpRequest request{.url = QUrl(baseOf(account.provider) + path)};
    request.headers.append({"Authorization"_ba, "Bearer "_ba + key->toUtf8()});
    if (payload) {
        request.method = "POST"_ba;
        request.headers.append({"Content-Type"_ba, "application/json"_ba});
        request.headers.append({"Accept"_ba, "text/event-stream, application/json"_ba});
        request.body = Json::compact(*payload);
    }
    return request;
}

// Must run before complete() or failed() for the same attempt: it counts the request and leaves
// the state that failed() inspects.
void MivoPool::record(const HttpHead& response, const QUuid& id, const QDateTime& started)
{
    const QDateTime now = m_clock.now();
    APIHealth health = healthOf(id);
    health.checked = now;
    // Milliseconds to seconds: 1500 becomes 1.5. In test() the span includes reading the body,
    // because record() is called after it.
    health.latency = double(started.msecsTo(now)) / 1000.0;
    health.requestCount += 1;
    health.quota = quotaLine(response);

    if (response.status >= 200 && response.status <= 299) {
        // failed() compares against this exact text to recognise a successful head, so change both
        // together.
        health.state = u"Responding"_s;
        health.detail = u"Response received; waiting for completion."_s;
        health.blocked = false;
        health.retryAt.reset();
        storeHealth(id, health);
        return;
    }

    const ProviderFailure failure(
        response.status, ProviderFailure::retryDate(response.header("Retry-After"), now));
    health.detail = failure.errorDescription();
    // The blocking cases set no retry time, and the cooling-down cases leave `blocked` as it was;
    // a successful head or complete() clears both.
    switch (response.status) {
    case 400:
    case 404:
    case 422:
        health.state = u"Check model / request"_s;
        health.blocked = true;
        break;
    case 401:
    case 403:
        health.state = u"Key / access rejected"_s;
        health.blocked = true;
        break;
    case 402:
        health.state = u"Credits exhausted"_s;
        health.blocked = true;
        break;
    case 429:
        health.state = u"Quota / rate limited"_s;
        // Without a usable Retry-After, a 429 at 12:00:00 allows a retry from 12:01:00.
        health.retryAt = failure.retryAt.value_or(now.addSecs(60));
        break;
    default:
        health.state = u"Unavailable"_s;
        health.retryAt = failure.retryAt.value_or(now.addSecs(30));
        break;
    }
    // Stored before the throw, so that failed(), given this same failure, finds a state other than
    // "Responding" and leaves it alone.
    storeHealth(id, health);
    throw failure;
}

// Latency, quota and request count stay as record() wrote them.
void MivoPool::complete(const QUuid& id)
{
    APIHealth health = healthOf(id);
    health.state = u"Healthy"_s;
    health.detail = u"Last answer completed successfully."_s;
    health.checked = m_clock.now();
    health.blocked = false;
    health.retryAt.reset();
    storeHealth(id, health);
}

void MivoPool::failed(const QUuid& id, const std::exception_ptr& error)
{
    if (!error)
        return;
    const QDateTime now = m_clock.now();
    try {
        std::rethrow_exception(error);
    } catch (const CancellationError&) {
        // Without this handler the catch-all below would put a cancelled connection on a 30 s
        // pause.
        return;
    } catch (const ProviderFailure& failure) {
        // Only a failure that came after a successful head, such as a rate limit inside
        // the stream; one that record() saw keeps what record() wrote.
        const auto found = m_health->constFind(id);
        if (found == m_health->cend() || found->state != "Responding"_L1)
            return;
        APIHealth health = *found;
        health.state = u"Quota / rate limited"_s;
        health.detail = failure.errorDescription();
        health.checked = now;
        health.retryAt = failure.retryAt.value_or(now.addSecs(60));
        storeHealth(id, health);
    } catch (...) {
        // Applies whatever the state was: an empty reply in test() arrives here after record()
        // wrote "Responding" and replaces it.
        APIHealth health = healthOf(id);
        health.state = u"Interrupted"_s;
        health.detail = u"Connection or response interrupted; backup will be tried."_s;
        health.checked = now;
        health.retryAt = now.addSecs(30);
        storeHealth(id, health);
    }
}
