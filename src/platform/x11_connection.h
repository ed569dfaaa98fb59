#pragma once

struct xcb_connection_t;

// The X11 connection of the running Qt application: present only when a
// QGuiApplication runs on the "xcb" platform, null otherwise (Wayland, offscreen, no
// application yet). Owned by Qt.
xcb_connection_t* applicationX11Connection();
