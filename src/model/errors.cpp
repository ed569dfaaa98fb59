/*
 * Builds the texts the exception types carry and tells a cancellation from other failures.
 */
#include "model/errors.h"

#include <utility>

// The UTF-8 copy is made from m_message, as the parameter is already moved from; this relies on
// m_message being declared before m_utf8.
KarvoError::KarvoError(QString message)
    : m_message(std::move(message))
    , m_utf8(m_message.toUtf8())
{
}

DecodingError::DecodingError(QString detail)
    : m_detail(std::move(detail))
{
}

QString DecodingError::sentence()
{
    return QStringLiteral(u"The data couldn’t be read because it isn’t in the correct format.");
}

const char* DecodingError::what() const noexcept
{
    // Static, so the returned pointer stays valid after the call.
    static const QByteArray utf8 = sentence().toUtf8();
    return utf8.constData();
}

bool isCancellation(const std::exception_ptr& failure)
{
    if (!failure)
        return false;
    try {
        // Rethrowing lets the catch clauses test the type; nothing escapes.
        std::rethrow_exception(failure);
    } catch (const CancellationError&) {
        return true;
    } catch (...) {
        return false;
    }
}
