#pragma once

#include <QJsonArray>
#include <QString>
#include <QStringView>

// The two chat messages of every answer request. The system message says how to answer
// (in the candidate's voice, how long, what may be claimed, how to sound spoken aloud,
// how to treat captured passages, how to format code); the user message carries this
// question's material in labelled sections. The wording is part of the behaviour: the
// answers depend on it.
namespace AnswerPrompt {

// The fixed pieces of the system message, in the order the message puts them together.
extern const QStringView evidenceRule;    // with personal material
extern const QStringView noBiographyRule; // without it
extern const QStringView opening;         // ends with "within ", the band follows
extern const QStringView answerRules;     // begins with " words"
extern const QStringView spokenAnswerStyle;
extern const QStringView referenceInstructions;
extern const QStringView formatRule;

// The spoken words the opening asks for: "40–65" for "Brief", "130–190" for "Detailed",
// "75–115" for any other length.
QStringView band(const QString& length);

QString systemMessage(const QString& length, bool personal);

// The story the candidate chose (counted from 0 among the stories of the bank), or
// "Automatic selection" when the index names none.
QString preferredStory(const QString& storyBank, int selectedStory);

// What the user message carries, inserted unchanged. Without personal material the
// CV, job text and story bank are empty.
struct Material
{
    QString references; // the captured passages as a prompt block
    QString cv;
    QString role; // the job description
    QString stories;
    QString previousQuestion; // empty unless the question is a follow-up
    QString previousAnswer;   // empty unless the question is a follow-up
    QString preferredStory;
    QString question; // trimmed
};

QString userMessage(const Material& material);

// The request body's "messages": the system message, then the user message.
QJsonArray messages(const QString& systemMessage, const QString& userMessage);

} // namespace AnswerPrompt
