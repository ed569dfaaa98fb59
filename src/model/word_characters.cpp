#include "model/word_characters.h"

namespace WordCharacters {

bool isAlphabetic(char32_t c)
{
    if (QChar::isLetter(c) || QChar::category(c) == QChar::Number_Letter)
        return true;
    // Symbols with the Other_Alphabetic property. Alphabetic marks are not listed: a
    // mark joins the character before it, so it never starts a character of its own
    // in ordinary text.
    return (c >= 0x24B6 && c <= 0x24E9) || (c >= 0x1F130 && c <= 0x1F149) || (c >= 0x1F150 && c <= 0x1F169)
        || (c >= 0x1F170 && c <= 0x1F189);
}

bool isLetterOrNumberOutsideAscii(char32_t c)
{
    return isAlphabetic(c) || QChar::isNumber(c);
}

bool isWordCharacter(char32_t c)
{
    if (c == 0x200C || c == 0x200D)
        return true;
    switch (QChar::category(c)) {
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
    case QChar::Number_DecimalDigit:
    case QChar::Punctuation_Connector:
        return true;
    default:
        return isAlphabetic(c);
    }
}

} // namespace WordCharacters
