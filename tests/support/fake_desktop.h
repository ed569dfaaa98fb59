#pragma once

#include "platform/capture_permissions.h"
#include "platform/file_panels.h"
#include "platform/workspace.h"
#include "session/setup_window.h"

#include <QList>
#include <QString>

#include <optional>

// Permissions as the test sets them.
struct FakeCapturePermissions final : CapturePermissions
{
    bool screen = true;
    bool speech = true;
    mutable int queries = 0;

    bool screenCaptureAllowed() const override;
    bool speechRecognitionAuthorized() const override;
};

// A desktop whose front application is what the test says; activation brings the
// application to the front.
struct FakeWorkspace final : Workspace
{
    std::optional<FrontApplication> front;
    QList<FrontApplication> activations;

    std::optional<FrontApplication> frontApplication() const override;
    void activate(const FrontApplication& application) override;
};

// A setup window that is open or not as the test says; hiding it is counted.
struct FakeSetupWindow final : SetupWindow
{
    bool visible = false;
    int hidden = 0;

    bool orderOut() override;
};

// Panels that give the test's answers in order (absent: the user cancelled; no answer
// left: cancelled too) and note what they were asked.
struct ScriptedFilePanels final : FilePanels
{
    QList<std::optional<QString>> answers;

    struct Request
    {
        QList<FileKind> kinds;               // the open panel's kinds; the save panel's one kind
        std::optional<QString> proposedName; // present for a save panel

        bool operator==(const Request&) const = default;
    };
    QList<Request> requests;

    std::optional<QString> chooseFileToOpen(const QList<FileKind>& kinds) override;
    std::optional<QString> chooseFileToSave(const QString& proposedName, FileKind kind) override;

private:
    std::optional<QString> nextAnswer();
};
