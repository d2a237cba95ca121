#pragma once

#include "app/AppState.h"

#include <functional>

class StatusMenu;

// The application from start to exit: private folders, the single-instance lock, the X11 platform,
// the application state and the tray menu, then the event loop. main() runs it as it stands; a test
// build may adjust it through these hooks.
struct RunAdjustments {
    // Called with the options before the application state is made.
    std::function<void(AppState::Options&)> options;
    // Called once the application state exists, before the tray menu is made.
    std::function<void(AppState&)> state;
    // Called once the tray menu exists, before the event loop starts.
    std::function<void(StatusMenu&)> menu;
};

// The process's exit status: 0 after a normal quit and when another instance already runs for this
// data folder, 1 when the application cannot run (no display, a folder or lock it cannot use).
int runVellumo(int argc, char** argv, const RunAdjustments& adjustments = {});
