#pragma once

#include <QDateTime>

#include <optional>

// Dates in stored records are seconds since 1 January 2001 00:00 UTC, as a double.
namespace ReferenceDate {

double seconds(const QDateTime& date);

// Absent for a value that is not finite or lies outside the years 1 to 9999.
std::optional<QDateTime> fromSeconds(double seconds);

// A point before every date the program meets ("distant past").
QDateTime distantPast();

} // namespace ReferenceDate
