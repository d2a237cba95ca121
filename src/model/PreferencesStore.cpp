#include "model/PreferencesStore.h"

#include "model/DefaultsDatabase.h"
#include "model/ThreadAffinity.h"

#include <QJsonArray>

#include <cmath>
#include <limits>

namespace {

const QString maximumStackSizeKey = QStringLiteral("maximumStackSize");
const QString clearStackOnQuitKey = QStringLiteral("clearStackOnQuit");
const QString excludedBundleIdentifiersKey = QStringLiteral("excludedBundleIdentifiers");
const QString hasCompletedOnboardingKey = QStringLiteral("hasCompletedOnboarding");
const QString showLinkFaviconsKey = QStringLiteral("showLinkFavicons");

int readMaximumStackSize(const QJsonValue& value) {
    // Only a whole number is an integer here; anything else, and anything below 1, is the default.
    if (!value.isDouble())
        return PreferencesStore::defaultMaximumStackSize;
    const double number = value.toDouble();
    if (number != std::floor(number) || number < 1 || number > std::numeric_limits<int>::max())
        return PreferencesStore::defaultMaximumStackSize;
    return static_cast<int>(number);
}

bool readBool(const QJsonValue& value, bool fallback) {
    return value.isBool() ? value.toBool() : fallback;
}

QStringList readStringArray(const QJsonValue& value) {
    if (!value.isArray())
        return {};
    QStringList strings;
    for (const QJsonValue& element : value.toArray()) {
        if (!element.isString())
            return {};
        strings.append(element.toString());
    }
    return strings;
}

} // namespace

PreferencesStore::PreferencesStore(DefaultsDatabase& defaults, QObject* parent)
    : QObject(parent), m_defaults(defaults),
      m_maximumStackSize(readMaximumStackSize(defaults.value(maximumStackSizeKey))),
      m_clearStackOnQuit(readBool(defaults.value(clearStackOnQuitKey), false)),
      m_excludedBundleIdentifiers(readStringArray(defaults.value(excludedBundleIdentifiersKey))),
      m_hasCompletedOnboarding(readBool(defaults.value(hasCompletedOnboardingKey), false)),
      m_showLinkFavicons(readBool(defaults.value(showLinkFaviconsKey), true)) {}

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
    assign(m_excludedBundleIdentifiers, value, excludedBundleIdentifiersKey,
           QJsonArray::fromStringList(value), &PreferencesStore::excludedBundleIdentifiersChanged);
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
