/*
 * Finds and re-activates the focused window by talking to the window manager through properties
 * and messages on the root window. The constructor settles the connection and the root; a null
 * m_display afterwards means there is no desktop to ask, and both public methods then do nothing.
 * Reading goes through atom() for the property's id and cardinal() for its value, and each of
 * these waits for a reply from the X server.
 */
#include "platform/x11_workspace.h"

#include "platform/x11_connection.h"

#include <QCoreApplication>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace {

// X11 replies are allocated by the library and freed by the caller.
template <typename Reply> struct Freed
{
    Reply* reply;
    ~Freed() { std::free(reply); }
};

// The source indication of a request from a tool acting on the user's direct command,
// which window managers do not treat as focus stealing.
constexpr quint32 sourceIsUserRequest = 2;

} // namespace

X11Workspace::X11Workspace(xcb_connection_t* display)
    : m_display(display)
{
    // A connection already in error counts as none. It can also break later, so the public methods
    // test it again.
    if (m_display == nullptr || xcb_connection_has_error(m_display) != 0) {
        m_display = nullptr;
        return;
    }
    const xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(m_display));
    if (screens.rem > 0)
        m_root = screens.data->root;
    else
        m_display = nullptr;
}

// The 0 lets the server create a name it does not know yet, so XCB_ATOM_NONE here means that the
// request failed.
quint32 X11Workspace::atom(const char* name) const
{
    const Freed<xcb_intern_atom_reply_t> reply{xcb_intern_atom_reply(
        m_display, xcb_intern_atom(m_display, 0, quint16(std::strlen(name)), name), nullptr)};
    return reply.reply != nullptr ? quint32(reply.reply->atom) : quint32(XCB_ATOM_NONE);
}

// Reads one 32-bit item. A property that is unset, of another type or format, or empty gives
// absent, so a real 0 can be told from no answer.
std::optional<quint32> X11Workspace::cardinal(quint32 window, quint32 property, quint32 type) const
{
    if (property == XCB_ATOM_NONE)
        return std::nullopt;
    const Freed<xcb_get_property_reply_t> reply{xcb_get_property_reply(
        m_display, xcb_get_property(m_display, 0, window, property, type, 0, 1), nullptr)};
    if (reply.reply == nullptr || reply.reply->type != type || reply.reply->format != 32
        || xcb_get_property_value_length(reply.reply) < int(sizeof(quint32)))
        return std::nullopt;
    quint32 value = 0;
    std::memcpy(&value, xcb_get_property_value(reply.reply), sizeof value);
    return value;
}

std::optional<FrontApplication> X11Workspace::frontApplication() const
{
    if (m_display == nullptr || xcb_connection_has_error(m_display) != 0)
        return std::nullopt;
    const std::optional<quint32> window = cardinal(m_root, atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW);
    if (!window || *window == XCB_WINDOW_NONE)
        return std::nullopt;
    const std::optional<quint32> process = cardinal(*window, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL);
    // A window without _NET_WM_PID counts as another program's.
    return FrontApplication{
        .handle = *window,
        .thisProcess = process && qint64(*process) == QCoreApplication::applicationPid(),
    };
}

void X11Workspace::activate(const FrontApplication& application)
{
    // Window ids have 32 bits: without the upper check, handle 0x100000005 would be cut to window
    // 5.
    if (m_display == nullptr || xcb_connection_has_error(m_display) != 0 || application.handle == 0
        || application.handle > 0xffffffffu)
        return;
    const quint32 activeWindow = atom("_NET_ACTIVE_WINDOW");
    if (activeWindow == XCB_ATOM_NONE)
        return;
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = quint32(application.handle);
    event.type = activeWindow;
    event.data.data32[0] = sourceIsUserRequest;
    event.data.data32[1] = XCB_CURRENT_TIME;
    // The message names the target window but goes to the root, where the window manager listens
    // with these masks.
    xcb_send_event(m_display, 0, m_root,
        XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
        reinterpret_cast<const char*>(&event));
    // xcb buffers requests; without the flush this one could wait until some later call.
    xcb_flush(m_display);
}

std::shared_ptr<Workspace> Workspace::live()
{
    return std::make_shared<X11Workspace>(applicationX11Connection());
}
