/*
 * Checks that CompletionReply::completeContent gives the first choice's text for a finished reply
 * and an empty optional otherwise. One table pairs each body with its result. No row expects an
 * exception, so to the caller broken JSON looks the same as an answer that was cut off.
 */
#include "connections/completion_reply.h"

#include "support/qt_printers.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

TEST(CompletionReply, OnlyACompleteFirstChoiceGivesItsContent)
{
    struct Case
    {
        const char* body;
        std::optional<QString> content;
    };
    // Empty text is a result and differs from having none. A finish reason that is not text, such
    // as 7, is ignored. A second choice is not read for content but must be an object: an empty
    // message there is accepted, a plain string voids the whole reply.
    const Case cases[] = {
        {R"({"choices":[{"message":{"content":"Hi"},"finish_reason":"stop"}]})", u"Hi"_s},
        {R"({"choices":[{"message":{"content":""},"finish_reason":null}]})", u""_s},
        {R"({"choices":[{"message":{"content":"Hi"},"finish_reason":7}]})", u"Hi"_s},
        {R"({"choices":[{"message":{"content":"Hi"}},{"message":{}}]})", u"Hi"_s},
        {R"({"choices":[{"message":{"content":"Hi"},"finish_reason":"length"}]})", std::nullopt},
        {R"({"choices":[{"message":{"content":"Hi"},"finish_reason":"error"}]})", std::nullopt},
        {R"({"choices":[{"message":{"content":"Hi"},"finish_reason":"content_filter"}]})", std::nullopt},
        {R"({"choices":[{"message":{"content":"Hi"}},"second"]})", std::nullopt},
        {R"({"choices":[{"message":{"content":null}}]})", std::nullopt},
        {R"({"choices":[{"message":"Hi"}]})", std::nullopt},
        {R"({"choices":[]})", std::nullopt},
        {R"({"choices":{"message":{"content":"Hi"}}})", std::nullopt},
        {R"([{"choices":[{"message":{"content":"Hi"}}]}])", std::nullopt},
        {R"({"choices":[{"message":{"content":"Hi"}}]} trailing)", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(CompletionReply::completeContent(QByteArray(c.body)), c.content);
    }
}
