// The remembered connections, the preference "mivo.connections": a JSON array of
// connections without keys, read whole or not at all, first five kept.
// fuzz-options: -max_len=4096 -dict=json.dict

#include "fuzz/support/fuzzing.h"

#include "connections/connection_records.h"
#include "model/json_support.h"
#include "model/uuid_text.h"

using namespace Qt::StringLiterals;

namespace {

QList<APIAccount> decodeList(const QByteArray& bytes)
{
    QList<APIAccount> accounts;
    for (const QJsonValue& value : Json::parseArray(bytes)) {
        const APIAccount account = APIAccount::fromJson(Json::asObject(value, "connection"_L1));
        if (accounts.size() < 5)
            accounts.append(account);
    }
    return accounts;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto accounts = Fuzz::unlessRefused([&] { return decodeList(Fuzz::bytes(data, size)); });
    if (!accounts)
        return 0;
    FUZZ_CHECK(accounts->size() <= 5);
    for (const APIAccount& account : *accounts) {
        FUZZ_CHECK(fromRawValue<APIProvider>(rawValue(account.provider)) == account.provider);
        const QJsonObject written = account.toJson();
        FUZZ_CHECK(written.value("id"_L1).toString() == uuidText(account.id));
        FUZZ_CHECK(written.value("id"_L1).toString() == written.value("id"_L1).toString().toUpper());
        FUZZ_CHECK(!written.contains("key"_L1));
        const std::optional<APIAccount> again = Fuzz::reread(account);
        FUZZ_CHECK(again && *again == account);
    }
    return 0;
}
