/*
 * Answers the checklist from a borrowed X connection and a speech model, both supplied by live(),
 * and asks them again at each call.
 */
#include "platform/desktop_capture_permissions.h"

#include "platform/x11_connection.h"

#include <xcb/xcb.h>

#include <utility>

DesktopCapturePermissions::DesktopCapturePermissions(xcb_connection_t* display, SpeechModel speechModel)
    : m_display(display)
    , m_speechModel(std::move(speechModel))
{
}

bool DesktopCapturePermissions::screenCaptureAllowed() const
{
    // The null test comes first because xcb reads the connection to find its error.
    return m_display != nullptr && xcb_connection_has_error(m_display) == 0;
}

bool DesktopCapturePermissions::speechRecognitionAuthorized() const
{
    return m_speechModel.loads();
}

std::shared_ptr<CapturePermissions> CapturePermissions::live()
{
    return std::make_shared<DesktopCapturePermissions>(applicationX11Connection(), SpeechModel::installed());
}
