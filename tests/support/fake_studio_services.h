#pragma once

#include "session/studio_services.h"
#include "support/fake_desktop.h"
#include "support/scripted_audio_capture.h"
#include "support/scripted_screen_capture.h"

#include <QList>

#include <memory>

// Every service of the session as a fake, kept here so the test can drive and inspect
// them. services() hands them over.
struct FakeStudioServices
{
    // The script of the next captures; each capture made is kept in captures.
    ScriptedAudioCapture::Script audioScript;
    QList<std::shared_ptr<ScriptedAudioCapture>> captures;

    std::shared_ptr<ScriptedScreenSelector::Record> selectors
        = std::make_shared<ScriptedScreenSelector::Record>();
    std::shared_ptr<ScriptedTextRecognizer> recognizer = std::make_shared<ScriptedTextRecognizer>();
    std::shared_ptr<FakeCapturePermissions> permissions = std::make_shared<FakeCapturePermissions>();
    std::shared_ptr<FakeWorkspace> workspace = std::make_shared<FakeWorkspace>();
    std::shared_ptr<ScriptedFilePanels> filePanels = std::make_shared<ScriptedFilePanels>();
    std::shared_ptr<FakeSetupWindow> setupWindow = std::make_shared<FakeSetupWindow>();

    // The fakes must outlive the services made from them.
    StudioServices services();
};
