#include "model/answer_document.h"

#include "model/text.h"

#include <QStringView>

#include <optional>

using namespace Qt::StringLiterals;

namespace {

// White space other than line breaks: the tab and the space separators.
bool isBlank(QChar c)
{
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

bool isLineBreak(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 0x0A && u <= 0x0D) || u == 0x85 || u == 0x2028 || u == 0x2029;
}

QStringView trimmedOf(QStringView text, bool (*drop)(QChar))
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && drop(text[start]))
        ++start;
    while (end > start && drop(text[end - 1]))
        --end;
    return text.sliced(start, end - start);
}

QStringView trimmedOfBlanks(QStringView text)
{
    return trimmedOf(text, isBlank);
}

struct Fence
{
    QChar character;
    qsizetype run = 0;
    QStringView info;
};

// A line opens or closes a fence when at most three blanks precede a run of three or
// more backticks or tildes; a fourth blank or a tab after the blanks makes it text.
std::optional<Fence> fenceOf(QStringView line)
{
    qsizetype blanks = 0;
    while (blanks < line.size() && line[blanks] == u' ')
        ++blanks;
    if (blanks >= 4 || (blanks < line.size() && line[blanks] == u'\t'))
        return std::nullopt;
    const QStringView trimmed = trimmedOfBlanks(line);
    if (trimmed.isEmpty() || (trimmed[0] != u'`' && trimmed[0] != u'~'))
        return std::nullopt;
    const QChar character = trimmed[0];
    qsizetype run = 0;
    while (run < trimmed.size() && trimmed[run] == character)
        ++run;
    if (run < 3)
        return std::nullopt;
    return Fence{.character = character, .run = run, .info = trimmedOfBlanks(trimmed.sliced(run))};
}

struct OpenBlock
{
    QChar character;
    qsizetype run = 0;
    QString language;
};

} // namespace

AnswerDocument::AnswerDocument(const QString& answer)
{
    QString normalized = answer;
    normalized.replace(u"\r\n"_s, u"\n"_s);
    const QStringView text(normalized);

    // Pending lines are always one stretch of the text between dropped fence lines,
    // so joining them with line feeds is taking that stretch.
    qsizetype pendingStart = 0;
    std::optional<OpenBlock> open;

    auto emitPending = [&](qsizetype pendingEnd) {
        const QStringView joined = pendingEnd > pendingStart
            ? text.sliced(pendingStart, pendingEnd - pendingStart)
            : QStringView();
        if (open) {
            blocks.append(AnswerBlock{.id = int(blocks.size()),
                .kind = AnswerBlock::Kind::code(open->language),
                .text = joined.toString()});
            return;
        }
        const QStringView prose = trimmedOf(joined, isLineBreak);
        if (!trimmedOf(prose, Text::isWhiteSpaceOrLineBreak).isEmpty())
            blocks.append(AnswerBlock{
                .id = int(blocks.size()), .kind = AnswerBlock::Kind::prose(), .text = prose.toString()});
    };

    qsizetype lineStart = 0;
    while (lineStart <= text.size()) {
        qsizetype lineEnd = text.indexOf(u'\n', lineStart);
        if (lineEnd < 0)
            lineEnd = text.size();
        const std::optional<Fence> fence = fenceOf(text.sliced(lineStart, lineEnd - lineStart));
        if (fence) {
            // The line feed before a fence line ends the pending stretch.
            const qsizetype pendingEnd = lineStart - 1;
            if (!open) {
                emitPending(pendingEnd);
                open = OpenBlock{.character = fence->character,
                    .run = fence->run,
                    .language = Text::characterPrefix(fence->info.toString(), maximumLanguageCharacters)};
                pendingStart = lineEnd + 1;
            } else if (fence->character == open->character && fence->run >= open->run
                && fence->info.isEmpty()) {
                emitPending(pendingEnd);
                open.reset();
                pendingStart = lineEnd + 1;
            }
        }
        lineStart = lineEnd + 1;
    }
    emitPending(text.size());
}
