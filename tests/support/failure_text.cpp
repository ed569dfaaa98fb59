/*
 * Turns a captured exception into a short text by rethrowing it and letting the catch clauses sort
 * it by type, so tests can compare failures as strings.
 */
#include "support/failure_text.h"

#include "connections/network_error.h"
#include "connections/provider_failure.h"
#include "model/errors.h"

using namespace Qt::StringLiterals;

namespace {

QString codeName(NetworkError::Code code)
{
    switch (code) {
    case NetworkError::Code::timedOut:
        return u"timedOut"_s;
    case NetworkError::Code::cannotConnectToHost:
        return u"cannotConnectToHost"_s;
    case NetworkError::Code::cannotFindHost:
        return u"cannotFindHost"_s;
    case NetworkError::Code::notConnectedToInternet:
        return u"notConnectedToInternet"_s;
    case NetworkError::Code::connectionLost:
        return u"connectionLost"_s;
    case NetworkError::Code::other:
        break;
    }
    // Shared by the code named other and by any value outside the listed cases.
    return u"other"_s;
}

} // namespace

QString failureText(const std::exception_ptr& failure)
{
    if (!failure)
        return {};
    // Clauses are tried from top to bottom, so std::exception has to stay last or it would take
    // derived types first.
    try {
        std::rethrow_exception(failure);
    } catch (const KarvoError& error) {
        return error.message();
    } catch (const ProviderFailure& error) {
        // A status of 429 with retryAt set gives "ProviderFailure 429 with a retry date".
        return u"ProviderFailure %1%2"_s.arg(error.status)
            .arg(error.retryAt ? u" with a retry date"_s : u""_s);
    } catch (const NetworkError& error) {
        return u"NetworkError "_s + codeName(error.code());
    } catch (const DecodingError&) {
        return u"DecodingError"_s;
    } catch (const CancellationError&) {
        return u"CancellationError"_s;
    } catch (const std::exception& error) {
        return u"other: "_s + QString::fromUtf8(error.what());
    }
}
