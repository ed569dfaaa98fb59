#pragma once

#include <QByteArray>
#include <QString>

namespace PdfText {

// The text of every page of a PDF document, in page order, each page beginning on a new
// line. Typographic ligatures ("ﬁ", "ﬃ", ...) are written out as their letters, so that
// text quoted from the document matches what a reader types. A document without a text
// layer gives "". Throws KarvoError for a document that is locked by a password or is
// not a readable PDF.
QString text(const QByteArray& document);

// The text with the Latin ligatures U+FB00 to U+FB06 written out as their letters.
QString foldLigatures(QString text);

} // namespace PdfText
