/*
 * Turns an HTTP failure status into a sentence for the user, and a "Retry-After" value into the
 * instant of the earliest retry. The sentence is built once in the constructor and kept as bytes
 * for what(). retryDate() is static and needs no failure object: it tries the value as a number of
 * seconds first, then as an HTTP date, and gives nothing when neither fits.
 */
#include "connections/provider_failure.h"

#include <QRegularExpression>

#include <cmath>

using namespace Qt::StringLiterals;

// The order of the members matters: status is declared before m_what, so it is already set when
// errorDescription() reads it here.
ProviderFailure::ProviderFailure(int status, std::optional<QDateTime> retryAt)
    : status(status)
    , retryAt(std::move(retryAt))
    , m_what(errorDescription().toUtf8())
{
}

QString ProviderFailure::errorDescription() const
{
    switch (status) {
    case 400:
    case 404:
    case 422:
        return u"The provider rejected the model or request. Check the model name and context length."_s;
    case 401:
    case 403:
        return u"Key rejected or model access denied. Check this connection."_s;
    case 402:
        return u"Provider reports exhausted credits or a billing limit."_s;
    case 429:
        return u"Provider quota or rate limit reached."_s;
    default:
        return u"Provider temporarily unavailable (HTTP %1)."_s.arg(status);
    }
}

namespace {

// The latest instant a cool-down may name; later values (a "Retry-After" of 1e300
// seconds, say) are held here rather than overflowing the date type.
QDateTime latestDate()
{
    return QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59), Qt::UTC);
}

std::optional<double> decimalSeconds(const QString& value)
{
    // A plain decimal number, nothing around it: QString::toDouble would also take
    // surrounding spaces, "inf" and "nan", and a pattern ending in "$" a final line feed.
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(
        u"[+-]?(?:[0-9]+(?:\\.[0-9]*)?|\\.[0-9]+)(?:[eE][+-]?[0-9]+)?"_s));
    if (!pattern.match(value).hasMatch())
        return std::nullopt;
    bool ok = false;
    const double seconds = value.toDouble(&ok);
    // A value such as "1e400" matches the pattern but has no finite double, so it counts as
    // unreadable.
    if (!ok || !std::isfinite(seconds))
        return std::nullopt;
    return seconds;
}

std::optional<QDateTime> httpDate(const QString& value)
{
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(u"(?:Mon|Tue|Wed|Thu|Fri|Sat|Sun), ([0-9]{1,2}) "
                                            "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) ([0-9]{4}) "
                                            "([0-9]{2}):([0-9]{2}):([0-9]{2}) (?:GMT|UTC)"_s));
    static const QStringList months{u"Jan"_s, u"Feb"_s, u"Mar"_s, u"Apr"_s, u"May"_s, u"Jun"_s, u"Jul"_s,
        u"Aug"_s, u"Sep"_s, u"Oct"_s, u"Nov"_s, u"Dec"_s};
    const QRegularExpressionMatch match = pattern.match(value);
    if (!match.hasMatch())
        return std::nullopt;
    // indexOf counts from 0 and QDate from 1, so "Mar" at index 2 becomes month 3. The pattern
    // admits only listed names, so the index is never -1.
    const QDate date(
        match.captured(3).toInt(), int(months.indexOf(match.captured(2))) + 1, match.captured(1).toInt());
    const QTime time(match.captured(4).toInt(), match.captured(5).toInt(), match.captured(6).toInt());
    // The pattern checks digits, not ranges: "31 Feb" or hour 25 gets this far and is refused
    // here.
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    return QDateTime(date, time, Qt::UTC);
}

} // namespace

std::optional<QDateTime> ProviderFailure::retryDate(const std::optional<QString>& value, const QDateTime& now)
{
    if (!value)
        return std::nullopt;
    if (const std::optional<double> seconds = decimalSeconds(*value)) {
        // Zero and negative waits become one second, so a numeric value never gives an instant at
        // or before now.
        const double wait = std::max(*seconds, 1.0);
        const double latest = double(now.msecsTo(latestDate())) / 1000.0;
        // Compared as doubles before the conversion to whole milliseconds, since a huge wait would
        // not fit qint64. An ordinary "2.5" goes on to become 2500 ms.
        if (wait >= latest)
            return latestDate();
        return now.addMSecs(qint64(std::llround(wait * 1000.0)));
    }
    return httpDate(*value);
}
