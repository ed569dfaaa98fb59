/*
 * Pins what a failed provider response tells the user and when a request may be tried again. The
 * first table checks that a status code gives the same sentence through errorDescription() and
 * through the UTF-8 what(). The second passes text values and a fixed current time to retryDate(),
 * which takes a number of seconds or an HTTP date and gives nullopt for text it cannot read.
 */
#include "connections/provider_failure.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

TEST(ProviderFailure, TextPerStatus)
{
    const QString rejected
        = u"The provider rejected the model or request. Check the model name and context length."_s;
    const QString key = u"Key rejected or model access denied. Check this connection."_s;
    struct Case
    {
        int status;
        QString text;
    };
    // 503 and 302 share one fallback sentence with the code filled in, so the user still sees the
    // number.
    const Case cases[] = {
        {400, rejected},
        {404, rejected},
        {422, rejected},
        {401, key},
        {403, key},
        {402, u"Provider reports exhausted credits or a billing limit."_s},
        {429, u"Provider quota or rate limit reached."_s},
        {503, u"Provider temporarily unavailable (HTTP 503)."_s},
        {302, u"Provider temporarily unavailable (HTTP 302)."_s},
    };
    for (const Case& c : cases) {
        const ProviderFailure failure(c.status);
        EXPECT_EQ(failure.errorDescription(), c.text) << c.status;
        EXPECT_EQ(QString::fromUtf8(failure.what()), c.text);
    }
}

TEST(ProviderFailure, RetryAfterTable)
{
    const QDateTime now(QDate(2026, 12, 18), QTime(12, 0, 0), Qt::UTC);
    struct Case
    {
        std::optional<QString> value;
        std::optional<qint64> secondsFromNow;
    };
    // Amounts below one second are raised to one: 0, 0.25 and -5 all give 1. A date needs its
    // weekday, GMT and a day that exists.
    const Case cases[] = {
        {std::nullopt, std::nullopt},
        {u"120"_s, 120},
        {u"0"_s, 1},
        {u"0.25"_s, 1},
        {u"-5"_s, 1},
        {u"2.5"_s, 2}, // 2.5 s, checked in milliseconds below
        {u"soon"_s, std::nullopt},
        {u""_s, std::nullopt},
        {u" 120"_s, std::nullopt},
        {u"120 "_s, std::nullopt},
        {u"120\n"_s, std::nullopt}, // a line end is not part of the number
        {u"inf"_s, std::nullopt},
        {u"nan"_s, std::nullopt},
        {u"1e999"_s, std::nullopt},
        {u"Fri, 18 Dec 2026 12:10:00 GMT"_s, 600},
        {u"Fri, 18 Dec 2026 12:10:00 PST"_s, std::nullopt},
        {u"18 Dec 2026 12:10:00 GMT"_s, std::nullopt},
        {u"Fri, 31 Feb 2026 12:10:00 GMT"_s, std::nullopt},
        {u"Fri, 18 Dec 2026 12:10:00 GMT\n"_s, std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<QDateTime> date = ProviderFailure::retryDate(c.value, now);
        SCOPED_TRACE(c.value.value_or(u"<none>"_s).toStdString());
        // A mismatch has to end the test here, because the comparison below would dereference an
        // empty secondsFromNow.
        ASSERT_EQ(date.has_value(), c.secondsFromNow.has_value());
        if (date) {
            EXPECT_EQ(now.secsTo(*date), *c.secondsFromNow);
        }
    }
    // secsTo() drops the half second, so only milliseconds tell 2.5 from 2.
    EXPECT_EQ(now.msecsTo(*ProviderFailure::retryDate(u"2.5"_s, now)), 2500);

    // A huge number is held at the latest date instead of overflowing.
    const std::optional<QDateTime> far = ProviderFailure::retryDate(u"1e300"_s, now);
    ASSERT_TRUE(far.has_value());
    EXPECT_TRUE(far->isValid());
    EXPECT_GT(*far, now.addYears(1000));
}
