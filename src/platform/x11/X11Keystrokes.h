#pragma once

// Whether this display lets us post keystrokes to other applications (the XTEST extension), which
// pasting into the window the user was typing in needs. Main thread, after QGuiApplication exists.
bool x11CanPostKeystrokes();
