#pragma once

#include <array>
#include <cstddef>
#include <optional>

// Enumerations with raw values: rawValue(e) gives the stored form, and
// fromRawValue<E>(raw) the case, or absent for any value that names none.
// Each enumeration specialises RawValueType with the type of its raw values.
template <typename E> struct RawValueType;

template <typename E> std::optional<E> fromRawValue(const typename RawValueType<E>::type& raw);

// The case among `cases` whose raw value is `raw`, for fromRawValue's specialisations.
template <typename E, std::size_t N>
std::optional<E> caseWithRawValue(const std::array<E, N>& cases, const typename RawValueType<E>::type& raw)
{
    for (E candidate : cases) {
        if (rawValue(candidate) == raw)
            return candidate;
    }
    return std::nullopt;
}
