#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

// A transfer failed below HTTP: no connection, a lost one, or a time-out of the
// session. The code is what the failure texts and the pool look at; the description
// is the network layer's own sentence.
class NetworkError : public std::exception
{
public:
    enum class Code {
        timedOut, // the session's idle or whole-transfer limit, or a connect time-out
        cannotConnectToHost,
        cannotFindHost,
        notConnectedToInternet,
        connectionLost,
        other,
    };

    NetworkError(Code code, QString description);

    Code code() const noexcept { return m_code; }
    const QString& description() const noexcept { return m_description; }
    const char* what() const noexcept override { return m_utf8.constData(); }

private:
    Code m_code;
    QString m_description;
    QByteArray m_utf8;
};
