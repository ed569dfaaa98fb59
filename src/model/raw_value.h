#pragma once

#include <optional>

// Enumerations with raw values: rawValue(e) gives the stored form, and
// fromRawValue<E>(raw) the case, or absent for any value that names none.
// Each enumeration specialises RawValueType with the type of its raw values.
template <typename E> struct RawValueType;

template <typename E> std::optional<E> fromRawValue(const typename RawValueType<E>::type& raw);
