#include "model/text.h"

#include <QStringDecoder>
#include <QTextBoundaryFinder>

namespace Text {

QString trimmed(const QString& text)
{
    // QChar::isSpace is exactly the separator categories plus U+0009..U+000D and U+0085.
    return text.trimmed();
}

bool isWhiteSpaceOrLineBreak(QChar c)
{
    return c.isSpace();
}

bool containsWhiteSpaceOrLineBreak(QStringView text)
{
    for (QChar c : text) {
        if (c.isSpace())
            return true;
    }
    return false;
}

QString canonicalForm(const QString& text)
{
    return text.normalized(QString::NormalizationForm_C);
}

namespace {

// Position after the first n grapheme clusters, or -1 when the text has no more than n.
qsizetype boundaryAfter(const QString& text, qsizetype n)
{
    if (n <= 0)
        return 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() != -1) {
        if (++count == n)
            return finder.position() < text.size() ? finder.position() : -1;
    }
    return -1;
}

} // namespace

qsizetype characterCount(const QString& text)
{
    if (text.isEmpty())
        return 0;
    // Plain ASCII without CR is one character per code unit; skip the finder there.
    bool simple = true;
    for (QChar c : text) {
        if (c.unicode() >= 0x80 || c.unicode() == u'\r') {
            simple = false;
            break;
        }
    }
    if (simple)
        return text.size();
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

QString characterPrefix(const QString& text, qsizetype n)
{
    const qsizetype end = boundaryAfter(text, n);
    return end < 0 ? text : text.left(end);
}

QString characterSuffix(const QString& text, qsizetype n)
{
    const qsizetype total = characterCount(text);
    if (total <= n)
        return text;
    const qsizetype start = boundaryAfter(text, total - n);
    return start < 0 ? QString() : text.mid(start);
}

qsizetype utf8Size(QStringView text)
{
    qsizetype size = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text[i].unicode();
        if (u < 0x80) {
            size += 1;
        } else if (u < 0x800) {
            size += 2;
        } else if (QChar::isHighSurrogate(u) && i + 1 < text.size()
            && QChar::isLowSurrogate(text[i + 1].unicode())) {
            size += 4;
            ++i;
        } else {
            size += 3; // a lone surrogate becomes U+FFFD, also three bytes
        }
    }
    return size;
}

std::optional<QString> decodeUtf8(const QByteArray& bytes)
{
    // A leading byte-order mark is kept as U+FEFF: the bytes are the text, nothing is dropped.
    QStringDecoder decoder(
        QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

} // namespace Text
