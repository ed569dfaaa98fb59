/*
 * Finds a header by scanning the list in order and decodes its value as Latin-1.
 */
#include "connections/http_messages.h"

std::optional<QString> HttpHead::header(QByteArrayView name) const
{
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return QString::fromLatin1(value);
    }
    return std::nullopt;
}
