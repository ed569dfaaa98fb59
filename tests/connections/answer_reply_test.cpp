/*
 * Checks how a complete JSON response body becomes an answer, made of the first choice's text and
 * a flag for an early stop, or else an exception. Both tests run a table of bodies through
 * AnswerReply::read. The first compares the returned fields, the second the text that failureText
 * makes of what was thrown.
 */
#include "connections/answer_reply.h"

#include "support/failure_text.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

TEST(AnswerReply, ReadsTheFirstChoicesContentAndWhyItStopped)
{
    struct Case
    {
        QByteArray body;
        QString content;
        bool stoppedEarly;
    };
    // In these rows length, error and content_filter set the flag, and LENGTH does not, so the
    // comparison is case-sensitive. A missing or null reason counts as a normal end. Empty or
    // blank content is still an answer and comes back untrimmed.
    const Case cases[] = {
        {R"({"choices":[{"message":{"content":"Hi"}}]})", u"Hi"_s, false},
        {R"({"choices":[{"message":{"content":"Hi"},"finish_reason":"stop"}]})", u"Hi"_s, false},
        {R"({"choices":[{"message":{"content":"Hi"},"finish_reason":"length"}]})", u"Hi"_s, true},
        {R"({"choices":[{"message":{"content":"Hi"},"finish_reason":"error"}]})", u"Hi"_s, true},
        {R"({"choices":[{"message":{"content":""},"finish_reason":"content_filter"}]})", u""_s, true},
        {R"({"choices":[{"message":{"content":"Hi"},"finish_reason":null}]})", u"Hi"_s, false},
        {R"({"choices":[{"message":{"content":"Hi"},"finish_reason":"LENGTH"}]})", u"Hi"_s, false},
        // Only the first choice counts.
        {R"({"choices":[{"message":{"content":"A"}},{"message":{"content":"B"},"finish_reason":"length"}]})",
            u"A"_s, false},
        {R"({"choices":[{"message":{"content":" \n"}}]})", u" \n"_s, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body.toStdString());
        const AnswerReply reply = AnswerReply::read(c.body);
        EXPECT_EQ(reply.content, c.content);
        EXPECT_EQ(reply.stoppedEarly, c.stoppedEarly);
    }
}

TEST(AnswerReply, ABodyWithoutReadableContentFails)
{
    const QString none = AnswerReply::noReadableAnswerMessage();
    // Expected where the body does not parse at all, as opposed to valid JSON of the wrong shape.
    const QString notJson = u"DecodingError"_s;
    struct Case
    {
        QByteArray body;
        QString failure;
    };
    // The third body lacks just its last brace and so fails as broken JSON, while the fourth
    // parses but has a list at the top.
    const Case cases[] = {
        {"", notJson},
        {"not json", notJson},
        {R"({"choices":[{"message":{"content":"Hi"}}])", notJson},
        {R"([{"message":{"content":"Hi"}}])", none},
        {R"({})", none},
        {R"({"choices":{}})", none},
        {R"({"choices":[]})", none},
        {R"({"choices":["Hi"]})", none},
        {R"({"choices":[{}]})", none},
        {R"({"choices":[{"message":"Hi"}]})", none},
        {R"({"choices":[{"message":{}}]})", none},
        {R"({"choices":[{"message":{"content":null}}]})", none},
        {R"({"choices":[{"message":{"content":42}}]})", none},
        {R"({"choices":[{"message":{"content":["Hi"]}}]})", none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body.toStdString());
        try {
            AnswerReply::read(c.body);
            // Reached only if read returned. It records the failure without throwing, so the
            // handler below is not entered.
            ADD_FAILURE() << "read";
        } catch (...) {
            EXPECT_EQ(failureText(std::current_exception()), c.failure);
        }
    }
}
