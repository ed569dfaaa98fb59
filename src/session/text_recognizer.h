#pragma once

#include <QImage>
#include <QStringList>

// On-device text recognition of a picture, in English. Keeps no state between calls and
// may be called from any thread, from several at once.
class TextRecognizer
{
public:
    virtual ~TextRecognizer() = default;

    // The best reading of each line recognised, in reading order. Throws when the
    // recognition itself fails.
    virtual QStringList lines(const QImage& picture) const = 0;
};
