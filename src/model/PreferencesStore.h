#pragma once

#include <QJsonArray>
#include <QJsonValue>
#include <QObject>
#include <QStringList>

class DefaultsDatabase;

// The user's five preferences. Read once when the store is made (a missing or unusable value reads as
// its default, a stack size outside the settings' range is brought into it, and the excluded
// applications keep every entry that is a string); each set changes the value in memory, tells
// observers if it differs, and writes it at once. Lives on the main thread.
class PreferencesStore : public QObject {
    Q_OBJECT
    Q_PROPERTY(
        int maximumStackSize READ maximumStackSize WRITE setMaximumStackSize NOTIFY maximumStackSizeChanged)
    Q_PROPERTY(
        bool clearStackOnQuit READ clearStackOnQuit WRITE setClearStackOnQuit NOTIFY clearStackOnQuitChanged)
    Q_PROPERTY(QStringList excludedBundleIdentifiers READ excludedBundleIdentifiers WRITE
                   setExcludedBundleIdentifiers NOTIFY excludedBundleIdentifiersChanged)
    Q_PROPERTY(bool hasCompletedOnboarding READ hasCompletedOnboarding WRITE setHasCompletedOnboarding NOTIFY
                   hasCompletedOnboardingChanged)
    Q_PROPERTY(
        bool showLinkFavicons READ showLinkFavicons WRITE setShowLinkFavicons NOTIFY showLinkFaviconsChanged)

  public:
    static constexpr int defaultMaximumStackSize = 20;
    // The sizes the settings offer; a stored size outside them is read as the nearest one.
    static constexpr int smallestMaximumStackSize = 5;
    static constexpr int largestMaximumStackSize = 50;

    explicit PreferencesStore(DefaultsDatabase& defaults, QObject* parent = nullptr);

    int maximumStackSize() const { return m_maximumStackSize; }
    bool clearStackOnQuit() const { return m_clearStackOnQuit; }
    const QStringList& excludedBundleIdentifiers() const { return m_excludedBundleIdentifiers; }
    bool hasCompletedOnboarding() const { return m_hasCompletedOnboarding; }
    bool showLinkFavicons() const { return m_showLinkFavicons; }

    // No range check: the settings offer only valid sizes, and the stack treats anything below 1 as 1.
    void setMaximumStackSize(int value);
    void setClearStackOnQuit(bool value);
    void setExcludedBundleIdentifiers(const QStringList& value);
    void setHasCompletedOnboarding(bool value);
    void setShowLinkFavicons(bool value);

    // Appends the identifier unless the list already holds it (then nothing is written).
    void addExcludedBundleIdentifier(const QString& bundleIdentifier);
    // Removes every entry equal to the identifier and writes the list, also when nothing was removed.
    void removeExcludedBundleIdentifier(const QString& bundleIdentifier);

  Q_SIGNALS:
    void maximumStackSizeChanged();
    void clearStackOnQuitChanged();
    void excludedBundleIdentifiersChanged();
    void hasCompletedOnboardingChanged();
    void showLinkFaviconsChanged();

  private:
    template <typename T>
    void assign(T& field, const T& value, const QString& key, const QJsonValue& stored,
                void (PreferencesStore::*notify)());

    DefaultsDatabase& m_defaults;
    int m_maximumStackSize;
    bool m_clearStackOnQuit;
    QStringList m_excludedBundleIdentifiers;
    QJsonArray m_unreadExclusions; // entries of the stored list that are not strings, written back as found
    bool m_hasCompletedOnboarding;
    bool m_showLinkFavicons;
};
