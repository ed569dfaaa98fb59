#include "support/fake_desktop.h"

#include <utility>

bool FakeCapturePermissions::screenCaptureAllowed() const
{
    // Counted in a const method, which works because the counter is mutable; both permissions
    // share it.
    ++queries;
    return screen;
}

bool FakeCapturePermissions::speechRecognitionAuthorized() const
{
    ++queries;
    return speech;
}

std::optional<FrontApplication> FakeWorkspace::frontApplication() const
{
    return front;
}

void FakeWorkspace::activate(const FrontApplication& application)
{
    activations.append(application);
    front = application;
}

bool FakeSetupWindow::orderOut()
{
    ++hidden;
    // Gives the visibility from before the call, so a second call gives false while hidden still
    // rises.
    return std::exchange(visible, false);
}

std::optional<QString> ScriptedFilePanels::chooseFileToOpen(const QList<FileKind>& kinds)
{
    requests.append({.kinds = kinds});
    return nextAnswer();
}

std::optional<QString> ScriptedFilePanels::chooseFileToSave(const QString& proposedName, FileKind kind)
{
    requests.append({.kinds = {kind}, .proposedName = proposedName});
    return nextAnswer();
}

std::optional<QString> ScriptedFilePanels::nextAnswer()
{
    // An exhausted script reads as a cancelled panel.
    if (answers.isEmpty())
        return std::nullopt;
    return answers.takeFirst();
}
