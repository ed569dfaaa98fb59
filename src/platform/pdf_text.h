#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

namespace PdfText {

// Why a document gave no text at all; the caller words the sentence for the user.
class Unreadable : public std::exception
{
public:
    enum class Reason { notAPdf, locked };

    explicit Unreadable(Reason reason)
        : reason(reason)
    {
    }
    const char* what() const noexcept override;

    Reason reason;
};

// The text of every page of a PDF document, in page order, each page beginning on a new
// line. Typographic ligatures ("ﬁ", "ﬃ", ...) are written out as their letters, so that
// text quoted from the document matches what a reader types. A document without a text
// layer gives "". Throws Unreadable for a document that is locked by a password or is
// not a readable PDF.
QString text(const QByteArray& document);

// The text with the Latin ligatures U+FB00 to U+FB06 written out as their letters.
QString foldLigatures(QString text);

} // namespace PdfText
