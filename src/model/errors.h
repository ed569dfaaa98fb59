#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

// The program-wide failure: one complete sentence for the user, shown as it stands.
class KarvoError : public std::exception
{
public:
    explicit KarvoError(QString message);

    const QString& message() const noexcept { return m_message; }
    const char* what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
};

// A document that could not be read as the record it should hold: malformed JSON, a
// missing or mistyped key, a value out of range. The sentence is the same for every
// cause; detail() says which one, for tests and traces, never for the user.
class DecodingError : public std::exception
{
public:
    explicit DecodingError(QString detail);

    static QString sentence();
    QString message() const { return sentence(); }
    const QString& detail() const noexcept { return m_detail; }
    const char* what() const noexcept override;

private:
    QString m_detail;
};

// The work was cancelled: a newer operation replaced it or the user stopped it.
// Cancellation is never shown as a failure.
class CancellationError : public std::exception
{
public:
    const char* what() const noexcept override { return "cancelled"; }
};

// Whether the failure is a CancellationError.
bool isCancellation(const std::exception_ptr& failure);
