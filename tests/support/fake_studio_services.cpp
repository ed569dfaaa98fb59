/*
 * Hands the test's own fakes to the session, so that their state can be read back afterwards.
 */
#include "support/fake_studio_services.h"

StudioServices FakeStudioServices::services()
{
    return {
        .audioFactory =
            [this] {
                // Copies the script now; later changes to audioScript reach only later captures.
                auto capture = std::make_shared<ScriptedAudioCapture>(audioScript);
                captures.append(capture);
                return std::shared_ptr<AudioCapture>(capture);
            },
        .screenSelector = ScriptedScreenSelector::factory(selectors),
        .textReader = ScreenTextReader(recognizer),
        .permissions = permissions,
        .workspace = workspace,
        .filePanels = filePanels,
        .setupWindow = setupWindow,
    };
}
