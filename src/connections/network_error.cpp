/*
 * Builds the error from the member's text, not the moved-from parameter, so what() has its own
 * UTF-8 bytes.
 */
#include "connections/network_error.h"

#include <utility>

NetworkError::NetworkError(Code code, QString description)
    : m_code(code)
    , m_description(std::move(description))
    , m_utf8(m_description.toUtf8())
{
}
