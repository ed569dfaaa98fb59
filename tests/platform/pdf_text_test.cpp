/*
 * Checks text extraction from PDF bytes held in memory, and the ligature folding beside it. The
 * documents are made on the spot: pdfWithPages supplies pages with known lines, QPdfWriter a page
 * with only a drawing, and passwordProtectedPdf a hand-written file that claims to be encrypted.
 * Each goes to PdfText::text, which either returns the text or throws Unreadable with a reason.
 * foldLigatures is also called directly, on strings that need no document.
 */
#include "platform/pdf_text.h"

#include "support/sample_pdf.h"

#include <QBuffer>
#include <QPainter>
#include <QPdfWriter>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Enough structure for a reader to find the document's encryption, with a user
// password the empty one does not open.
QByteArray passwordProtectedPdf()
{
    QByteArray pdf = "%PDF-1.4\n";
    QList<qsizetype> offsets;
    // The offset is noted before the object is written, and the list's new length is the object's
    // number. The first call notes 9, the length of the header line, and writes "1 0 obj".
    const auto object = [&](const QByteArray& body) {
        offsets.append(pdf.size());
        pdf += QByteArray::number(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
    };
    object("<< /Type /Catalog /Pages 2 0 R >>");
    object("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>");
    // Object 4, which the trailer names as /Encrypt. Each run of 64 hex digits stands for the 32
    // bytes that revision 2 of the standard handler expects.
    object("<< /Filter /Standard /V 1 /R 2 /O <" + QByteArray(64, 'a') + "> /U <" + QByteArray(64, 'b')
        + "> /P -4 >>");
    // Taken before the word xref is written, because startxref has to give the place of that word.
    const qsizetype table = pdf.size();
    pdf += "xref\n0 5\n0000000000 65535 f \n";
    // Every table entry must be 20 bytes long: ten digits of offset and the ten characters that
    // follow.
    for (const qsizetype offset : offsets)
        pdf += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    const QByteArray id = "<00112233445566778899aabbccddeeff>";
    pdf += "trailer\n<< /Size 5 /Root 1 0 R /Encrypt 4 0 R /ID [" + id + " " + id + "] >>\nstartxref\n"
        + QByteArray::number(table) + "\n%%EOF\n";
    return pdf;
}

} // namespace

TEST(PdfText, PagesComeInOrderWithLigaturesWrittenOut)
{
    const QByteArray pdf = pdfWithPages({
        {u"Office efficiency, final flow"_s, u"Second line"_s},
        {u"Page two \uFB00 \uFB04 \uFB06"_s}, // ligature characters in the text itself
    });
    const QString text = PdfText::text(pdf);
    EXPECT_EQ(text, u"Office efficiency, final flow\nSecond line\nPage two ff ffl st"_s);
}

TEST(PdfText, DocumentWithoutTextGivesNothing)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    {
        // Leaving the block destroys the painter first and then the writer, which completes the
        // PDF before the buffer is read.
        QPdfWriter writer(&buffer);
        QPainter painter(&writer);
        painter.fillRect(QRect(100, 100, 2000, 1000), Qt::black); // a scanned page: pictures only
    }
    EXPECT_EQ(PdfText::text(buffer.data()), u""_s);
}

TEST(PdfText, LockedOrDamagedDocumentsAreUnreadable)
{
    using Reason = PdfText::Unreadable::Reason;
    const QByteArray whole = pdfWithPages({{u"Some text"_s}});
    // The last case cuts a good document to its first third, so the cross-reference table and
    // trailer at its end are gone.
    const std::pair<QByteArray, Reason> cases[] = {
        {passwordProtectedPdf(), Reason::locked},
        {"Plain text, not a PDF"_ba, Reason::notAPdf},
        {QByteArray(), Reason::notAPdf},
        {whole.left(whole.size() / 3), Reason::notAPdf},
    };
    for (const auto& [document, reason] : cases) {
        try {
            PdfText::text(document);
            ADD_FAILURE() << "no failure for a document of " << document.size() << " bytes";
        } catch (const PdfText::Unreadable& failure) {
            EXPECT_EQ(failure.reason, reason);
        }
    }
}

TEST(PdfText, FoldsEveryLatinLigature)
{
    EXPECT_EQ(PdfText::foldLigatures(u"\uFB00\uFB01\uFB02\uFB03\uFB04\uFB05\uFB06"_s), u"fffiflffifflstst"_s);
    // The Armenian ligature and the letter æ stay as they are, so the folding is narrower than a
    // general compatibility normalization.
    EXPECT_EQ(PdfText::foldLigatures(u"e\uFB03cient \uFB01le, \uFB07 \uFB13 \u00E6"_s),
        u"efficient file, \uFB07 \uFB13 \u00E6"_s); // only the seven Latin ligatures
}
