#include "model/question_policy.h"

#include "model/text.h"
#include "model/word_characters.h"

#include <QSet>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

using WordCharacters::codePointAt;

namespace QuestionPolicy {

namespace {

// Matched against normalized text: a trailing blank means that another word must follow.
constexpr std::array<QStringView, 22> questionOpeners{u"tell me", u"describe", u"explain", u"walk me",
    u"how ", u"what ", u"why ", u"when ", u"where ", u"which ", u"who ", u"could you", u"can you",
    u"would you", u"give me", u"design ", u"implement ", u"write ", u"calculate ", u"compare ", u"expand ",
    u"elaborate "};

constexpr std::array<QStringView, 21> followUpOpeners{u"explain that", u"can you explain that",
    u"could you explain that", u"could you explain how that", u"can you explain how that", u"how does that",
    u"how would that", u"why does that", u"and ", u"what about", u"how about", u"why is that", u"why did you",
    u"can you expand", u"could you expand", u"expand ", u"elaborate", u"what happened next", u"tell me more",
    u"can you give an example", u"could you give an example"};

// A phrase that ends with one of these is unfinished.
constexpr std::array<QStringView, 24> danglingWords{u"and", u"or", u"but", u"because", u"if", u"when",
    u"while", u"with", u"without", u"to", u"for", u"of", u"the", u"a", u"an", u"as", u"than", u"that",
    u"which", u"including", u"about", u"between", u"versus", u"whether"};

constexpr std::array<QChar, 3> danglingPunctuation{u',', u':', u';'};

// A very short phrase that ends with one of these still expects its object.
constexpr std::array<QStringView, 3> openCommandWords{u"explain", u"describe", u"compare"};

// Only the first characters of the normalized text decide a prefix test.
constexpr qsizetype longestOpener = [] {
    qsizetype longest = 0;
    for (QStringView opener : questionOpeners)
        longest = std::max(longest, opener.size());
    for (QStringView opener : followUpOpeners)
        longest = std::max(longest, opener.size());
    return longest;
}();

template <std::size_t N> bool contains(const std::array<QStringView, N>& list, QStringView word)
{
    return std::find(list.begin(), list.end(), word) != list.end();
}

template <std::size_t N> bool startsWithAny(const QString& text, const std::array<QStringView, N>& prefixes)
{
    return std::any_of(
        prefixes.begin(), prefixes.end(), [&](QStringView prefix) { return text.startsWith(prefix); });
}

// Below U+0300 no code point joins its neighbour into one user-perceived character
// (CR LF aside, whose halves are separators anyway): between two such code units there is
// always a boundary. Only the stretches around other code points need the grapheme rules.
bool isPlain(QChar c)
{
    return c.unicode() < 0x300;
}

// Calls visit(start, end) for every word of the text: a maximal run of user-perceived
// characters whose first code point is a letter or a number. A visit that returns false
// ends the walk.
template <typename Visit> void forEachWord(QStringView text, Visit&& visit)
{
    qsizetype wordStart = -1;
    // One user-perceived character starting at `start`; false when the walk must end.
    const auto character = [&](qsizetype start) {
        if (WordCharacters::isLetterOrNumber(codePointAt(text, start))) {
            if (wordStart < 0)
                wordStart = start;
            return true;
        }
        if (wordStart < 0)
            return true;
        const qsizetype begin = std::exchange(wordStart, -1);
        return visit(begin, start);
    };
    const qsizetype size = text.size();
    qsizetype i = 0; // always at a boundary
    while (i < size) {
        if (isPlain(text[i]) && (i + 1 == size || isPlain(text[i + 1]))) {
            if (!character(i))
                return;
            ++i;
            continue;
        }
        qsizetype end = i + 1;
        while (end < size && !(isPlain(text[end]) && isPlain(text[end - 1])))
            ++end;
        unsigned char attributes[256]; // spares an allocation for every stretch of ordinary length
        QTextBoundaryFinder finder(
            QTextBoundaryFinder::Grapheme, text.sliced(i, end - i), attributes, sizeof attributes);
        for (qsizetype start = 0; start != -1 && i + start < end; start = finder.toNextBoundary()) {
            if (!character(i + start))
                return;
        }
        i = end;
    }
    if (wordStart >= 0)
        visit(wordStart, size);
}

// The start of normalized(text): whole words, at least `length` characters unless the
// text has fewer.
QString normalizedPrefix(const QString& text, qsizetype length)
{
    const QString lower = text.toLower();
    QString prefix;
    forEachWord(lower, [&](qsizetype start, qsizetype end) {
        if (!prefix.isEmpty())
            prefix += u' ';
        prefix += QStringView(lower).sliced(start, end - start);
        return prefix.size() < length;
    });
    return prefix;
}

// The next match of the token pattern "[\p{L}\p{N}]+" at or after `position`, which moves
// past it; false when none is left.
bool nextToken(QStringView text, qsizetype& position, QStringView& token)
{
    const auto width = [](char32_t c) { return QChar::requiresSurrogates(c) ? 2 : 1; };
    qsizetype i = position;
    while (i < text.size()) {
        const char32_t c = codePointAt(text, i);
        if (QChar::isLetterOrNumber(c))
            break;
        i += width(c);
    }
    if (i >= text.size()) {
        position = i;
        return false;
    }
    const qsizetype start = i;
    while (i < text.size()) {
        const char32_t c = codePointAt(text, i);
        if (!QChar::isLetterOrNumber(c))
            break;
        i += width(c);
    }
    position = i;
    token = text.sliced(start, i - start);
    return true;
}

// Lowercases into a reused buffer, so that comparing many words allocates once.
QStringView lowercased(QStringView text, QString& buffer)
{
    buffer.resize(0);
    buffer.append(text);
    buffer = std::move(buffer).toLower();
    return buffer;
}

// Whether the two texts are equal once lowercased; plain ASCII needs no buffer.
bool equalLowercased(QStringView a, QStringView b, QString& bufferA, QString& bufferB)
{
    if (a.size() == b.size()) {
        const auto lower = [](char16_t u) { return u >= u'A' && u <= u'Z' ? char16_t(u + 0x20) : u; };
        qsizetype i = 0;
        for (; i < a.size(); ++i) {
            const char16_t x = a[i].unicode();
            const char16_t y = b[i].unicode();
            if (x >= 0x80 || y >= 0x80)
                break;
            // Lowercasing keeps an ASCII prefix as long as it is, so a difference here stays one.
            if (lower(x) != lower(y))
                return false;
        }
        if (i == a.size())
            return true;
    }
    return lowercased(a, bufferA) == lowercased(b, bufferB);
}

} // namespace

QStringList words(const QString& text)
{
    const QString lower = text.toLower();
    QStringList result;
    forEachWord(lower, [&](qsizetype start, qsizetype end) {
        result.append(lower.sliced(start, end - start));
        return true;
    });
    return result;
}

QString normalized(const QString& text)
{
    return normalizedPrefix(text, std::numeric_limits<qsizetype>::max());
}

bool isQuestion(const QString& text)
{
    return text.contains(u'?') || startsWithAny(normalizedPrefix(text, longestOpener + 1), questionOpeners);
}

bool isFollowUp(const QString& text)
{
    return startsWithAny(normalizedPrefix(text, longestOpener + 1), followUpOpeners);
}

bool isRevision(const QString& text, const QString& previous)
{
    const QStringList newWords = words(text);
    const QStringList oldWords = words(previous);
    if (newWords.isEmpty() || oldWords.isEmpty())
        return false;
    if (newWords == oldWords) // equal normalized texts: words never hold a space
        return true;
    const QSet<QString> a(newWords.begin(), newWords.end());
    const QSet<QString> b(oldWords.begin(), oldWords.end());
    if (a.size() < 5 || b.size() < 5)
        return false;
    const qsizetype shared
        = std::count_if(a.begin(), a.end(), [&](const QString& word) { return b.contains(word); });
    const qsizetype either = a.size() + b.size() - shared;
    return double(shared) / double(either) > 0.86;
}

double waitInterval(const QString& text, bool final, double minimum, bool adaptive)
{
    const double base = std::isfinite(minimum) ? std::min(std::max(minimum, 0.6), 3.0) : 1.2;
    if (!adaptive)
        return base;

    const QString t = Text::trimmed(text);
    const QString lower = t.toLower();
    qsizetype count = 0;
    QStringView last;
    forEachWord(lower, [&](qsizetype start, qsizetype end) {
        ++count;
        last = QStringView(lower).sliced(start, end - start);
        return true;
    });

    const bool unfinished = contains(danglingWords, last)
        || (!t.isEmpty()
            && std::find(danglingPunctuation.begin(), danglingPunctuation.end(), t.back())
                != danglingPunctuation.end())
        || (count <= 5 && contains(openCommandWords, last));
    if (unfinished)
        return std::min(std::max(base + 1.2, 2.4), 4.0);
    if (final || t.endsWith(u'?') || t.endsWith(u'.'))
        return base;
    return std::min(std::max(base + 0.35, 1.0), 4.0);
}

QString unconsumed(const QString& text, const QString& after)
{
    if (after.isEmpty())
        return Text::trimmed(text);

    // The consumed words and the text's tokens are walked side by side, so that nothing
    // of the (ever growing) cumulative text is copied unless it is returned.
    qsizetype position = 0;
    qsizetype consumedWords = 0;
    bool prefix = true;
    QString wordBuffer;
    QString tokenBuffer;
    forEachWord(after, [&](qsizetype start, qsizetype end) {
        ++consumedWords;
        QStringView token;
        if (!nextToken(text, position, token)
            || !equalLowercased(
                token, QStringView(after).sliced(start, end - start), tokenBuffer, wordBuffer)) {
            prefix = false;
            return false;
        }
        return true;
    });
    if (!prefix || consumedWords == 0)
        return Text::trimmed(text);

    QStringView next;
    if (!nextToken(text, position, next))
        return QString();
    return Text::trimmed(text.sliced(next.data() - text.data()));
}

} // namespace QuestionPolicy
