/*
 * Tests X11Workspace and DesktopCapturePermissions on a live X display with a window manager. The
 * fixture opens its own connection, which the tests also hand to the classes under test, and
 * creates windows with or without a process id. Activation goes through the window manager and
 * takes effect later, so results are polled with eventually() instead of read once. Broken and
 * null connections are tried as well.
 */
#include "platform/desktop_capture_permissions.h"
#include "platform/x11_workspace.h"

#include <QCoreApplication>
#include <QThread>

#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>

namespace {

// Set by scripts/lib/with-services, which runs a display with a window manager of its
// own for these tests.
const char* testDisplay()
{
    return std::getenv("MIVO_TEST_DISPLAY");
}

// Waits for a condition the X server and the window manager bring about in their own
// time; false if it never comes.
bool eventually(const std::function<bool()>& condition)
{
    // A steady clock, so a change of the system time cannot shorten or stretch the ten seconds.
    // The condition is tried at least once, then about every 20 ms.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > giveUp)
            return false;
        QThread::msleep(20);
    }
    return true;
}

class X11Desktop : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NE(testDisplay(), nullptr)
            << "No test display: run these tests through scripts/lib/with-services (scripts/test does).";
        connection = xcb_connect(testDisplay(), nullptr);
        // xcb_connect returns an object even when it fails, so the error state is what has to be
        // checked, not the pointer.
        ASSERT_EQ(xcb_connection_has_error(connection), 0) << "cannot reach " << testDisplay();
        root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    }

    void TearDown() override
    {
        if (connection != nullptr)
            xcb_disconnect(connection);
    }

    xcb_atom_t atom(const char* name)
    {
        // The 0 asks the server to create the name if it does not exist yet. The reply is
        // allocated with malloc, hence free.
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, std::uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t result = reply->atom;
        std::free(reply);
        return result;
    }

    // A mapped top-level window that the window manager has taken on; with a process
    // id when given one.
    xcb_window_t window(std::optional<std::uint32_t> processID)
    {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
        const xcb_window_t id = xcb_generate_id(connection);
        xcb_create_window(connection, XCB_COPY_FROM_PARENT, id, root, 0, 0, 200, 100, 0,
            XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        // Set before the window is mapped, so the process id is already there when the window
        // manager first sees the window.
        if (processID)
            xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL,
                32, 1, &*processID);
        xcb_map_window(connection, id);
        xcb_flush(connection);
        // A window manager puts WM_STATE on a window once it manages it. Until then the property
        // is missing and its reply has the type None.
        const xcb_atom_t state = atom("WM_STATE");
        // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(eventually([&] {
            xcb_get_property_reply_t* reply = xcb_get_property_reply(
                connection, xcb_get_property(connection, 0, id, state, XCB_ATOM_ANY, 0, 2), nullptr);
            const bool managed = reply != nullptr && reply->type != XCB_ATOM_NONE;
            std::free(reply);
            return managed;
        })) << "the window manager did not take on the window";
        return id;
    }

    xcb_connection_t* connection = nullptr;
    xcb_window_t root = 0;
};

} // namespace

TEST_F(X11Desktop, FrontApplicationFollowsActivation)
{
    X11Workspace workspace(connection);
    const auto ours = std::uint32_t(QCoreApplication::applicationPid());
    const xcb_window_t own = window(ours);
    // Any number other than our own process id will do; no such process has to exist.
    const xcb_window_t other = window(ours + 1);
    const xcb_window_t unknown = window(std::nullopt); // says nothing of its process

    // No two neighbours are the same window, so each step needs a real change. The first window
    // comes round again at the end, which shows that activation also works backwards.
    const FrontApplication cases[] = {
        {.handle = other, .thisProcess = false},
        {.handle = own, .thisProcess = true},
        {.handle = unknown, .thisProcess = false},
        {.handle = other, .thisProcess = false},
    };
    for (const FrontApplication& application : cases) {
        workspace.activate({.handle = application.handle});
        EXPECT_TRUE(eventually([&] { return workspace.frontApplication() == application; }))
            << "window " << application.handle;
    }

    // A window that has gone away is not brought back, and nothing else moves.
    xcb_destroy_window(connection, own);
    xcb_flush(connection);
    workspace.activate({.handle = own, .thisProcess = true});
    workspace.activate({.handle = 0});
    // That nothing happens cannot be waited for with eventually(), which would succeed at once.
    // The pause gives a wrong activation time to show before the single check.
    QThread::msleep(200);
    EXPECT_EQ(workspace.frontApplication(), (FrontApplication{.handle = other, .thisProcess = false}));
}

TEST_F(X11Desktop, ScreenCaptureNeedsAWorkingDisplay)
{
    EXPECT_TRUE(DesktopCapturePermissions(connection, SpeechModel::installed()).screenCaptureAllowed());
    EXPECT_FALSE(DesktopCapturePermissions(nullptr, SpeechModel::installed()).screenCaptureAllowed());

    // A display that is not there leaves a connection in error.
    xcb_connection_t* broken = xcb_connect(":4242", nullptr);
    // Makes sure that the connection really is in error, or the checks after it would prove
    // nothing.
    ASSERT_NE(xcb_connection_has_error(broken), 0);
    EXPECT_FALSE(DesktopCapturePermissions(broken, SpeechModel::installed()).screenCaptureAllowed());
    X11Workspace brokenWorkspace(broken);
    EXPECT_EQ(brokenWorkspace.frontApplication(), std::nullopt);
    // No result to compare: the call only has to return on a connection in error.
    brokenWorkspace.activate({.handle = root});
    // A failed connection still has to be released.
    xcb_disconnect(broken);
}
