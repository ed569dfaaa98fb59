#pragma once

#include <QByteArray>
#include <QString>

// A chat completion sent as one JSON body rather than as an event stream: what an
// answer, the highlights run and the connection test take from it.
struct AnswerReply
{
    // Larger bodies are not read.
    static constexpr qint64 maximumBytes = 2'000'000;

    QString content; // choices[0].message.content, as sent
    // The first choice's finish_reason says the text was cut off ("length"), failed
    // ("error") or withheld ("content_filter").
    bool stoppedEarly = false;
    // "choices" holds objects only (the answer looks at the first one alone).
    bool everyChoiceIsAnObject = false;

    // Throws DecodingError for a body that is not JSON, and KarvoError
    // noReadableAnswerMessage() when the body has no choices[0].message.content string.
    static AnswerReply read(const QByteArray& body);

    static QString tooLargeMessage();
    static QString noReadableAnswerMessage();
    static QString stoppedEarlyMessage();
};
