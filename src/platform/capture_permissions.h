#pragma once

#include <memory>

// What the readiness checklist asks of the desktop before capture starts. Both answers
// are read only: asking never prompts the user and never starts anything.
class CapturePermissions
{
public:
    virtual ~CapturePermissions() = default;

    // Whether a region of the screen can be captured now.
    virtual bool screenCaptureAllowed() const = 0;
    // Whether speech can be recognised on this computer.
    virtual bool speechRecognitionAuthorized() const = 0;

    // The desktop's answers for the running program; asked for once the application
    // object exists, since the display is the application's.
    static std::shared_ptr<CapturePermissions> live();
};
