/*
 * Pins how an answer's text is split into prose and fenced code blocks, and that the split holds
 * steady while the text is still arriving. A table compares whole block lists, then repeats each
 * case with CRLF line ends. The streaming test parses every prefix of one answer from scratch and
 * compares its complete blocks with those of the finished text.
 */
#include "model/answer_document.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Carries no id, because the expected id is the block's position in the list. The language is
// ignored for prose.
struct Expected
{
    bool code;
    QString language;
    QString text;
};

AnswerBlock::Kind kindOf(const Expected& block)
{
    return block.code ? AnswerBlock::Kind::code(block.language) : AnswerBlock::Kind::prose();
}

} // namespace

TEST(AnswerDocument, FenceRules)
{
    const QString fiftyCharacters = QString(50, u'x');
    // 39 letters, then "e" with a combining accent as the 40th character.
    const QString combined = QString(39, u'a') + u"e\u0301zz"_s;
    struct Case
    {
        const char* name;
        QString text;
        QList<Expected> blocks;
    };
    // A closing fence needs at least as many of the same character as the opening one and nothing
    // but blanks after it, so "```extra" is content and "````" closes. The line break before a
    // closing fence is not part of the code: two empty lines between fences give a single "\n".
    const Case cases[] = {
        {"empty", u""_s, {}},
        {"only blank lines", u"\n \n\t\n"_s, {}},
        {"prose, code, prose", u"Hello\n```text\nlet x = 1\n```\nBye"_s,
            {{false, {}, u"Hello"_s}, {true, u"text"_s, u"let x = 1"_s}, {false, {}, u"Bye"_s}}},
        {"bare opening fence", u"Intro\n```"_s, {{false, {}, u"Intro"_s}, {true, u""_s, u""_s}}},
        {"unterminated fence keeps every line", u"```swift\na\n  b\n"_s, {{true, u"swift"_s, u"a\n  b\n"_s}}},
        {"only a longer run of the same character closes", u"```\na\n~~~\n``\n```extra\n````\nafter"_s,
            {{true, u""_s, u"a\n~~~\n``\n```extra"_s}, {false, {}, u"after"_s}}},
        {"tilde fence, shorter run is content", u"~~~~ py \ncode\n~~~\n~~~~"_s,
            {{true, u"py"_s, u"code\n~~~"_s}}},
        {"three blanks open, closing fence may have blanks", u"   ```\nx\n   ```  "_s,
            {{true, u""_s, u"x"_s}}},
        {"four blanks are text", u"    ```\nx"_s, {{false, {}, u"    ```\nx"_s}}},
        {"a tab is text", u"\t```\nx"_s, {{false, {}, u"\t```\nx"_s}}},
        {"a blank and a tab are text", u" \t```\nx"_s, {{false, {}, u" \t```\nx"_s}}},
        {"indented closing fence of four blanks is content", u"```\nx\n    ```"_s,
            {{true, u""_s, u"x\n    ```"_s}}},
        {"language keeps case and inner blanks", u"``` Objective C  \nx\n```"_s,
            {{true, u"Objective C"_s, u"x"_s}}},
        {"language cut to 40 characters", u"```"_s + fiftyCharacters + u"\nx"_s,
            {{true, QString(40, u'x'), u"x"_s}}},
        {"language cut by user-perceived characters", u"```"_s + combined + u"\nx"_s,
            {{true, QString(39, u'a') + u"e\u0301"_s, u"x"_s}}},
        {"prose keeps blanks, loses surrounding line breaks", u"\n\n  two blanks\t\n\n"_s,
            {{false, {}, u"  two blanks\t"_s}}},
        {"adjacent code blocks, no prose between", u"```a\n1\n```\n```b\n2\n```"_s,
            {{true, u"a"_s, u"1"_s}, {true, u"b"_s, u"2"_s}}},
        {"blank prose takes no id", u"```\n1\n```\n  \n```\n2\n```\nend"_s,
            {{true, u""_s, u"1"_s}, {true, u""_s, u"2"_s}, {false, {}, u"end"_s}}},
        {"code keeps blank lines inside", u"```\n\n\n```"_s, {{true, u""_s, u"\n"_s}}},
    };
    for (const Case& c : cases) {
        const AnswerDocument document(c.text);
        // Ends the test on a different count, since the loop indexes both lists with the same i.
        ASSERT_EQ(document.blocks.size(), c.blocks.size()) << c.name;
        for (qsizetype i = 0; i < c.blocks.size(); ++i) {
            // Ids count up from 0 over the blocks that are kept. Blank prose between two code
            // blocks yields no block, so the second code block has id 1 and not 2.
            const AnswerBlock expected{.id = int(i), .kind = kindOf(c.blocks[i]), .text = c.blocks[i].text};
            EXPECT_EQ(document.blocks[i], expected)
                << c.name << ", block " << i << ": " << document.blocks[i].text.toStdString();
        }
        // Carriage-return line-feed pairs split exactly like line feeds.
        QString crlf = c.text;
        // The blocks must be equal in full, so line breaks inside a block's text come out as plain
        // line feeds for CRLF input as well.
        crlf.replace(u"\n"_s, u"\r\n"_s);
        EXPECT_EQ(AnswerDocument(crlf).blocks, document.blocks) << c.name << " with CRLF";
    }
}

TEST(AnswerDocument, CompleteBlocksKeepTheirIdsWhileStreaming)
{
    const QString answer
        = u"I would start with a hash map.\r\n\r\n```python\r\ndef f(xs):\r\n    return {x: 1 for x in xs}"
          u"\r\n```\r\nThen test it:\r\n~~~\r\nassert f([1]) == {1: 1}\r\n~~~\r\n```\r\nprint()"_s;
    // Five blocks: prose, python code, prose, tilde-fenced code, and a last code block whose fence
    // is never closed.
    const AnswerDocument final(answer);
    ASSERT_EQ(final.blocks.size(), 5);
    // Moving on by one UTF-16 unit also ends prefixes between a carriage return and its line feed,
    // and in the middle of a fence's run of characters. Length 0 covers the empty answer.
    for (qsizetype length = 0; length <= answer.size(); ++length) {
        const AnswerDocument partial(answer.left(length));
        for (qsizetype i = 0; i < partial.blocks.size(); ++i) {
            // This holds for the unfinished last block too, so a block has its final id from the
            // moment it appears.
            EXPECT_EQ(partial.blocks[i].id, i);
            // Only the block still being written may differ from the finished answer.
            if (i + 1 < partial.blocks.size()) {
                EXPECT_EQ(partial.blocks[i], final.blocks[i]) << "prefix of " << length;
            }
        }
    }
    // An unterminated fence already shows as code while the answer streams.
    const AnswerDocument streaming(answer.left(answer.indexOf(u"return"_s)));
    // The text stops just before "return", inside the python block and long before its closing
    // fence.
    EXPECT_TRUE(streaming.blocks.last().kind.isCode());
    EXPECT_EQ(streaming.blocks.last().kind.language(), u"python"_s);
}
