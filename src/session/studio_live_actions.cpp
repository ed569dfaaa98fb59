#include "session/studio.h"

#include "model/interview_records.h"
#include "model/question_policy.h"
#include "model/text.h"

using namespace Qt::StringLiterals;

namespace {

QString noConnectionNotice()
{
    return u"Add your API keys in Connection first."_s;
}

// What Help now and every live action do first: show the overlay, then go on only when
// no answer runs and no screen question is under way (which is said).
bool showOverlayAndMayAct(Studio& studio)
{
    studio.overlayVisible = true;
    if (studio.busy)
        return false;
    if (studio.readingScreen || studio.showingScreenPreview) {
        studio.liveNotice = u"Finish screen capture or close its review first."_s;
        return false;
    }
    return true;
}

} // namespace

void Studio::helpNow()
{
    if (!showOverlayAndMayAct(*this))
        return;
    if (correctingQuestion) {
        applyQuestionCorrection();
        if (correctingQuestion)
            return;
    }
    if (Text::trimmed(question).isEmpty()) {
        liveNotice = u"No question yet. Start listening or enter a question in Interview view."_s;
        return;
    }
    if (!hasConnections()) {
        liveNotice = noConnectionNotice();
        return;
    }
    startAnswer();
}

void Studio::performLiveAction(LiveAction action)
{
    // A second press of the capture key ends the selection in progress; its completion
    // reports the cancellation.
    if (action == LiveAction::capture && readingScreen && screenSelector) {
        screenSelector->cancel();
        return;
    }
    if (!showOverlayAndMayAct(*this))
        return;
    switch (action) {
    case LiveAction::capture:
        readScreenQuestion(true);
        return;
    case LiveAction::next:
        nextQuestion();
        liveNotice = std::nullopt;
        return;
    case LiveAction::shorter:
    case LiveAction::details:
    case LiveAction::retry:
        break;
    }
    if (answeredQuestion->isEmpty()) {
        liveNotice = u"Get an answer first, then use this action."_s;
        return;
    }
    if (!hasConnections()) {
        liveNotice = noConnectionNotice();
        return;
    }
    if (action == LiveAction::shorter)
        startAnswer(true, answeredQuestion.value());
    else if (action == LiveAction::details)
        startAnswer(false, answeredQuestion.value(), u"Detailed"_s);
    else
        retryAnswer();
}

void Studio::retryAnswer()
{
    if (busy)
        return;
    const QString again = failedQuestion.isEmpty() ? answeredQuestion.value() : failedQuestion;
    if (!again.isEmpty())
        startAnswer(false, again);
}

void Studio::anotherExample()
{
    const qsizetype count = PersonalEvidence::stories(stories).size();
    if (count == 0) {
        error = u"Add real examples to your story bank first. Mivo will not invent a different experience."_s;
        return;
    }
    // From -1 (automatic) the first press picks story 0; an index left beyond a shorter
    // story bank wraps like any other.
    selectedStory = int((qsizetype(selectedStory) + 1) % count);
    startAnswer(false, answeredQuestion->isEmpty() ? question.value() : answeredQuestion.value());
}

void Studio::nextQuestion()
{
    dropAutomaticAnswer();
    lastQuestion.clear();
    correctingQuestion = false;
    consumeTranscript();
    question = QString();
    followUp = false;
    status = listening ? u"Listening for the next question"_s : u"Ready for the next question"_s;
}

void Studio::beginQuestionCorrection()
{
    dropAutomaticAnswer();
    editedQuestion = question.value();
    correctingQuestion = true;
}

void Studio::applyQuestionCorrection()
{
    const QString corrected = Text::trimmed(editedQuestion);
    if (corrected.isEmpty()) {
        liveNotice = u"Enter the corrected question first."_s;
        return;
    }
    question = corrected;
    followUp = QuestionPolicy::isFollowUp(corrected);
    consumeTranscript();
    correctingQuestion = false;
    liveNotice = std::nullopt;
    status = u"Question corrected · use Help now when ready"_s;
}

void Studio::enterLiveWorkspace()
{
    interviewMode = true;
    overlayVisible = true;
}

void Studio::clearSessionMaterial()
{
    if (busy || readingScreen)
        return;
    dropAutomaticAnswer();
    consumeTranscript();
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
