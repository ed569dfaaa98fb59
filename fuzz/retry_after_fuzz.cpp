// A "Retry-After" header value, read as Latin-1 (as the network layer hands raw header
// bytes over) and as UTF-8, against two clocks.
// fuzz-options: -max_len=256 -dict=retry_after.dict

#include "fuzz/support/fuzzing.h"

#include "connections/provider_failure.h"

#include <QLocale>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace {

const QDateTime kLatest(QDate(9999, 12, 31), QTime(23, 59, 59), Qt::UTC);

// Only the characters a decimal number is written with.
bool looksNumeric(const QString& value)
{
    return !value.isEmpty() && std::all_of(value.begin(), value.end(), [](QChar c) {
        return (c >= u'0' && c <= u'9') || c == u'.' || c == u'+' || c == u'-' || c == u'e' || c == u'E';
    });
}

void check(const QString& value, const QDateTime& now)
{
    const std::optional<QDateTime> date = ProviderFailure::retryDate(value, now);
    if (!date)
        return;
    FUZZ_CHECK(date->isValid() && date->timeSpec() == Qt::UTC);

    if (looksNumeric(value)) {
        // Seconds from now: at least one, and as many as the value says.
        FUZZ_CHECK(*date >= now.addSecs(1) && *date <= kLatest);
        bool ok = false;
        const double seconds = value.toDouble(&ok);
        FUZZ_CHECK(ok && std::isfinite(seconds));
        const double expected = double(now.toMSecsSinceEpoch()) + std::max(seconds, 1.0) * 1000.0;
        if (expected < double(kLatest.toMSecsSinceEpoch()))
            FUZZ_CHECK(std::fabs(double(date->toMSecsSinceEpoch()) - expected) <= 1.0);
        else
            FUZZ_CHECK(*date == kLatest);
        return;
    }

    // An HTTP date: "EEE, dd MMM yyyy HH:mm:ss" and the zone, naming the instant given.
    FUZZ_CHECK(value.endsWith(u" GMT"_s) || value.endsWith(u" UTC"_s));
    FUZZ_CHECK(date->time().msec() == 0);
    const qsizetype comma = value.indexOf(u", "_s);
    FUZZ_CHECK(comma == 3);
    QString written = value.mid(comma + 2, value.size() - comma - 6);
    if (written.startsWith(u'0'))
        written.remove(0, 1);
    FUZZ_CHECK(written == QLocale::c().toString(*date, u"d MMM yyyy HH:mm:ss"_s));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = Fuzz::bytes(data, size);
    // Two clocks: one on a whole second, one just before the next.
    const QDateTime clocks[] = {
        QDateTime(QDate(2025, 6, 1), QTime(12, 0, 0), Qt::UTC),
        QDateTime(QDate(2031, 12, 31), QTime(23, 59, 59, 999), Qt::UTC),
    };
    for (const QDateTime& now : clocks) {
        check(QString::fromLatin1(bytes), now);
        check(QString::fromUtf8(bytes), now);
    }
    FUZZ_CHECK(!ProviderFailure::retryDate(std::nullopt, clocks[0]));
    return 0;
}
