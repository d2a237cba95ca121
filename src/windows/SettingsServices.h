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
    ApplicationCatalogue& applications; // installed desktop entries
    // Removes the stored history at once: clips.json, set-aside unreadable copies of it, and the image
    // files of pastes.
    std::function<void()> deleteArchive;
    std::function<void()> saveClips; // schedules a save of the stack as it is now
    // Empties the clipboard when it still holds a clip Vellumo pasted (after "Clear All").
    std::function<void()> relinquishClipboard;
};
