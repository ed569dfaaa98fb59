#pragma once

#include "platform/workspace.h"

#include <QtGlobal>

struct xcb_connection_t;

// The front application of an X11 desktop: the window manager's _NET_ACTIVE_WINDOW,
// with the process of that window from its _NET_WM_PID.
class X11Workspace final : public Workspace
{
public:
    // The connection is borrowed; null means there is no X11 display and no front
    // application.
    explicit X11Workspace(xcb_connection_t* display);

    std::optional<FrontApplication> frontApplication() const override;
    void activate(const FrontApplication& application) override;

private:
    quint32 atom(const char* name) const;
    std::optional<quint32> cardinal(quint32 window, quint32 property, quint32 type) const;

    xcb_connection_t* m_display;
    quint32 m_root = 0;
};
