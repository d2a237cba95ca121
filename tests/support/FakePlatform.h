#pragma once

#include "model/ClipStore.h"
#include "model/DefaultsDatabase.h"
#include "model/PreferencesStore.h"
#include "platform/PlatformServices.h"
#include "platform/fake/FakeApplicationCatalogue.h"
#include "platform/fake/FakeCompositor.h"
#include "platform/fake/FakeFileTypeLookup.h"
#include "platform/fake/FakeGlobalShortcut.h"
#include "platform/fake/FakeKeystrokePoster.h"
#include "platform/fake/FakePasteboard.h"
#include "platform/fake/FakePointerWatch.h"
#include "platform/fake/FakeWorkspace.h"

#include <QTemporaryDir>

#include <memory>

// What the tests of capture, paste, the panel and the application stand on. A fixture derives from the
// ones it needs (before its own members, which are built after them and may take them), so that
// tests name `store`, `pasteboard`, `workspace`... directly.

// The user's preferences and the stack, kept in a temporary folder that goes with the test.
struct TemporaryStore {
    QTemporaryDir dir;
    DefaultsDatabase defaults{dir.filePath(QStringLiteral("preferences.json"))};
    PreferencesStore preferences{defaults};
    ClipStore store{preferences};
};

// Every platform service, faked: nothing installed, no compositing manager, the pointer not watched.
struct FakePlatform {
    FakePasteboard pasteboard;
    FakeWorkspace workspace;
    FakeFileTypeLookup fileTypes;
    FakeKeystrokePoster keystrokes;
    FakeGlobalShortcut globalShortcut;
    FakeApplicationCatalogue applications;
    FakeCompositor compositor;
    FakePointerWatch pointerWatch;

    // The services as a backend hands them to the application. They do not own the fakes, which
    // outlive whatever is built on them in a test, and stay here for the test to drive and inspect.
    PlatformServices services() {
        return {unowned(pasteboard),     unowned(workspace),    unowned(fileTypes),  unowned(keystrokes),
                unowned(globalShortcut), unowned(applications), unowned(compositor), unowned(pointerWatch)};
    }

  private:
    template <typename T> static std::shared_ptr<T> unowned(T& fake) {
        return std::shared_ptr<T>(std::shared_ptr<T>(), &fake);
    }
};
