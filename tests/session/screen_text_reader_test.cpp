/*
 * Checks how ScreenTextReader turns recognized lines into one string, which sentence it fails
 * with, and what its self-test accepts. A scripted recognizer returns preset lines or fails on
 * demand and remembers the last picture it was given, so no real text recognition takes part. The
 * last test needs no recognizer: it measures the ink in the sample picture that the self-test
 * hands over.
 */
#include "session/screen_text_reader.h"

#include "support/karvo_message.h"
#include "support/scripted_screen_capture.h"

#include <gtest/gtest.h>

#include <optional>
#include <thread>

using namespace Qt::StringLiterals;

namespace {

const QString unavailable
    = u"On-device text recognition is unavailable. Type the question from the preview or try again."_s;
const QString nothingReadable
    = u"No readable text was found. Select a larger, clearer question area or type it from the preview."_s;

QImage somePicture()
{
    QImage picture(40, 20, QImage::Format_RGB32);
    picture.fill(Qt::white);
    return picture;
}

} // namespace

TEST(ScreenTextReader, ReadJoinsTheLinesUntrimmed)
{
    auto recognizer = std::make_shared<ScriptedTextRecognizer>();
    recognizer->reading = {u"  What is"_s, u"your name? "_s};
    const QImage picture = somePicture();
    EXPECT_EQ(ScreenTextReader(recognizer).read(picture), u"  What is\nyour name? "_s);
    EXPECT_EQ(recognizer->lastPicture(), picture);
}

TEST(ScreenTextReader, ReadFailsWithASentence)
{
    struct Case
    {
        std::optional<QStringList> reading; // absent: recognition fails
        QString message;
    };
    // Text counts as unreadable when nothing but whitespace is left, and that includes the
    // ideographic space U+3000. An empty list ends in the same sentence, while a failed
    // recognition has its own.
    const Case cases[] = {
        {std::nullopt, unavailable}, {QStringList{}, nothingReadable},
        {QStringList{u" "_s, u"\t\u3000"_s}, nothingReadable},
        {QStringList{u""_s, u""_s}, nothingReadable}, // "\n" alone
    };
    for (const Case& c : cases) {
        auto recognizer = std::make_shared<ScriptedTextRecognizer>();
        recognizer->fails = !c.reading;
        recognizer->reading = c.reading.value_or(QStringList{});
        EXPECT_EQ(karvoMessage([&] { ScreenTextReader(recognizer).read(somePicture()); }), c.message);
    }
    // A reader built without a recognizer fails with the same sentence as one whose recognizer
    // fails.
    EXPECT_EQ(karvoMessage([] { ScreenTextReader().read(somePicture()); }), unavailable);
}

TEST(ScreenTextReader, CheckLooksForTheSampleQuestionInWhatWasRead)
{
    // Case and runs of spaces do not matter and extra words may surround the question, but each of
    // its words must match: "capitol" fails, and so does a reading that lacks "capital".
    const std::pair<QStringList, bool> cases[] = {
        {{u"What is working capital?"_s}, true},
        {{u"WHAT IS  WORKING"_s, u"capital"_s}, true}, // words compared, lines joined
        {{u"Well, what is working capital, then?"_s}, true},
        {{u"What is working capitol?"_s}, false},
        {{u"What is working-capital?"_s}, true}, // hyphens part words
        {{u"What is working"_s, u""_s}, false},
    };
    for (const auto& [reading, passes] : cases) {
        auto recognizer = std::make_shared<ScriptedTextRecognizer>();
        recognizer->reading = reading;
        EXPECT_EQ(ScreenTextReader(recognizer).check(), passes) << reading.join(u'|').toStdString();
        EXPECT_EQ(recognizer->lastPicture(), ScreenTextReader::samplePicture());
    }

    // The self-test runs off the main thread.
    auto recognizer = std::make_shared<ScriptedTextRecognizer>();
    recognizer->reading = {u"What is working capital?"_s};
    bool passed = false;
    // The join orders the write to passed before the read below, so a plain bool is enough.
    std::thread([&] { passed = ScreenTextReader(recognizer).check(); }).join();
    EXPECT_TRUE(passed);
    EXPECT_EQ(recognizer->lastPicture(), ScreenTextReader::samplePicture());

    auto failing = std::make_shared<ScriptedTextRecognizer>();
    failing->fails = true;
    // A failing recognizer makes check() throw instead of returning false, which keeps "could not
    // read" apart from "read something else".
    EXPECT_EQ(karvoMessage([&] { ScreenTextReader(failing).check(); }), unavailable);
}

TEST(ScreenTextReader, SamplePictureIsOneBlackLineOnWhite)
{
    const QImage picture = ScreenTextReader::samplePicture();
    ASSERT_EQ(picture.size(), QSize(1100, 180));

    // The bounds of the ink. The baseline lies 70 pixels above the bottom edge.
    int left = picture.width(), right = -1, top = picture.height(), bottom = -1;
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            const QColor colour = picture.pixelColor(x, y);
            if (colour == Qt::white)
                continue;
            EXPECT_EQ(colour.red(), colour.green()); // grey shades of black ink only
            // Only pixels darker than mid-grey count, so faint smoothed edges do not widen the
            // bounds.
            if (qGray(colour.rgb()) < 128) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    }
    ASSERT_GE(right, 0) << "no text drawn";
    // The picture is 180 pixels high and the baseline lies 70 above the bottom: 180 - 70 = 110.
    const int baseline = 110;
    EXPECT_GE(left, 28);
    EXPECT_LE(left, 40);
    EXPECT_GT(right, 500); // a 48-pixel line of 24 characters
    EXPECT_LT(right, 1100 - 30);
    EXPECT_LT(top, baseline - 25); // capitals above the baseline
    EXPECT_GE(top, baseline - 48);
    EXPECT_GT(bottom, baseline); // the descender of "p"
    EXPECT_LE(bottom, baseline + 16);
}
