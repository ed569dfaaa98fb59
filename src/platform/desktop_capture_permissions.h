#pragma once

#include "platform/capture_permissions.h"
#include "platform/speech_model.h"

struct xcb_connection_t;

// On X11 any client may read the screen, so capture works whenever the program has a
// working connection to an X server. There is no speech permission on Linux: speech
// is "authorised" when the on-device model is installed and loads.
class DesktopCapturePermissions final : public CapturePermissions
{
public:
    // The connection is borrowed; null means the program runs without an X11 display
    // (Wayland, offscreen).
    DesktopCapturePermissions(xcb_connection_t* display, SpeechModel speechModel);

    bool screenCaptureAllowed() const override;
    bool speechRecognitionAuthorized() const override;

private:
    xcb_connection_t* m_display;
    SpeechModel m_speechModel;
};
