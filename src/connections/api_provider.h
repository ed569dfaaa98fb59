#pragma once

#include "model/raw_value.h"

#include <QString>

#include <array>

// The cloud providers the program can talk to, all with an OpenAI-compatible
// chat-completions API. Declaration order is the order of the provider picker.
enum class APIProvider { groq, gemini, openrouter, mistral };

// APIProvider.allCases
inline constexpr std::array<APIProvider, 4> kAPIProviders{
    APIProvider::groq, APIProvider::gemini, APIProvider::openrouter, APIProvider::mistral};

template <> struct RawValueType<APIProvider>
{
    using type = QString;
};

// The raw value is also the provider's identity and its JSON form.
QString rawValue(APIProvider provider);
// Exact, case-sensitive match.
template <> std::optional<APIProvider> fromRawValue<APIProvider>(const QString& raw);

// Display name ("Google Gemini").
QString name(APIProvider provider);
// The OpenAI-compatible API base, ending in "/"; request paths are appended as text.
QString base(APIProvider provider);
QString suggestedModel(APIProvider provider);
// The provider's API-key page.
QString dashboard(APIProvider provider);
// The free-plan note shown under the provider picker.
QString note(APIProvider provider);

// Whether the model name may be used with this provider: never a blank name, and on
// OpenRouter only its free router or a ":free" route.
bool permits(APIProvider provider, const QString& model);
