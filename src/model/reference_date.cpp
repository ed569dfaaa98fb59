/*
 * Converts between QDateTime and seconds counted from 2001 by going through milliseconds since the
 * Unix epoch, so a whole millisecond is the finest step.
 */
#include "model/reference_date.h"

#include <cmath>

namespace ReferenceDate {

namespace {
constexpr qint64 kReferenceEpochMs = 978307200000LL; // 2001-01-01T00:00:00Z
// Years 1 to 9999, as milliseconds around the Unix epoch.
constexpr double kEarliestMs = -62135596800000.0;
constexpr double kLatestMs = 253402300799999.0;
} // namespace

double seconds(const QDateTime& date)
{
    return double(date.toMSecsSinceEpoch() - kReferenceEpochMs) / 1000.0;
}

std::optional<QDateTime> fromSeconds(double seconds)
{
    if (!std::isfinite(seconds))
        return std::nullopt;
    // 1.5 gives 1500 + 978307200000 = 978307201500 ms.
    const double ms = std::round(seconds * 1000.0) + double(kReferenceEpochMs);
    // Checked while still a double, because casting one beyond the qint64 range is undefined.
    if (ms < kEarliestMs || ms > kLatestMs)
        return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(qint64(ms), Qt::UTC);
}

QDateTime distantPast()
{
    return QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC);
}

} // namespace ReferenceDate
