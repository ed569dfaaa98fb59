/*
 * Maps a fact source to its stored text, and back by way of kFactSources.
 */
#include "model/fact_source.h"

QString rawValue(FactSource source)
{
    switch (source) {
    case FactSource::cv:
        return QStringLiteral("CV");
    case FactSource::story:
        return QStringLiteral("Real example");
    }
    // Reached only by a value outside the enum.
    return {};
}

template <> std::optional<FactSource> fromRawValue<FactSource>(const QString& raw)
{
    return caseWithRawValue(kFactSources, raw);
}
