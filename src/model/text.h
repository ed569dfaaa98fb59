#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <optional>

// Text rules shared by every record and rule: "characters" are user-perceived
// characters (grapheme clusters), "trimmed" removes white space and line breaks.
namespace Text {

// White space and line breaks at both ends removed (tab, LF, VT, FF, CR, NEL and the
// Unicode separator categories, U+2028 and U+2029 among them).
QString trimmed(const QString& text);

// Whether c is white space or a line break in the sense of trimmed().
bool isWhiteSpaceOrLineBreak(QChar c);

// Whether the text holds any white space or line break anywhere.
bool containsWhiteSpaceOrLineBreak(QStringView text);

// The text in Unicode normalisation form C. Two texts are equal, as users and the
// platform's own string comparison see them, when their canonical forms are equal
// ("é" written as one code point or as "e" and a combining accent).
QString canonicalForm(const QString& text);

// Number of user-perceived characters.
qsizetype characterCount(const QString& text);

// The first / last n user-perceived characters (all of the text when shorter).
QString characterPrefix(const QString& text, qsizetype n);
QString characterSuffix(const QString& text, qsizetype n);

// Number of UTF-8 bytes of the text.
qsizetype utf8Size(QStringView text);

// Decodes UTF-8 strictly: absent when any byte sequence is invalid (QString::fromUtf8
// would silently put U+FFFD in its place).
std::optional<QString> decodeUtf8(const QByteArray& bytes);

} // namespace Text
