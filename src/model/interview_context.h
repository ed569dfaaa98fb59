#pragma once

#include <QString>

// Whether the candidate's own material (CV, job text, story bank) goes with an answer.
namespace InterviewContext {

// "CV & stories" always, "General knowledge" never; any other mode decides by the
// question: a concept or definition question is answered from general knowledge unless
// it speaks of the candidate ("your", "yourself", "you have", ...).
bool usePersonalContext(const QString& question, const QString& mode);

} // namespace InterviewContext
