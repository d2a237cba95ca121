#include "model/PreferencesStore.h"

#include "model/DefaultsDatabase.h"
#include "model/ThreadAffinity.h"

#include <QJsonArray>

#include <algorithm>
#include <cmath>

namespace {

const QString maximumStackSizeKey = QStringLiteral("maximumStackSize");
const QString clearStackOnQuitKey = QStringLiteral("clearStackOnQuit");
const QString excludedBundleIdentifiersKey = DefaultsDatabase::excludedBundleIdentifiersKey;
const QString hasCompletedOnboardingKey = QStringLiteral("hasCompletedOnboarding");
const QString showLinkFaviconsKey = QStringLiteral("showLinkFavicons");

int readMaximumStackSize(const QJsonValue& value) {
    // Only a whole number is an integer here; anything else, and anything below 1 (what an unset key
    // reads as), is the default. A size the settings do not offer (written by hand, or by an older
    // Vellumo) is brought into their range: a stack of a billion clips would grow without bound.
    if (!value.isDouble())
        return PreferencesStore::defaultMaximumStackSize;
    const double number = value.toDouble();
    if (number != std::floor(number) || number < 1)
        return PreferencesStore::defaultMaximumStackSize;
    return static_cast<int>(std::clamp<double>(number, PreferencesStore::smallestMaximumStackSize,
                                               PreferencesStore::largestMaximumStackSize));
}

bool readBool(const QJsonValue& value, bool fallback) {
    return value.isBool() ? value.toBool() : fallback;
}

} // namespace

PreferencesStore::PreferencesStore(DefaultsDatabase& defaults, QObject* parent)
    : QObject(parent), m_defaults(defaults),
      m_maximumStackSize(readMaximumStackSize(defaults.value(maximumStackSizeKey))),
      m_clearStackOnQuit(readBool(defaults.value(clearStackOnQuitKey), false)),
      m_hasCompletedOnboarding(readBool(defaults.value(hasCompletedOnboardingKey), false)),
      m_showLinkFavicons(readBool(defaults.value(showLinkFaviconsKey), true)) {
    // One entry that is not a string (a number, null, an object) costs only itself: the applications
    // named beside it stay excluded. The entries we cannot read stay in the file, after ours, so that a
    // hand edit gone wrong is still there to be put right.
    for (const QJsonValue& entry : defaults.value(excludedBundleIdentifiersKey).toArray()) {
        if (entry.isString())
            m_excludedBundleIdentifiers.append(entry.toString());
        else
            m_unreadExclusions.append(entry);
    }
}

template <typename T>
void PreferencesStore::assign(T& field, const T& value, const QString& key, const QJsonValue& stored,
                              void (PreferencesStore::*notify)()) {
    // Written on every set, also when unchanged; observers hear only of a real change.
    const bool differs = value != field;
    field = value;
    m_defaults.setValue(key, stored);
    if (differs)
        Q_EMIT(this->*notify)();
}

void PreferencesStore::setMaximumStackSize(int value) {
    VELLUMO_ASSERT_OWN_THREAD(this);
    assign(m_maximumStackSize, value, maximumStackSizeKey, value, &PreferencesStore::maximumStackSizeChanged);
}

void PreferencesStore::setClearStackOnQuit(bool value) {
    VELLUMO_ASSERT_OWN_THREAD(this);
    assign(m_clearStackOnQuit, value, clearStackOnQuitKey, value, &PreferencesStore::clearStackOnQuitChanged);
}

void PreferencesStore::setExcludedBundleIdentifiers(const QStringList& value) {
    VELLUMO_ASSERT_OWN_THREAD(this);
    QJsonArray stored = QJsonArray::fromStringList(value);
    for (const QJsonValue& unread : m_unreadExclusions)
        stored.append(unread);
    assign(m_excludedBundleIdentifiers, value, excludedBundleIdentifiersKey, QJsonValue(stored),
           &PreferencesStore::excludedBundleIdentifiersChanged);
}

void PreferencesStore::setHasCompletedOnboarding(bool value) {
    VELLUMO_ASSERT_OWN_THREAD(this);
    assign(m_hasCompletedOnboarding, value, hasCompletedOnboardingKey, value,
           &PreferencesStore::hasCompletedOnboardingChanged);
}

void PreferencesStore::setShowLinkFavicons(bool value) {
    VELLUMO_ASSERT_OWN_THREAD(this);
    assign(m_showLinkFavicons, value, showLinkFaviconsKey, value, &PreferencesStore::showLinkFaviconsChanged);
}

void PreferencesStore::addExcludedBundleIdentifier(const QString& bundleIdentifier) {
    VELLUMO_ASSERT_OWN_THREAD(this);
    if (m_excludedBundleIdentifiers.contains(bundleIdentifier))
        return;
    setExcludedBundleIdentifiers(m_excludedBundleIdentifiers + QStringList{bundleIdentifier});
}

void PreferencesStore::removeExcludedBundleIdentifier(const QString& bundleIdentifier) {
    VELLUMO_ASSERT_OWN_THREAD(this);
    QStringList remaining = m_excludedBundleIdentifiers;
    remaining.removeAll(bundleIdentifier);
    setExcludedBundleIdentifiers(remaining);
}
