// The connection test and OpenRouter's credit query.

#include "connections/local_only_session.h"
#include "connections/mivo_pool.h"

#include "connections/answer_reply.h"
#include "model/errors.h"
#include "model/text.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QStringList>

#include <cmath>

using namespace Qt::StringLiterals;

namespace {

QJsonObject checkPayload(const QString& model)
{
    return QJsonObject{
        {u"model"_s, model},
        {u"stream"_s, false},
        {u"max_tokens"_s, 1024},
        {u"messages"_s,
            QJsonArray{QJsonObject{
                {u"role"_s, u"user"_s},
                {u"content"_s, u"Connection check. Reply only with OK."_s},
            }}},
    };
}

// The reply's first choice's text, trimmed; "" when the reply has none. Throws for a
// body that is not JSON.
QString replyText(const QByteArray& body)
{
    try {
        return Text::trimmed(AnswerReply::read(body).content);
    } catch (const KarvoError&) {
        return QString(); // JSON, but no text where the reply keeps it
    }
}

// A number as the platform writes it by default: whole values without a fraction,
// others with as few decimals as read back the same.
QString numberText(double value)
{
    constexpr double exactIntegers = 9007199254740992.0; // 2^53
    if (std::trunc(value) == value && std::abs(value) < exactIntegers)
        return QString::number(qint64(value));
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

// "Daily credit usage: $0.5 · Key credit cap remaining: $10" from an OpenRouter key
// reply; "" when it reports neither.
QString creditLine(const QByteArray& body)
{
    const QJsonDocument document = QJsonDocument::fromJson(body);
    const QJsonValue data = document.object()[u"data"_s];
    if (!data.isObject())
        return {};
    QStringList entries;
    const QJsonValue usage = data[u"usage_daily"_s];
    if (usage.isDouble())
        entries.append(u"Daily credit usage: $"_s + numberText(usage.toDouble()));
    const QJsonValue remaining = data[u"limit_remaining"_s];
    if (remaining.isDouble())
        entries.append(u"Key credit cap remaining: $"_s + numberText(remaining.toDouble()));
    return entries.join(u" · "_s);
}

} // namespace

QCoro::Task<void> MivoPool::test(QUuid id)
{
    if (m_testing->contains(id))
        co_return;
    const APIAccount* found = account(id);
    if (!found)
        co_return;
    const APIAccount tested = *found;
    m_testing.modify([&](QSet<QUuid>& set) { set.insert(id); });
    const QDateTime started = m_clock.now();
    const QPointer<MivoPool> self(this);

    std::exception_ptr failure;
    try {
        HttpRequest checkRequest = request(tested, u"chat/completions"_s, checkPayload(tested.model));
        HttpResponse response = co_await m_session.send(std::move(checkRequest));
        const std::optional<QByteArray> body = co_await response.readAll(maximumBodyBytes);
        if (!self)
            co_return;
        // A reply larger than any real check reply counts as a broken one.
        if (!body)
            throw KarvoError(u"No provider response."_s);
        record(response.head, id, started);
        if (replyText(*body).isEmpty())
            throw KarvoError(u"No provider response."_s);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;

    if (failure) {
        failed(id, failure);
    } else {
        complete(id);
        co_await refreshOpenRouterQuota(tested);
        if (!self)
            co_return;
    }
    m_testing.modify([&](QSet<QUuid>& set) { set.remove(id); });
}

// Fails silently in every case: the quota line is a courtesy.
QCoro::Task<void> MivoPool::refreshOpenRouterQuota(APIAccount account)
{
    if (account.provider != APIProvider::openrouter)
        co_return;
    const QPointer<MivoPool> self(this);
    std::optional<QByteArray> body;
    try {
        HttpRequest keyRequest = request(account, u"key"_s);
        HttpResponse response = co_await m_session.send(std::move(keyRequest));
        if (response.head.status < 200 || response.head.status > 299)
            co_return;
        body = co_await response.readAll(maximumBodyBytes);
    } catch (...) {
        co_return;
    }
    if (!self || !body)
        co_return;
    const QString credit = creditLine(*body);
    if (credit.isEmpty())
        co_return;
    APIHealth health = healthOf(account.id);
    health.quota = credit + u" · Free request allowance not reported"_s;
    storeHealth(account.id, health);
}
