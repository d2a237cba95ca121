#pragma once

#include "app/AppState.h"

#include <functional>

class StatusMenu;

// The application from start to exit: private folders, the single-instance lock, the X11 platform,
// the application state and the tray menu, then the event loop. main() runs it as it stands; a test
// build gives other options and watches the run through the objects' signals.
struct RunAdjustments {
    // The application state's options.
    AppState::Options options;
    // Called once the application state and the tray menu exist, before the first notice is shown and
    // before the event loop starts: where signals are connected to see the run from its start.
    std::function<void(AppState&, StatusMenu&)> started;
};

// The process's exit status: 0 after a normal quit and when another instance already runs for this
// data folder, 1 when the application cannot run (no display, a folder or lock it cannot use).
int runVellumo(int argc, char** argv, const RunAdjustments& adjustments = {});
