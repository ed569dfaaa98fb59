// Live actions and question correction.

#include "session/studio.h"

using namespace Qt::StringLiterals;

void Studio::clearSessionMaterial()
{
    if (busy || readingScreen)
        return;
    // The automatic answer is dropped, and what was heard so far counts as consumed.
    if (pending)
        pending->cancel();
    queuedAutomatic.reset();
    consumedTranscript = rawTranscript;
    if (capture)
        capture->commitTranscript();

    sessionReferences.modify([](SessionReferences& references) { references.clear(); });
    requestReferences.clear();
    transcript.modify([](RecentTranscript& window) { window.clear(); });
    previousInterviewerQuestion = QString();
    requestPreviousQuestion.clear();
    requestPreviousAnswer.clear();
    history = QList<Turn>();
    question = QString();
    answer = QString();
    answeredQuestion = QString();
    recoveryDraft = QString();
    followUp = false;
    status = u"Session material and answer history cleared · CV preserved"_s;
}
