#pragma once

class ApplicationCatalogue;
class ClipStore;
class LoginItemManager;
class Pasteboard;
class PreferencesStore;

// What the settings window works on. The services belong to the application (or to a test); the
// window only holds references, so it never outlives them. The archive on disk is not among them: the
// window says when the user wants it deleted or written (SettingsWindow's signals), and the
// application, which owns the archive and the saves under way, does it.
struct SettingsServices {
    PreferencesStore& preferences;
    LoginItemManager& loginItems;
    ClipStore& clipStore;
    ApplicationCatalogue& applications; // installed desktop entries
    Pasteboard& pasteboard;             // relinquished after "Clear All" when it holds a clip we pasted
};
