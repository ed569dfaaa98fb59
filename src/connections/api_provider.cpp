/*
 * Keeps the fixed facts about each provider in one table and decides which model names may be used
 * with it. The getters all go through entry(), which picks the row by the enum's numeric value.
 * fromRawValue() goes the other way by comparing the raw value of each listed provider, and
 * permits() needs no table at all.
 */
#include "connections/api_provider.h"

#include "model/text.h"

using namespace Qt::StringLiterals;

namespace {

struct Entry
{
    QString raw;
    QString name;
    QString base;
    QString suggestedModel;
    QString dashboard;
    QString note;
};

// The reference stays valid because the table is static; it is built on the first call.
const Entry& entry(APIProvider provider)
{
    static const std::array<Entry, 4> catalogue{{
        {u"groq"_s, u"Groq"_s, u"https://api.groq.com/openai/v1/"_s, u"openai/gpt-oss-120b"_s,
            u"https://console.groq.com/keys"_s,
            u"Free plan available. Limits depend on your account and model."_s},
        {u"gemini"_s, u"Google Gemini"_s, u"https://generativelanguage.googleapis.com/v1beta/openai/"_s,
            u"gemini-3.1-flash-lite"_s, u"https://aistudio.google.com/api-keys"_s,
            u"Use an eligible free-tier model/project. Free-tier content may be used to improve Google's "
            "products."_s},
        {u"openrouter"_s, u"OpenRouter"_s, u"https://openrouter.ai/api/v1/"_s, u"openrouter/free"_s,
            u"https://openrouter.ai/settings/keys"_s,
            u"Only openrouter/free and :free models are allowed here. Free routes can be busy."_s},
        {u"mistral"_s, u"Mistral"_s, u"https://api.mistral.ai/v1/"_s, u"mistral-small-latest"_s,
            u"https://console.mistral.ai/api-keys/"_s,
            u"Use the Experiment plan for free testing; its limits may be restrictive."_s},
    }};
    // Rows must stand in the enum's declaration order: mistral is 3 and takes the fourth row. A
    // new enumerator needs its own row and a larger array, or this reads past the end.
    return catalogue[std::size_t(provider)];
}

} // namespace

QString rawValue(APIProvider provider)
{
    return entry(provider).raw;
}

template <> std::optional<APIProvider> fromRawValue<APIProvider>(const QString& raw)
{
    // Searches kAPIProviders, so a provider left out of that list is never found, even with a row
    // in the table.
    for (APIProvider provider : kAPIProviders) {
        if (entry(provider).raw == raw)
            return provider;
    }
    return std::nullopt;
}

QString name(APIProvider provider)
{
    return entry(provider).name;
}

QString base(APIProvider provider)
{
    return entry(provider).base;
}

QString suggestedModel(APIProvider provider)
{
    return entry(provider).suggestedModel;
}

QString dashboard(APIProvider provider)
{
    return entry(provider).dashboard;
}

QString note(APIProvider provider)
{
    return entry(provider).note;
}

bool permits(APIProvider provider, const QString& model)
{
    if (Text::trimmed(model).isEmpty())
        return false;
    // Only OpenRouter names are restricted: "a/b:free" passes, while "a/b" and "a/b:free " with a
    // trailing space do not.
    if (provider != APIProvider::openrouter)
        return true;
    // The pool passes the name trimmed already; the route test itself looks at it as given.
    return model == "openrouter/free"_L1 || model.endsWith(":free"_L1);
}
