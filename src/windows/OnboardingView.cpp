#include "windows/OnboardingView.h"

#include "model/PreferencesStore.h"
#include "platform/KeystrokePoster.h"
#include "platform/LoginItemManager.h"
#include "platform/Pasteboard.h"
#include "windows/OnboardingAppIcon.h"
#include "windows/OnboardingChips.h"
#include "windows/OnboardingPlainButton.h"
#include "windows/OnboardingPrimaryButton.h"
#include "windows/OnboardingStepDots.h"
#include "windows/OnboardingStyle.h"
#include "windows/OnboardingSymbolLabel.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QWindow>

#include <cmath>

namespace {

// The window's size; the steps are laid out for its width, and the tallest step fits its height.
constexpr int windowWidth = 500;
constexpr int windowHeight = 575;
constexpr int sideMargin = 40;
// Every step gets the same height, so that the buttons below do not move from step to step.
constexpr int stepAreaHeight = 210;
constexpr int stepItemSpacing = 12;
constexpr int stepContentWidth = windowWidth - 2 * sideMargin;

// From the top: space, the icon, space, the step, the buttons, a stretch, the dots, space.
constexpr int aboveIcon = 58;
constexpr int belowIcon = 44;
constexpr int buttonSpacing = 14;
constexpr int leastBelowButtons = 12; // the stretch, which the fixed height leaves at this
constexpr int aboveDots = 22;
constexpr int belowDots = 20;

// Text sizes in pixels, and the extra leading of body text: its lines wrap to two or three, and read
// more easily a little apart.
constexpr int titlePixels = 26;
constexpr int bodyPixels = 14;
constexpr qreal bodyExtraLeading = 3;
constexpr int smallPixels = 13; // the window's own font: notes, the check box, the field

// The rows below a step's text: how much further down than the step's spacing, and their own spacing.
constexpr int shortcutRowDrop = 6;
constexpr int shortcutRowSpacing = 8;
constexpr int sampleRowDrop = 2;
constexpr int sampleRowSpacing = 10;
constexpr int statusDrop = 4;
constexpr int explanationSymbolSpacing = 6;
constexpr int trialFieldDrop = 4;
constexpr int launchAtLoginDrop = 6;

// The trial field's frame; QLineEdit adds a small margin of its own inside the padding.
constexpr int trialFieldCornerRadius = 10;
constexpr int trialFieldVerticalPadding = 8;
constexpr int trialFieldHorizontalPadding = 9;

// The background: white under two soft colours that fade out, a sky blue from the top and a lavender
// from the upper right corner. Points are shares of the window's width and height.
struct BackgroundFade {
    QColor color;
    qreal opacity;
    QPointF from;
    QPointF to;
};
const BackgroundFade skyFade{QColor::fromRgbF(0.69f, 0.83f, 0.99f), 0.9, {0.5, 0}, {0.5, 0.58}};
const BackgroundFade lavenderFade{QColor::fromRgbF(0.84f, 0.73f, 0.97f), 0.55, {0.9, 0.02}, {0.55, 0.4}};

const QString emailSample = QStringLiteral("hello@example.com");
const QString linkSample = QStringLiteral("https://example.org");

QLabel* titleLabel(const QString& text) {
    auto* label = new QLabel(text);
    label->setFont(OnboardingStyle::font(titlePixels, QFont::Medium));
    return label;
}

// Secondary-coloured text wrapped to `width`. The extra leading (bodyExtraLeading at body size) is asked
// of the rich-text layout as a proportional line height, the only line spacing a label's markup offers.
QLabel* wrappedLabel(const QString& text, int pixels, qreal extraLeading, const QColor& color,
                     int width = stepContentWidth) {
    auto* label = new QLabel;
    const QFont font = OnboardingStyle::font(pixels);
    label->setFont(font);
    label->setWordWrap(true);
    label->setTextFormat(Qt::RichText);
    const qreal spacing = QFontMetricsF(font).lineSpacing();
    const int percent = static_cast<int>(std::lround(100 * (spacing + extraLeading) / spacing));
    label->setText(
        QStringLiteral("<div style=\"line-height:%1%\">%2</div>").arg(percent).arg(text.toHtmlEscaped()));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    // A box layout sizes a wrapping label by its size hint, made for a guessed narrow width; the step's
    // width is fixed, so the label is given the height its text really takes at that width.
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setFixedHeight(label->heightForWidth(width));
    return label;
}

QVBoxLayout* stepLayout(QWidget* page) {
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(sideMargin, 0, sideMargin, 0);
    layout->setSpacing(stepItemSpacing);
    return layout;
}

// A row placed `extraTop` pixels further down than the step's usual spacing.
QHBoxLayout* rowBelow(QVBoxLayout* step, int extraTop, int spacing) {
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, extraTop, 0, 0);
    row->setSpacing(spacing);
    step->addLayout(row);
    return row;
}

} // namespace

OnboardingView::OnboardingView(OnboardingServices services, QWidget* parent)
    : QWidget(parent), m_services(std::move(services)) {
    // The welcome window keeps its light look whatever the desktop's theme: its gradients and the white
    // trial field are made for a light background.
    setPalette(OnboardingStyle::lightPalette());
    setFont(OnboardingStyle::font(smallPixels));

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    column->addSpacing(aboveIcon);
    auto* icon = new OnboardingAppIcon;
    icon->setObjectName(QStringLiteral("appIcon"));
    column->addWidget(icon, 0, Qt::AlignHCenter);
    column->addSpacing(belowIcon);

    m_pages = new QStackedWidget;
    m_pages->setObjectName(QStringLiteral("stepPages"));
    m_pages->setFixedHeight(stepAreaHeight);
    m_pages->addWidget(makeWelcomeStep());
    m_pages->addWidget(makePasteAnywhereStep());
    m_pages->addWidget(makeTryItStep());
    m_pages->addWidget(makeAllSetStep());
    column->addWidget(m_pages);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(sideMargin, 0, sideMargin, 0);
    buttons->setSpacing(buttonSpacing);
    m_primaryButton = new OnboardingPrimaryButton(tr("Continue"));
    m_primaryButton->setObjectName(QStringLiteral("primaryButton"));
    // Always enabled. X11 gives nothing to grant: without XTEST the flow must still be finishable (or it
    // would come back at every start), so the paste step explains what works instead of holding it.
    // Return presses it wherever the focus is (see keyPressEvent); as the default button it also takes
    // Return itself when it has the focus.
    m_primaryButton->setDefault(true);
    connect(m_primaryButton, &QPushButton::clicked, this, &OnboardingView::pressPrimary);
    m_backButton = new OnboardingPlainButton(tr("Back"));
    m_backButton->setObjectName(QStringLiteral("backButton"));
    connect(m_backButton, &QPushButton::clicked, this, [this] { setStep(m_step - 1); });
    buttons->addWidget(m_primaryButton);
    buttons->addWidget(m_backButton);
    buttons->addStretch(1);
    column->addLayout(buttons);

    column->addSpacerItem(
        new QSpacerItem(0, leastBelowButtons, QSizePolicy::Minimum, QSizePolicy::Expanding));
    column->addSpacing(aboveDots);
    auto* dots = new OnboardingStepDots(stepCount);
    dots->setObjectName(QStringLiteral("stepDots"));
    m_dots = dots;
    column->addWidget(m_dots, 0, Qt::AlignHCenter);
    column->addSpacing(belowDots);

    m_trustPoll.setObjectName(QStringLiteral("trustPoll"));
    m_trustPoll.setInterval(trustPollMs);
    connect(&m_trustPoll, &QTimer::timeout, this, &OnboardingView::refreshTrust);
    m_copiedSampleReset.setSingleShot(true);
    m_copiedSampleReset.setInterval(copiedConfirmationMs);
    connect(&m_copiedSampleReset, &QTimer::timeout, this, [this] { setCopiedSample(std::nullopt); });

    connect(&m_services.loginItems, &LoginItemManager::isEnabledChanged, this,
            &OnboardingView::showLoginItemState);

    m_trustedLabel->setVisible(false);
    setStep(0);
}

OnboardingView::~OnboardingView() = default;

QSize OnboardingView::sizeHint() const {
    return {windowWidth, windowHeight};
}

QStringList OnboardingView::samples() {
    return {emailSample, linkSample};
}

QWidget* OnboardingView::makeWelcomeStep() {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("welcomeStep"));
    const OnboardingStyle style(palette());
    auto* layout = stepLayout(page);
    layout->addWidget(titleLabel(tr("Welcome to Vellumo")));
    layout->addWidget(
        wrappedLabel(tr("Copy several things, then choose what to paste. Vellumo keeps your latest "
                        "copies in a fast, private stack — everything stays on your computer."),
                     bodyPixels, bodyExtraLeading, style.secondary));
    auto* row = rowBelow(layout, shortcutRowDrop, shortcutRowSpacing);
    auto* chip = new OnboardingShortcutChip(keyChordKeys(m_services.shortcut));
    chip->setObjectName(QStringLiteral("shortcutChip"));
    row->addWidget(chip, 0, Qt::AlignVCenter);
    auto* opens = new QLabel(tr("opens your copy stack from anywhere"));
    opens->setFont(OnboardingStyle::font(smallPixels));
    QPalette palette = opens->palette();
    palette.setColor(QPalette::WindowText, style.secondary);
    opens->setPalette(palette);
    row->addWidget(opens, 0, Qt::AlignVCenter);
    row->addStretch(1);
    layout->addStretch(1); // the step's items keep to the top of the step area
    return page;
}

QWidget* OnboardingView::makePasteAnywhereStep() {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("pasteAnywhereStep"));
    const OnboardingStyle style(palette());
    auto* layout = stepLayout(page);
    layout->addWidget(titleLabel(tr("Paste Anywhere")));
    layout->addWidget(
        wrappedLabel(tr("Vellumo types Ctrl+V to paste your pick straight into the app you're "
                        "working in, through the X server's XTEST extension — nothing else is read."),
                     bodyPixels, bodyExtraLeading, style.secondary));

    // There is no permission to ask for on X11: the display either offers XTEST or it does not. So the
    // step shows the state, and where pasting cannot happen, what still works.
    auto* status = new QWidget;
    auto* statusLayout = new QVBoxLayout(status);
    statusLayout->setContentsMargins(0, statusDrop, 0, 0);
    statusLayout->setSpacing(0);
    m_trustedLabel =
        new OnboardingSymbolLabel(&OnboardingStyle::drawFilledCheckCircle, tr("Direct pasting is enabled"),
                                  OnboardingStyle::confirmationGreen());
    m_trustedLabel->setObjectName(QStringLiteral("directPastingEnabled"));
    statusLayout->addWidget(m_trustedLabel);

    m_untrustedExplanation = new QWidget;
    m_untrustedExplanation->setObjectName(QStringLiteral("directPastingUnavailable"));
    auto* explanationRow = new QHBoxLayout(m_untrustedExplanation);
    explanationRow->setContentsMargins(0, 0, 0, 0);
    explanationRow->setSpacing(explanationSymbolSpacing);
    QString explanation = m_services.whyNoKeystrokes.trimmed();
    if (!explanation.isEmpty())
        explanation += QLatin1Char(' ');
    explanation += tr("Your pick is still copied: paste it yourself with Ctrl+V.");
    auto* symbol = new OnboardingSymbolLabel(&OnboardingStyle::drawInfoCircle, QString(), style.tertiary);
    auto* explanationLabel =
        wrappedLabel(explanation, smallPixels, 0, style.secondary,
                     stepContentWidth - symbol->sizeHint().width() - explanationRow->spacing());
    explanationLabel->setObjectName(QStringLiteral("directPastingUnavailableText"));
    // The symbol sits level with the first line of the text.
    const int firstLine = explanationLabel->fontMetrics().lineSpacing();
    symbol->setContentsMargins(0, qMax(0, (firstLine - symbol->sizeHint().height()) / 2), 0, 0);
    explanationRow->addWidget(symbol, 0, Qt::AlignTop);
    explanationRow->addWidget(explanationLabel, 1);
    statusLayout->addWidget(m_untrustedExplanation);
    layout->addWidget(status);
    layout->addStretch(1); // the step's items keep to the top of the step area
    return page;
}

QWidget* OnboardingView::makeTryItStep() {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("tryItStep"));
    const OnboardingStyle style(palette());
    auto* layout = stepLayout(page);
    layout->addWidget(titleLabel(tr("Try It")));
    layout->addWidget(wrappedLabel(tr("Copy both examples, press %1, pick one with the arrow keys, and "
                                      "hit Return to paste it below.")
                                       .arg(keyChordText(m_services.shortcut)),
                                   bodyPixels, bodyExtraLeading, style.secondary));

    auto* chips = rowBelow(layout, sampleRowDrop, sampleRowSpacing);
    const QStringList names = {QStringLiteral("emailSampleChip"), QStringLiteral("linkSampleChip")};
    for (int i = 0; i < samples().size(); ++i) {
        const QString sample = samples()[i];
        auto* chip = new OnboardingSampleChip(sample);
        chip->setObjectName(names[i]);
        connect(chip, &QAbstractButton::clicked, this, [this, sample] { copySample(sample); });
        chips->addWidget(chip, 0, Qt::AlignVCenter);
        m_sampleChips.append(chip);
    }
    chips->addStretch(1);

    auto* fieldRow = new QVBoxLayout;
    fieldRow->setContentsMargins(0, trialFieldDrop, 0, 0);
    m_trialField = new QLineEdit;
    m_trialField->setObjectName(QStringLiteral("trialField"));
    m_trialField->setPlaceholderText(tr("Paste here…"));
    m_trialField->setFont(OnboardingStyle::font(smallPixels));
    const QColor border = style.quaternary;
    m_trialField->setStyleSheet(
        QStringLiteral("QLineEdit#trialField { background: white; border: 1px solid "
                       "rgba(%1, %2, %3, %4); border-radius: %5px; padding: %6px %7px; }")
            .arg(border.red())
            .arg(border.green())
            .arg(border.blue())
            .arg(border.alpha())
            .arg(trialFieldCornerRadius)
            .arg(trialFieldVerticalPadding)
            .arg(trialFieldHorizontalPadding));
    fieldRow->addWidget(m_trialField);
    layout->addLayout(fieldRow);
    layout->addStretch(1); // the step's items keep to the top of the step area
    return page;
}

QWidget* OnboardingView::makeAllSetStep() {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("allSetStep"));
    const OnboardingStyle style(palette());
    auto* layout = stepLayout(page);
    layout->addWidget(titleLabel(tr("You're All Set")));
    layout->addWidget(
        wrappedLabel(tr("Vellumo lives in your tray. Copy freely — press %1 whenever you're ready to paste.")
                         .arg(keyChordText(m_services.shortcut)),
                     bodyPixels, bodyExtraLeading, style.secondary));

    auto* row = new QVBoxLayout;
    row->setContentsMargins(0, launchAtLoginDrop, 0, 0);
    m_launchAtLogin = new QCheckBox(tr("Launch Vellumo at login"));
    m_launchAtLogin->setObjectName(QStringLiteral("launchAtLogin"));
    m_launchAtLogin->setFont(OnboardingStyle::font(smallPixels));
    m_launchAtLogin->setChecked(m_services.loginItems.isEnabled());
    // Only the user's clicks reach the manager; the box then shows what the autostart entry says, so a
    // change the folder refuses springs back.
    connect(m_launchAtLogin, &QCheckBox::clicked, this, [this](bool checked) {
        m_services.loginItems.setEnabled(checked);
        showLoginItemState();
    });
    row->addWidget(m_launchAtLogin, 0, Qt::AlignLeft);
    layout->addLayout(row);
    layout->addStretch(1); // the step's items keep to the top of the step area
    return page;
}

void OnboardingView::showLoginItemState() {
    if (m_launchAtLogin->isChecked() != m_services.loginItems.isEnabled())
        m_launchAtLogin->setChecked(m_services.loginItems.isEnabled());
}

void OnboardingView::setStep(int step) {
    step = std::clamp(step, 0, stepCount - 1);
    const bool changed = step != m_step;
    m_step = step;
    m_pages->setCurrentIndex(step);
    const bool last = step == stepCount - 1;
    m_primaryButton->setText(last ? tr("Finish") : tr("Continue"));
    m_backButton->setVisible(step > 0);
    m_dots->setStep(step);
    followTrust(isVisible());
    if (changed)
        Q_EMIT stepChanged();
}

void OnboardingView::pressPrimary() {
    if (m_step == stepCount - 1)
        finish();
    else
        setStep(m_step + 1);
}

void OnboardingView::finish() {
    m_services.preferences.setHasCompletedOnboarding(true);
    Q_EMIT finished();
}

void OnboardingView::refreshTrust() {
    const bool trusted = m_services.keystrokes.canPostKeystrokes();
    m_trustedLabel->setVisible(trusted);
    m_untrustedExplanation->setVisible(!trusted);
    if (trusted == m_isAccessibilityTrusted)
        return;
    m_isAccessibilityTrusted = trusted;
    Q_EMIT accessibilityTrustedChanged();
}

// The answer is looked at every second only while its step is on screen: the welcome window opens at
// the first start and may be left open on another step for hours, and a timer there would wake the
// whole program every second for an answer nobody sees. Entering the step asks at once.
void OnboardingView::followTrust(bool onScreen) {
    if (!onScreen || m_step != directPastingStep) {
        m_trustPoll.stop();
        return;
    }
    if (m_trustPoll.isActive())
        return;
    refreshTrust();
    m_trustPoll.start();
}

void OnboardingView::copySample(const QString& sample) {
    m_services.pasteboard.writeText(sample);
    setCopiedSample(sample);
    // One timer for both chips, restarted by every press: the checkmark goes 1.5 s after the last press,
    // and a press of the other chip meanwhile is never cleared early by the first one's countdown.
    m_copiedSampleReset.start();
}

void OnboardingView::setCopiedSample(std::optional<QString> sample) {
    if (sample == m_copiedSample)
        return;
    m_copiedSample = std::move(sample);
    for (QAbstractButton* chip : std::as_const(m_sampleChips))
        static_cast<OnboardingSampleChip*>(chip)->setCopied(m_copiedSample == chip->text());
    Q_EMIT copiedSampleChanged();
}

void OnboardingView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRectF area = rect();
    p.fillRect(area, Qt::white);

    const auto at = [&area](qreal x, qreal y) {
        return QPointF(area.left() + x * area.width(), area.top() + y * area.height());
    };
    const auto fading = [&at](const BackgroundFade& fade) {
        QLinearGradient gradient(at(fade.from.x(), fade.from.y()), at(fade.to.x(), fade.to.y()));
        gradient.setColorAt(0, OnboardingStyle::withOpacity(fade.color, fade.opacity));
        // The same colour fully transparent, so the fade does not pass through grey.
        gradient.setColorAt(1, OnboardingStyle::withOpacity(fade.color, 0));
        return gradient;
    };
    p.fillRect(area, fading(skyFade));
    p.fillRect(area, fading(lavenderFade));
}

void OnboardingView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    refreshTrust();
    followTrust(true);
}

void OnboardingView::hideEvent(QHideEvent* event) {
    followTrust(false);
    QWidget::hideEvent(event);
}

void OnboardingView::keyPressEvent(QKeyEvent* event) {
    // Return reaches the window only when the focused widget leaves it alone (a text field, a check box,
    // "Back"): a plain window has no dialog to route it to the default button, so do that here.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        !(event->modifiers() & ~Qt::KeypadModifier)) {
        m_primaryButton->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

void OnboardingView::mousePressEvent(QMouseEvent* event) {
    // The window moves when dragged by its background, as there is a lot of background and little title.
    if (event->button() == Qt::LeftButton && isWindow() && windowHandle()) {
        windowHandle()->startSystemMove();
        return;
    }
    QWidget::mousePressEvent(event);
}
