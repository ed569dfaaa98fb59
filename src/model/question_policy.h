#pragma once

#include <QString>
#include <QStringList>

// Stateless rules on the interviewer's text, whether it comes from the speech
// recogniser, the keyboard or a screen capture. They run on every transcript update,
// so each one is a single pass over its text; any thread may call them.
namespace QuestionPolicy {

// The lowercase words of the text, in order, repeats kept: the pieces between the
// characters that are neither letters nor numbers ("What's your name?" gives "what",
// "s", "your", "name").
QStringList words(const QString& text);

// The words joined by single spaces; "" for a text without words.
QString normalized(const QString& text);

// Whether the text holds a "?" anywhere, or its normalized form starts with a
// question opener.
bool isQuestion(const QString& text);

// Whether the normalized text starts with a follow-up opener ("and ", "what about", ...).
bool isFollowUp(const QString& text);

// Whether the text restates the previous question: the same normalized text, or, with
// at least five distinct words on both sides, more than 86% of the words shared.
bool isRevision(const QString& text, const QString& previous);

// Seconds of silence after the last recognised word before the text counts as a
// complete question, between 0.6 and 4.0. minimum is the user's pause (1.2 when it is
// not a finite number); with adaptive timing an unfinished phrase waits longer.
double waitInterval(const QString& text, bool final, double minimum, bool adaptive);

// The part of the recogniser's cumulative text that follows the words of the consumed
// text, trimmed; all of the text, trimmed, when it no longer starts with those words.
QString unconsumed(const QString& text, const QString& after);

} // namespace QuestionPolicy
