#include "platform/ApplicationIdentity.h"

#include "platform/DesktopEntryIndex.h"

ApplicationIdentity identifyApplication(const WindowIdentityHints& window, DesktopEntryIndex& entries,
                                        const QLocale& locale) {
    ApplicationIdentity identity;
    const DesktopEntry* entry = nullptr;
    QString declaredId = window.gtkApplicationId.trimmed();
    if (declaredId.isEmpty())
        declaredId = window.kdeDesktopFile.trimmed();
    if (declaredId.endsWith(QLatin1String(".desktop")))
        declaredId.chop(8);
    if (!declaredId.isEmpty()) {
        identity.bundleIdentifier = declaredId;
        entry = entries.entryForId(declaredId);
    } else {
        entry = entries.entryForStartupWMClass(window.className);
        if (!entry)
            entry = entries.entryForIdIgnoringCase(window.className);
        if (!entry)
            entry = entries.entryForIdIgnoringCase(window.instanceName);
        if (entry)
            identity.bundleIdentifier = entry->id;
        else if (!window.className.isEmpty())
            identity.bundleIdentifier = window.className;
    }
    if (entry && !entry->localizedName(locale).isEmpty())
        identity.localizedName = entry->localizedName(locale);
    else if (!window.className.isEmpty())
        identity.localizedName = window.className;
    return identity;
}
