#include "platform/capture_permissions.h"
#include "platform/desktop_capture_permissions.h"
#include "platform/workspace.h"
#include "platform/x11_workspace.h"

#include <QGuiApplication>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

// The test programs run offscreen: there is no X11 display to capture or to ask.
TEST(DesktopServices, WithoutAnX11DisplayNothingIsCapturedOrActivated)
{
    ASSERT_EQ(QGuiApplication::platformName(), "offscreen"_L1);
    const auto permissions = CapturePermissions::live();
    EXPECT_FALSE(permissions->screenCaptureAllowed());
    EXPECT_TRUE(permissions->speechRecognitionAuthorized()); // the model is installed

    const auto workspace = Workspace::live();
    EXPECT_EQ(workspace->frontApplication(), std::nullopt);
    workspace->activate({.handle = 1});

    EXPECT_FALSE(DesktopCapturePermissions(nullptr, {}).speechRecognitionAuthorized());
    EXPECT_EQ(X11Workspace(nullptr).frontApplication(), std::nullopt);
}
