#pragma once

#include <QChar>
#include <QStringView>

// Which characters make words, for the rules that compare the words of texts.
namespace WordCharacters {

// The Unicode Alphabetic property: letters, letter numbers and the alphabetic symbols
// (circled and squared Latin letters) that QChar::isLetter leaves out.
bool isAlphabetic(char32_t c);

bool isLetterOrNumberOutsideAscii(char32_t c);

// A letter or a number in the sense of the words of a text: alphabetic, or of any
// numeric type.
inline bool isLetterOrNumber(char32_t c)
{
    return c < 0x80 ? QChar::isLetterOrNumber(c) : isLetterOrNumberOutsideAscii(c);
}

// A word character of a regular-expression word boundary, with the wider Unicode
// meaning (alphabetic, marks, decimal digits, connector punctuation, joiners), so that
// an accented letter never ends a word.
bool isWordCharacter(char32_t c);

// The code point that starts at position i of the text (a lone surrogate stands for
// itself).
inline char32_t codePointAt(QStringView text, qsizetype i)
{
    const QChar c = text[i];
    if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
        return QChar::surrogateToUcs4(c, text[i + 1]);
    return c.unicode();
}

// The code point that ends just before position i of the text.
inline char32_t codePointBefore(QStringView text, qsizetype i)
{
    const QChar c = text[i - 1];
    if (c.isLowSurrogate() && i >= 2 && text[i - 2].isHighSurrogate())
        return QChar::surrogateToUcs4(text[i - 2], c);
    return c.unicode();
}

} // namespace WordCharacters
