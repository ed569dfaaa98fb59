/*
 * Fixes the provider catalogue, the rules for model names, and the JSON form of an account. Free
 * functions keyed by APIProvider are compared with a table, while accounts are written, compared
 * byte for byte and read back. Records with a missing field or a foreign value must be refused
 * with DecodingError, not repaired or filled with defaults.
 */
#include "connections/api_provider.h"
#include "connections/connection_records.h"
#include "model/json_support.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

TEST(APIProvider, CatalogueInPickerOrder)
{
    struct Row
    {
        APIProvider provider;
        QString raw, name, base, model, dashboard;
    };
    // Compared with kAPIProviders position by position, so a new provider needs its row at the
    // same place, and a reordering has to be made in both.
    const Row rows[] = {
        {APIProvider::groq, u"groq"_s, u"Groq"_s, u"https://api.groq.com/openai/v1/"_s,
            u"openai/gpt-oss-120b"_s, u"https://console.groq.com/keys"_s},
        {APIProvider::gemini, u"gemini"_s, u"Google Gemini"_s,
            u"https://generativelanguage.googleapis.com/v1beta/openai/"_s, u"gemini-3.1-flash-lite"_s,
            u"https://aistudio.google.com/api-keys"_s},
        {APIProvider::openrouter, u"openrouter"_s, u"OpenRouter"_s, u"https://openrouter.ai/api/v1/"_s,
            u"openrouter/free"_s, u"https://openrouter.ai/settings/keys"_s},
        {APIProvider::mistral, u"mistral"_s, u"Mistral"_s, u"https://api.mistral.ai/v1/"_s,
            u"mistral-small-latest"_s, u"https://console.mistral.ai/api-keys/"_s},
    };
    // Fatal on purpose: the loop indexes rows by the size of the catalogue and would run past the
    // table if that were longer.
    ASSERT_EQ(std::size(rows), kAPIProviders.size());
    for (std::size_t i = 0; i < kAPIProviders.size(); ++i) {
        const Row& row = rows[i];
        EXPECT_EQ(kAPIProviders[i], row.provider);
        EXPECT_EQ(rawValue(row.provider), row.raw);
        // The lookup has to lead back to the provider whose raw value was just checked, so the two
        // directions cannot drift apart.
        EXPECT_EQ(fromRawValue<APIProvider>(row.raw), row.provider);
        EXPECT_EQ(name(row.provider), row.name);
        EXPECT_EQ(base(row.provider), row.base);
        EXPECT_EQ(suggestedModel(row.provider), row.model);
        EXPECT_EQ(dashboard(row.provider), row.dashboard);
        // The suggested model is one the provider accepts.
        EXPECT_TRUE(permits(row.provider, row.model)) << row.raw.toStdString();
    }
    EXPECT_EQ(note(APIProvider::openrouter),
        u"Only openrouter/free and :free models are allowed here. Free routes can be busy."_s);
    // Raw values match exactly, without trimming or case folding, and an unknown one gives an
    // empty optional instead of a fallback provider.
    for (const QString& other : {u"Groq"_s, u"GROQ"_s, u""_s, u" groq"_s})
        EXPECT_FALSE(fromRawValue<APIProvider>(other).has_value()) << other.toStdString();
}

TEST(APIProvider, ModelRules)
{
    struct Case
    {
        QString model;
        bool open;       // groq, gemini, mistral
        bool openrouter; // free routes only
    };
    // A model of nothing but white space is refused everywhere. The three open providers take any
    // other name in this table, while OpenRouter wants openrouter/free or a name that ends in
    // :free in lower case. So llama-3 and x/y:FREE pass with the first three only.
    const Case cases[] = {
        {u"   "_s, false, false}, {u"\n\t"_s, false, false}, {u"llama-3"_s, true, false},
        {u"openrouter/free"_s, true, true}, {u"x/y:free"_s, true, true}, {u"x/y:FREE"_s, true, false},
        {u"x/y:free "_s, true, false}, // the route test does not trim
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model.toStdString());
        EXPECT_EQ(permits(APIProvider::groq, c.model), c.open);
        EXPECT_EQ(permits(APIProvider::gemini, c.model), c.open);
        EXPECT_EQ(permits(APIProvider::mistral, c.model), c.open);
        EXPECT_EQ(permits(APIProvider::openrouter, c.model), c.openrouter);
    }
}

TEST(APIAccount, RoundTripsWithUpperCaseID)
{
    // The id is given in lower case to show that writing changes it to upper case, without braces.
    const APIAccount account{.id = QUuid::fromString(u"e621e1f8-c36c-495a-93fc-0c247a3e6e5f"_s),
        .provider = APIProvider::openrouter,
        .model = u"x/y:free"_s,
        .enabled = false};
    // The comparison covers the order of the keys, the absence of spaces and the spelling of each
    // value.
    const QByteArray bytes = Json::compact(account.toJson());
    EXPECT_EQ(bytes,
        R"({"enabled":false,"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","model":"x/y:free","provider":"openrouter"})"_ba);
    EXPECT_EQ(APIAccount::fromJson(Json::parseObject(bytes)), account);
    // With id and enabled left out, the defaults must give an enabled account with an id that is
    // not null.
    const APIAccount fresh{.provider = APIProvider::groq, .model = u"m"_s};
    EXPECT_TRUE(fresh.enabled);
    EXPECT_FALSE(fresh.id.isNull());
}

TEST(APIAccount, RefusesIncompleteOrForeignRecords)
{
    // Each record breaks one rule: enabled is missing, the provider has the wrong case, enabled is
    // text, the id has braces, the model is null. QUuid::fromString itself accepts braces, so
    // refusing them takes a stricter check of the form.
    const QByteArray broken[] = {
        R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","provider":"groq","model":"m"})"_ba,
        R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","provider":"Groq","model":"m","enabled":true})"_ba,
        R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","provider":"groq","model":"m","enabled":"true"})"_ba,
        R"({"id":"{E621E1F8-C36C-495A-93FC-0C247A3E6E5F}","provider":"groq","model":"m","enabled":true})"_ba,
        R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","provider":"groq","model":null,"enabled":true})"_ba,
    };
    for (const QByteArray& json : broken)
        EXPECT_THROW(APIAccount::fromJson(Json::parseObject(json)), DecodingError) << json.toStdString();
}

TEST(APIHealth, DefaultsAreTheUncheckedState)
{
    const APIHealth health;
    EXPECT_EQ(health.state, u"Not checked"_s);
    EXPECT_EQ(health.detail, u"Test the connection before going live."_s);
    EXPECT_EQ(health.quota, u"Remaining quota not reported by provider"_s);
    // One set value is enough to make the whole expression true, so this requires all four to be
    // unset.
    EXPECT_FALSE(health.checked || health.latency || health.retryAt || health.blocked);
    EXPECT_EQ(health.requestCount, 0);
}
