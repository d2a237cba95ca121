#pragma once

#include "platform/ApplicationCatalogue.h"
#include "platform/Compositor.h"
#include "platform/FileTypeLookup.h"
#include "platform/GlobalShortcut.h"
#include "platform/KeystrokePoster.h"
#include "platform/Pasteboard.h"
#include "platform/PointerWatch.h"
#include "platform/Workspace.h"

#include <memory>

// The platform services one backend provides, created together by that backend's factory (the only
// place where the application chooses a backend). Shared: the services that use them keep references.
struct PlatformServices {
    std::shared_ptr<Pasteboard> pasteboard;
    std::shared_ptr<Workspace> workspace;
    std::shared_ptr<FileTypeLookup> fileTypes;
    std::shared_ptr<KeystrokePoster> keystrokes;
    std::shared_ptr<GlobalShortcut> globalShortcut;
    std::shared_ptr<ApplicationCatalogue> applications;
    std::shared_ptr<Compositor> compositor;
    // Null where presses cannot be watched (a display without XInput 2.2): windows then grab the pointer.
    std::shared_ptr<PointerWatch> pointerWatch;
};
