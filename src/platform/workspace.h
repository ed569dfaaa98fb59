#pragma once

#include <QtGlobal>

#include <memory>
#include <optional>

// The application whose window has the keyboard focus, as the workspace saw it.
struct FrontApplication
{
    quint64 handle = 0;       // meaningful only to the workspace that gave it
    bool thisProcess = false; // the window is one of this program's own

    bool operator==(const FrontApplication&) const = default;
};

// The desktop's front application and its re-activation, so that a screen capture can
// hand the focus back to the meeting app the user was in.
class Workspace
{
public:
    virtual ~Workspace() = default;

    // Absent when the desktop does not say (no window manager, no X11 display).
    virtual std::optional<FrontApplication> frontApplication() const = 0;
    // Asks the desktop to bring the application forward again; an application that has
    // gone away is ignored.
    virtual void activate(const FrontApplication& application) = 0;

    // The desktop of the running program; asked for once the application object
    // exists, since the display is the application's.
    static std::shared_ptr<Workspace> live();
};
