/*
 * Checks the sentence that Studio::friendly gives for a failure. Each row wraps an error in an
 * exception pointer and compares the returned text with the whole expected sentence. The rows
 * cover KarvoError, provider, network and decoding failures, and descriptions whose wording
 * outweighs the failure's type.
 */
#include "session/studio.h"

#include "connections/network_error.h"
#include "connections/provider_failure.h"
#include "model/errors.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Taking the error by value keeps its concrete type E, so the exception pointer holds a
// NetworkError as a NetworkError. Nothing has to be thrown and caught to get there.
template <typename E> QString friendlyOf(E error)
{
    return Studio::friendly(std::make_exception_ptr(std::move(error)));
}

const QString kPermission = u"Linux is blocking system-audio capture. Enable Mivo in the desktop’s privacy "
                            "settings, then quit and reopen Mivo. Locally rebuilt apps may need permission "
                            "enabled again."_s;

} // namespace

TEST(StudioFriendly, FailuresBecomeTheirSentences)
{
    using Code = NetworkError::Code;
    struct Case
    {
        QString got;
        QString sentence;
    };
    // The calls run while the table is built, so the loop only compares strings. A timedOut error
    // normally gives the advice on the alternate model, but with "The User Declined access" as its
    // description it gives kPermission. "TCC" counts in capitals: the same text with "tcc" comes
    // back unchanged.
    const Case cases[] = {
        {friendlyOf(KarvoError(u"The connection was too slow. Trying the next API connection."_s)),
            u"The connection was too slow. Trying the next API connection."_s},
        {friendlyOf(ProviderFailure(429)), u"Provider quota or rate limit reached."_s},
        {friendlyOf(NetworkError(Code::cannotConnectToHost, u"Connection refused"_s)),
            u"Mivo cannot reach the provider. Check your internet connection."_s},
        {friendlyOf(NetworkError(Code::cannotFindHost, u"Host not found"_s)),
            u"Mivo cannot reach the provider. Check your internet connection."_s},
        {friendlyOf(NetworkError(Code::timedOut, u"Operation timed out"_s)),
            u"The model took too long to respond. Try the alternate model."_s},
        {friendlyOf(NetworkError(Code::notConnectedToInternet, u"Network unreachable"_s)),
            u"The network is unavailable. Cloud models need an internet connection."_s},
        {friendlyOf(NetworkError(Code::connectionLost, u"The connection was lost."_s)),
            u"The connection was lost."_s},
        // The permission marks are read in the description, whatever the failure's type.
        {friendlyOf(KarvoError(u"Capture refused by TCC."_s)), kPermission},
        {friendlyOf(KarvoError(u"Capture refused by tcc."_s)), u"Capture refused by tcc."_s},
        {friendlyOf(NetworkError(Code::timedOut, u"The User Declined access"_s)), kPermission},
        {friendlyOf(DecodingError(u"detail"_s)),
            u"The data couldn’t be read because it isn’t in the correct format."_s},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.got, c.sentence);
}
