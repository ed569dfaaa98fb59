#pragma once

#include "session/text_recognizer.h"

#include <QImage>
#include <QString>

#include <memory>

// Reads the question in a captured screen region, and tests that reading works.
// Copies share the recogniser; every call may run on any thread.
class ScreenTextReader
{
public:
    // Without a recogniser every read fails as recognition being unavailable.
    explicit ScreenTextReader(std::shared_ptr<const TextRecognizer> recognizer = nullptr);

    // The recognised lines joined by "\n", not trimmed. Throws KarvoError when
    // recognition fails or finds nothing but white space.
    QString read(const QImage& picture) const;

    // The self-test: reads a generated picture of a sample question and says whether
    // the question came back. Throws what read() throws.
    bool check() const;

    // The self-test's picture: "What is working capital?" in black on white.
    static QImage samplePicture();

private:
    std::shared_ptr<const TextRecognizer> m_recognizer;
};
