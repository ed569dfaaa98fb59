#include "platform/pdf_text.h"

#include <QRectF>

#include <poppler-qt6.h>

#include <array>
#include <mutex>

using namespace Qt::StringLiterals;

namespace PdfText {

namespace {

// The ligatures from U+FB00 on, in order: ff, fi, fl, ffi, ffl, long s + t, st.
constexpr std::array<QStringView, 7> ligatureLetters{u"ff", u"fi", u"fl", u"ffi", u"ffl", u"st", u"st"};
constexpr char16_t firstLigature = u'\uFB00';

void ignoreMessage(const QString&, const QVariant&)
{
}

} // namespace

QString foldLigatures(QString text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t code = text[i].unicode();
        if (code >= firstLigature && code < firstLigature + ligatureLetters.size()) {
            const QStringView letters = ligatureLetters[code - firstLigature];
            text.replace(i, 1, letters.data(), letters.size());
            i += letters.size() - 1;
        }
    }
    return text;
}

const char* Unreadable::what() const noexcept
{
    return reason == Reason::locked ? "the PDF is locked by a password" : "not a readable PDF";
}

QString text(const QByteArray& document)
{
    // The library reports every damaged structure it meets on stderr; the program keeps
    // no log beyond its trace file, and a damaged file gets a sentence below.
    static std::once_flag quiet;
    std::call_once(quiet, [] { Poppler::setDebugErrorFunction(ignoreMessage, QVariant()); });

    const std::unique_ptr<Poppler::Document> pdf = Poppler::Document::loadFromData(document);
    if (pdf == nullptr)
        throw Unreadable(Unreadable::Reason::notAPdf);
    if (pdf->isLocked())
        throw Unreadable(Unreadable::Reason::locked);

    QString result;
    for (int index = 0; index < pdf->numPages(); ++index) {
        const std::unique_ptr<Poppler::Page> page = pdf->page(index);
        if (page == nullptr)
            continue;
        if (!result.isEmpty() && !result.endsWith(u'\n'))
            result += u'\n';
        result += page->text(QRectF());
    }
    return foldLigatures(std::move(result));
}

} // namespace PdfText
