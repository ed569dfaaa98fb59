#pragma once

// The setup window as a screen selection needs it: out of the way while the user drags
// over the screen. The application shell, which owns the window, implements it; the
// session brings the window back through `Studio::setupRequest`, which the shell
// answers in any case.
class SetupWindow
{
public:
    virtual ~SetupWindow() = default;

    // Hides the window without closing it; says whether it was showing.
    virtual bool orderOut() = 0;
};
