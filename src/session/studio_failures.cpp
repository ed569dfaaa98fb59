/*
 * Turns a stored exception into the sentence that tells the user what went wrong. The exception is
 * rethrown once for its text and once for its network code, since its type can only be recovered
 * by catching it. Permission wording is checked first, then four network codes get fixed advice,
 * and everything else keeps its own description.
 */
#include "session/studio.h"

#include "connections/network_error.h"
#include "connections/provider_failure.h"
#include "model/errors.h"

using namespace Qt::StringLiterals;

namespace {

// The description a failure carries: the program's own sentence where it has one.
QString description(const std::exception_ptr& error)
{
    // The first matching handler wins, so the specific types must stay above std::exception.
    try {
        std::rethrow_exception(error);
    } catch (const KarvoError& failure) {
        return failure.message();
    } catch (const ProviderFailure& failure) {
        return failure.errorDescription();
    } catch (const NetworkError& failure) {
        return failure.description();
    } catch (const DecodingError& failure) {
        return failure.message();
    } catch (const std::exception& failure) {
        return QString::fromUtf8(failure.what());
    } catch (...) {
        return u"Something went wrong. Nothing was changed."_s;
    }
}

std::optional<NetworkError::Code> networkCode(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const NetworkError& failure) {
        return failure.code();
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace

QString Studio::friendly(const std::exception_ptr& error)
{
    // Must precede both helpers: rethrowing a null exception_ptr is undefined behaviour.
    if (!error)
        return {};
    const QString text = description(error);
    if (text.contains("TCC"_L1) || text.toLower().contains("user declined"_L1))
        return u"Linux is blocking system-audio capture. Enable Mivo in the desktop’s privacy settings, then "
               "quit and reopen Mivo. Locally rebuilt apps may need permission enabled again."_s;
    // A failure that is not a NetworkError has no code, becomes `other` and reaches the default: a
    // KarvoError keeps its message unchanged.
    switch (networkCode(error).value_or(NetworkError::Code::other)) {
    case NetworkError::Code::cannotConnectToHost:
    case NetworkError::Code::cannotFindHost:
        return u"Mivo cannot reach the provider. Check your internet connection."_s;
    case NetworkError::Code::timedOut:
        return u"The model took too long to respond. Try the alternate model."_s;
    case NetworkError::Code::notConnectedToInternet:
        return u"The network is unavailable. Cloud models need an internet connection."_s;
    default:
        return text;
    }
}
