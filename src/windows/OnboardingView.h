#pragma once

#include "platform/KeyChord.h"

#include <QList>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <optional>

class KeystrokePoster;
class LoginItemManager;
class OnboardingPrimaryButton;
class OnboardingStepDots;
class QAbstractButton;
class Pasteboard;
class PreferencesStore;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;

// What the welcome flow works with, passed in so that it can be tried with real stores in a temporary
// folder and a fake clipboard.
struct OnboardingServices {
    PreferencesStore& preferences; // hasCompletedOnboarding, written on "Finish"
    LoginItemManager& loginItems;  // the last step's "Launch Vellumo at login"
    Pasteboard& pasteboard;        // the clipboard writer pastes use; the trial samples go through it
    // Whether direct pasting works (the display offers XTEST) is asked of it when the view shows, then
    // every second while the step that shows the answer is on screen.
    const KeystrokePoster& keystrokes;
    QString whyNoKeystrokes; // a sentence for the user when it does not
    KeyChord shortcut;       // the application's hot key, which the steps teach
};

// The welcome flow's content: the header icon, four steps (what Vellumo does and its shortcut, direct
// pasting, a trial copy and paste, launch at login), the button row and the step dots, over a light
// background of two soft gradients. It keeps its state as long as it lives. Main thread.
class OnboardingView : public QWidget {
    Q_OBJECT
    Q_PROPERTY(int step READ step NOTIFY stepChanged)
    Q_PROPERTY(bool isAccessibilityTrusted READ isAccessibilityTrusted NOTIFY accessibilityTrustedChanged)

  public:
    static constexpr int stepCount = 4;
    // The step that shows whether direct pasting works.
    static constexpr int directPastingStep = 1;
    static constexpr int trustPollMs = 1000;
    // How long a copied sample's checkmark stays after the last press of a chip.
    static constexpr int copiedConfirmationMs = 1500;

    explicit OnboardingView(OnboardingServices services, QWidget* parent = nullptr);
    ~OnboardingView() override;

    // 0 Welcome, 1 Paste Anywhere, 2 Try It, 3 You're All Set.
    int step() const { return m_step; }
    // The last answer of the keystroke poster's canPostKeystrokes().
    bool isAccessibilityTrusted() const { return m_isAccessibilityTrusted; }
    // The trial sample copied last, while its checkmark shows.
    const std::optional<QString>& copiedSample() const { return m_copiedSample; }

    // The two trial samples, in the order of their chips.
    static QStringList samples();

    QSize sizeHint() const override;

  Q_SIGNALS:
    void stepChanged();
    void accessibilityTrustedChanged();
    void copiedSampleChanged();
    // "Finish" has recorded the completed flow; the window's owner closes the window.
    void finished();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

  private:
    QWidget* makeWelcomeStep();
    QWidget* makePasteAnywhereStep();
    QWidget* makeTryItStep();
    QWidget* makeAllSetStep();

    void setStep(int step);
    void pressPrimary();
    void finish();
    void refreshTrust();
    void followTrust(bool onScreen);
    void copySample(const QString& sample);
    void setCopiedSample(std::optional<QString> sample);
    void showLoginItemState();

    OnboardingServices m_services;
    int m_step = 0;
    bool m_isAccessibilityTrusted = false;
    std::optional<QString> m_copiedSample;

    QStackedWidget* m_pages = nullptr;
    OnboardingPrimaryButton* m_primaryButton = nullptr;
    QPushButton* m_backButton = nullptr;
    OnboardingStepDots* m_dots = nullptr;
    QWidget* m_trustedLabel = nullptr;
    QWidget* m_untrustedExplanation = nullptr;
    QList<QAbstractButton*> m_sampleChips;
    QLineEdit* m_trialField = nullptr;
    QCheckBox* m_launchAtLogin = nullptr;

    QTimer m_trustPoll{this}; // a child, named, so that tests can see whether it runs
    QTimer m_copiedSampleReset;
};
