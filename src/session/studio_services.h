#pragma once

#include "model/audio_capture.h"
#include "platform/capture_permissions.h"
#include "platform/file_panels.h"
#include "platform/workspace.h"
#include "session/screen_region_selector.h"
#include "session/screen_text_reader.h"
#include "session/setup_window.h"

#include <functional>
#include <memory>

// Makes a new, idle audio capture for one listening run or one audio test; runs on the
// main thread. Captures are shared because a run's start and stop may both be awaited
// while the session moves on to a new capture.
using AudioCaptureFactory = std::function<std::shared_ptr<AudioCapture>()>;

// Makes a new, idle region selector for one screen question; runs on the main thread.
using ScreenSelectorFactory = std::function<std::unique_ptr<ScreenRegionSelector>()>;

// Everything the session takes from the capture subsystem and the desktop, handed over
// in one piece: the application shell fills it with the real services, tests with fakes.
struct StudioServices
{
    AudioCaptureFactory audioFactory;
    ScreenSelectorFactory screenSelector;
    ScreenTextReader textReader;
    std::shared_ptr<CapturePermissions> permissions;
    std::shared_ptr<Workspace> workspace;
    std::shared_ptr<FilePanels> filePanels;
    // Absent when there is no setup window to hide (a session without windows).
    std::shared_ptr<SetupWindow> setupWindow;
};
