#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>
#include <utility>

using HttpHeaders = QList<std::pair<QByteArray, QByteArray>>;

// One request to a provider, as the pool builds it and the session sends it.
struct HttpRequest
{
    QUrl url;
    QByteArray method = QByteArrayLiteral("GET");
    HttpHeaders headers;
    QByteArray body;

    bool operator==(const HttpRequest&) const = default;
};

// The head of a response: its status and headers as received.
struct HttpHead
{
    int status = 0;
    HttpHeaders headers;

    // The value of the first header of that name, compared without regard to case;
    // absent when there is none.
    std::optional<QString> header(QByteArrayView name) const;

    bool operator==(const HttpHead&) const = default;
};
