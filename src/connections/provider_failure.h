#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <exception>
#include <optional>

// A provider answered with an HTTP failure status, or reported a rate limit inside a
// stream (status 429 then).
class ProviderFailure : public std::exception
{
public:
    explicit ProviderFailure(int status, std::optional<QDateTime> retryAt = std::nullopt);

    int status;
    std::optional<QDateTime> retryAt; // earliest retry, from "Retry-After"

    // The user's sentence for the status.
    QString errorDescription() const;
    const char* what() const noexcept override { return m_what.constData(); }

    // Reads a "Retry-After" value: a decimal number of seconds (at least 1 from now) or
    // an HTTP date; absent when missing or unreadable.
    static std::optional<QDateTime> retryDate(
        const std::optional<QString>& value, const QDateTime& now = QDateTime::currentDateTimeUtc());

private:
    QByteArray m_what;
};
