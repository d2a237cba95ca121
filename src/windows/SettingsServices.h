#pragma once

#include <functional>

class ApplicationCatalogue;
class ClipStore;
class LoginItemManager;
class PreferencesStore;

// What the settings window works on. The services belong to the application (or to a test); the
// window only holds references, so it never outlives them.
struct SettingsServices {
    PreferencesStore& preferences;
    LoginItemManager& loginItems;
    ClipStore& clipStore;
    ApplicationCatalogue& applications;  // installed desktop entries
    std::function<void()> deleteArchive; // removes clips.json at once
    std::function<void()> saveClips;     // schedules a save of the stack as it is now
};
