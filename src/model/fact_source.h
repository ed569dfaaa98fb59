/*
 * Declares the two fact sources and their conversion to and from stored text.
 */
#pragma once

#include "model/raw_value.h"

#include <QString>

#include <array>

// Where a fact or highlight comes from.
enum class FactSource { cv, story };

// fromRawValue() takes its candidates from this list, so a new case belongs here too.
inline constexpr std::array<FactSource, 2> kFactSources{FactSource::cv, FactSource::story};

template <> struct RawValueType<FactSource>
{
    using type = QString;
};

QString rawValue(FactSource source);
template <> std::optional<FactSource> fromRawValue<FactSource>(const QString& raw);
