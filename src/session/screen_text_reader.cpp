/*
 * Turns a picture into text through the shared recogniser and reduces failures to two sentences
 * for the user: recognition unavailable, or nothing readable. The self-test sends a drawn question
 * through the same read() path, so it exercises real recognition.
 */
#include "session/screen_text_reader.h"

#include "model/errors.h"
#include "model/question_policy.h"
#include "model/text.h"

#include <QFontDatabase>
#include <QPainter>

#include <utility>

using namespace Qt::StringLiterals;

ScreenTextReader::ScreenTextReader(std::shared_ptr<const TextRecognizer> recognizer)
    : m_recognizer(std::move(recognizer))
{
}

namespace {

KarvoError recognitionUnavailable()
{
    return KarvoError(
        u"On-device text recognition is unavailable. Type the question from the preview or try again."_s);
}

} // namespace

QString ScreenTextReader::read(const QImage& picture) const
{
    if (m_recognizer == nullptr)
        throw recognitionUnavailable();
    QStringList lines;
    try {
        lines = m_recognizer->lines(picture);
    } catch (...) {
        // The recogniser's own exception is dropped here, whatever its type, so callers have just
        // KarvoError to handle.
        throw recognitionUnavailable();
    }
    QString text = lines.join(u'\n');
    if (Text::trimmed(text).isEmpty())
        throw KarvoError(u"No readable text was found. Select a larger, clearer question area or type it "
                         u"from the preview."_s);
    return text;
}

bool ScreenTextReader::check() const
{
    // Extra text around the question is tolerated, and the pattern omits the question mark, so
    // losing that mark does not fail the test.
    return QuestionPolicy::normalized(read(samplePicture())).contains(u"what is working capital"_s);
}

QImage ScreenTextReader::samplePicture()
{
    constexpr int width = 1100;
    constexpr int height = 180;
    // The line sits on a baseline 70 pixels above the bottom edge, 30 from the left.
    constexpr QPointF baseline(30, height - 70);
    QImage picture(width, height, QImage::Format_RGB32);
    picture.fill(Qt::white);
    QPainter painter(&picture);
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPixelSize(48); // 48 points at one point per pixel
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(baseline, u"What is working capital?"_s);
    // Painting must end before the return, or the painter would still be active on the image being
    // handed back.
    painter.end();
    return picture;
}
