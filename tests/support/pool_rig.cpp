/*
 * Builds pools on the rig's fakes and exposes the stored account list as bytes.
 */
#include "support/pool_rig.h"

#include "model/json_support.h"

#include <QJsonArray>

using namespace Qt::StringLiterals;

std::unique_ptr<MivoPool> PoolRig::make(bool persist)
{
    // The lambda holds a pointer to the rig, which must therefore outlive the pool and not move.
    return std::make_unique<MivoPool>(persist, *session, preferences, keys.store(), clock,
        [this](APIProvider p) { return provider.url(rawValue(p) + u"/"_s).toString(); });
}

QByteArray PoolRig::storedList(const QList<APIAccount>& accounts)
{
    QJsonArray list;
    for (const APIAccount& account : accounts)
        list.append(account.toJson());
    return Json::compact(list);
}

std::optional<QByteArray> PoolRig::stored() const
{
    // Read from the map directly, so that looking does not raise the reads counter.
    const QVariant value = preferences.values.value(u"mivo.connections"_s);
    return value.isValid() ? std::optional(value.toByteArray()) : std::nullopt;
}

APIAccount SessionPool::connect(APIProvider provider, const QString& model)
{
    pool->add(provider, u"k"_s, model, false);
    // Relies on add() appending the new account.
    return pool->accounts()->last();
}
