#include "windows/OnboardingView.h"

#include "model/PreferencesStore.h"
#include "platform/LoginItemManager.h"
#include "platform/Pasteboard.h"
#include "windows/OnboardingPrimaryButton.h"
#include "windows/OnboardingStyle.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QEasingCurve>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <QWindow>

#include <cmath>

namespace {

constexpr int sideMargin = 40;
constexpr int stepAreaHeight = 210;
constexpr int stepItemSpacing = 12;
constexpr int stepContentWidth = 500 - 2 * sideMargin;

const QString emailSample = QStringLiteral("hello@example.com");
const QString linkSample = QStringLiteral("https://example.org");

QColor mixed(const QColor& from, const QColor& to, qreal t) {
    const auto lerp = [t](float a, float b) { return a + (b - a) * static_cast<float>(t); };
    return QColor::fromRgbF(lerp(from.redF(), to.redF()), lerp(from.greenF(), to.greenF()),
                            lerp(from.blueF(), to.blueF()), lerp(from.alphaF(), to.alphaF()));
}

QLabel* titleLabel(const QString& text) {
    auto* label = new QLabel(text);
    label->setFont(OnboardingStyle::font(26, QFont::Medium));
    return label;
}

// Secondary-coloured text wrapped to `width`. The extra leading (3 pixels at body size) is asked of the
// rich-text layout as a proportional line height, the only line spacing a label's markup offers.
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

// Vellumo's own icon, rounded and lifted off the background by a soft shadow.
class AppIconView : public QWidget {
  public:
    static constexpr int side = 112;
    static constexpr qreal cornerRadius = 25;

    explicit AppIconView(QWidget* parent = nullptr)
        : QWidget(parent), m_icon(QStringLiteral(":/vellumo/vellumo.svg")) {
        setFixedSize(side, side);
        auto* shadow = new QGraphicsDropShadowEffect(this);
        shadow->setColor(QColor(0, 0, 0, static_cast<int>(0.16 * 255)));
        shadow->setBlurRadius(24);
        shadow->setOffset(0, 6);
        setGraphicsEffect(shadow);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        QPainterPath clip;
        clip.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
        p.setClipPath(clip);
        const qreal dpr = devicePixelRatioF();
        QPixmap pixmap = m_icon.pixmap(QSize(side, side), dpr);
        p.drawPixmap(rect(), pixmap);
    }

  private:
    QIcon m_icon;
};

// The global shortcut as one chip: the key names with small plus signs between them.
class ShortcutChip : public QWidget {
  public:
    explicit ShortcutChip(QStringList keys, QWidget* parent = nullptr)
        : QWidget(parent), m_keys(std::move(keys)), m_font(OnboardingStyle::font(13, QFont::Medium)) {
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }

    QSize sizeHint() const override {
        const QFontMetricsF metrics(m_font);
        qreal width = 2 * horizontalInset;
        for (int i = 0; i < m_keys.size(); ++i) {
            width += metrics.horizontalAdvance(m_keys[i]);
            if (i > 0)
                width += 2 * gap + metrics.horizontalAdvance(plus());
        }
        return {static_cast<int>(std::ceil(width)),
                static_cast<int>(std::ceil(metrics.height())) + 2 * verticalInset};
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const OnboardingStyle style(palette());
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 7, 7);
        p.fillPath(shape, OnboardingStyle::withOpacity(style.quaternary, 0.6));

        p.setFont(m_font);
        const QFontMetricsF metrics(m_font);
        qreal x = horizontalInset;
        const qreal baseline = (height() - metrics.height()) / 2 + metrics.ascent();
        for (int i = 0; i < m_keys.size(); ++i) {
            if (i > 0) {
                x += gap;
                p.setPen(style.secondary);
                p.drawText(QPointF(x, baseline), plus());
                x += metrics.horizontalAdvance(plus()) + gap;
            }
            p.setPen(style.primary);
            p.drawText(QPointF(x, baseline), m_keys[i]);
            x += metrics.horizontalAdvance(m_keys[i]);
        }
    }

  private:
    static constexpr int horizontalInset = 9;
    static constexpr int verticalInset = 4;
    static constexpr qreal gap = 3.5;
    static QString plus() { return QStringLiteral("+"); }

    QStringList m_keys;
    QFont m_font;
};

// A symbol drawn beside a line of text.
class SymbolLabel : public QWidget {
  public:
    using Draw = void (*)(QPainter&, const QRectF&, const QColor&);

    SymbolLabel(Draw draw, const QString& text, const QColor& color, QWidget* parent = nullptr)
        : QWidget(parent), m_draw(draw), m_text(text), m_color(color),
          m_font(OnboardingStyle::font(13, QFont::Medium)) {
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }

    QSize sizeHint() const override {
        const QFontMetrics metrics(m_font);
        const int textWidth = m_text.isEmpty() ? 0 : spacing + metrics.horizontalAdvance(m_text);
        return {symbolSide() + textWidth, metrics.height() + contentsMargins().top()};
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const int side = symbolSide();
        const QRect area = contentsRect();
        m_draw(p, QRectF(0.5, area.top() + (area.height() - side) / 2.0, side - 1, side - 1), m_color);
        p.setFont(m_font);
        p.setPen(m_color);
        p.drawText(area.adjusted(side + spacing, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, m_text);
    }

  private:
    static constexpr int spacing = 5;
    int symbolSide() const { return QFontMetrics(m_font).ascent() + 1; }

    Draw m_draw;
    QString m_text;
    QColor m_color;
    QFont m_font;
};

// A trial sample: its text in a monospaced font and a symbol that says whether it was just copied.
class SampleChip : public QAbstractButton {
  public:
    explicit SampleChip(const QString& sample, QWidget* parent = nullptr)
        : QAbstractButton(parent), m_font(OnboardingStyle::monospaceFont(12)) {
        setText(sample);
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        setProperty("copied", false);
    }

    void setCopied(bool copied) {
        if (property("copied").toBool() == copied)
            return;
        setProperty("copied", copied);
        update();
    }

    QSize sizeHint() const override {
        const QFontMetrics metrics(m_font);
        return {horizontalInset * 2 + metrics.horizontalAdvance(text()) + spacing + symbolSide,
                qMax(metrics.height(), symbolSide) + 2 * verticalInset};
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (isDown())
            p.setOpacity(0.7);
        const OnboardingStyle style(palette());
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 9, 9);
        p.fillPath(shape, OnboardingStyle::withOpacity(style.quaternary,
                                                       OnboardingStyle::showsFocus(this) ? 0.9 : 0.45));

        p.setFont(m_font);
        p.setPen(style.primary);
        const int textWidth = QFontMetrics(m_font).horizontalAdvance(text());
        p.drawText(QRect(horizontalInset, 0, textWidth, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
        const QRectF symbol(horizontalInset + textWidth + spacing, (height() - symbolSide) / 2.0, symbolSide,
                            symbolSide);
        if (property("copied").toBool())
            OnboardingStyle::drawCheckmark(p, symbol, OnboardingStyle::confirmationGreen());
        else
            OnboardingStyle::drawCopySymbol(p, symbol, style.secondary);
    }

  private:
    static constexpr int horizontalInset = 10;
    static constexpr int verticalInset = 7;
    static constexpr int spacing = 6;
    static constexpr int symbolSide = 11;

    QFont m_font;
};

// "Back": text only, in the secondary colour, a shade fainter while pressed.
class PlainButton : public QPushButton {
  public:
    explicit PlainButton(const QString& text, QWidget* parent = nullptr) : QPushButton(text, parent) {
        setFont(OnboardingStyle::font(13));
        setCursor(Qt::PointingHandCursor);
    }

    QSize sizeHint() const override {
        const QFontMetrics metrics(font());
        return {metrics.horizontalAdvance(text()) + 2 * inset, metrics.height() + 2 * inset};
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const OnboardingStyle style(palette());
        if (OnboardingStyle::showsFocus(this)) {
            p.setPen(QPen(style.tertiary, 1));
            p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
        }
        p.setFont(font());
        p.setPen(isDown() ? style.tertiary : style.secondary);
        p.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text());
    }

  private:
    static constexpr int inset = 4;
};

// Four dots, the current step's dark. A change of step slides the dark one over in 0.15 s.
class StepDots : public QWidget {
  public:
    static constexpr int diameter = 7;
    static constexpr int spacing = 8;

    explicit StepDots(int count, QWidget* parent = nullptr) : QWidget(parent), m_count(count) {
        setFixedSize(count * diameter + (count - 1) * spacing, diameter);
        m_animation.setDuration(150);
        m_animation.setEasingCurve(QEasingCurve::InOutQuad);
        QObject::connect(&m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
            m_position = value.toReal();
            update();
        });
    }

    void setStep(int step) {
        m_animation.stop();
        if (!isVisible()) {
            m_position = step;
            update();
            return;
        }
        m_animation.setStartValue(m_position);
        m_animation.setEndValue(static_cast<qreal>(step));
        m_animation.start();
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        const OnboardingStyle style(palette());
        for (int i = 0; i < m_count; ++i) {
            // Each dot is as dark as the moving position is near it, so mid-animation two dots share it.
            const qreal nearness = qMax(0.0, 1.0 - std::abs(m_position - i));
            p.setBrush(mixed(style.quaternary, style.primary, nearness));
            p.drawEllipse(QRectF(i * (diameter + spacing), 0, diameter, diameter));
        }
    }

  private:
    int m_count;
    qreal m_position = 0;
    QVariantAnimation m_animation;
};

} // namespace

OnboardingView::OnboardingView(OnboardingServices services, QWidget* parent)
    : QWidget(parent), m_services(std::move(services)) {
    // The welcome window keeps its light look whatever the desktop's theme: its gradients and the white
    // trial field are made for a light background.
    setPalette(OnboardingStyle::lightPalette());
    setFont(OnboardingStyle::font(13));

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    column->addSpacing(58);
    auto* icon = new AppIconView;
    icon->setObjectName(QStringLiteral("appIcon"));
    column->addWidget(icon, 0, Qt::AlignHCenter);
    column->addSpacing(44);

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
    buttons->setSpacing(14);
    m_primaryButton = new OnboardingPrimaryButton(tr("Continue"));
    m_primaryButton->setObjectName(QStringLiteral("primaryButton"));
    // Always enabled. X11 gives nothing to grant: without XTEST the flow must still be finishable (or it
    // would come back at every start), so the paste step explains what works instead of holding it.
    // Return presses it wherever the focus is (see keyPressEvent); as the default button it also takes
    // Return itself when it has the focus.
    m_primaryButton->setDefault(true);
    connect(m_primaryButton, &QPushButton::clicked, this, &OnboardingView::pressPrimary);
    m_backButton = new PlainButton(tr("Back"));
    m_backButton->setObjectName(QStringLiteral("backButton"));
    connect(m_backButton, &QPushButton::clicked, this, [this] { setStep(m_step - 1); });
    buttons->addWidget(m_primaryButton);
    buttons->addWidget(m_backButton);
    buttons->addStretch(1);
    column->addLayout(buttons);

    column->addSpacerItem(new QSpacerItem(0, 12, QSizePolicy::Minimum, QSizePolicy::Expanding));
    column->addSpacing(22);
    auto* dots = new StepDots(stepCount);
    dots->setObjectName(QStringLiteral("stepDots"));
    m_dots = dots;
    column->addWidget(m_dots, 0, Qt::AlignHCenter);
    column->addSpacing(20);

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
                     14, 3, style.secondary));
    auto* row = rowBelow(layout, 6, 8);
    auto* chip = new ShortcutChip(keyChordKeys(m_services.shortcut));
    chip->setObjectName(QStringLiteral("shortcutChip"));
    row->addWidget(chip, 0, Qt::AlignVCenter);
    auto* opens = new QLabel(tr("opens your copy stack from anywhere"));
    opens->setFont(OnboardingStyle::font(13));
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
                     14, 3, style.secondary));

    // There is no permission to ask for on X11: the display either offers XTEST or it does not. So the
    // step shows the state, and where pasting cannot happen, what still works.
    auto* status = new QWidget;
    auto* statusLayout = new QVBoxLayout(status);
    statusLayout->setContentsMargins(0, 4, 0, 0);
    statusLayout->setSpacing(0);
    m_trustedLabel = new SymbolLabel(&OnboardingStyle::drawFilledCheckCircle, tr("Direct pasting is enabled"),
                                     OnboardingStyle::confirmationGreen());
    m_trustedLabel->setObjectName(QStringLiteral("directPastingEnabled"));
    statusLayout->addWidget(m_trustedLabel);

    m_untrustedExplanation = new QWidget;
    m_untrustedExplanation->setObjectName(QStringLiteral("directPastingUnavailable"));
    auto* explanationRow = new QHBoxLayout(m_untrustedExplanation);
    explanationRow->setContentsMargins(0, 0, 0, 0);
    explanationRow->setSpacing(6);
    QString explanation = m_services.whyNoKeystrokes.trimmed();
    if (!explanation.isEmpty())
        explanation += QLatin1Char(' ');
    explanation += tr("Your pick is still copied: paste it yourself with Ctrl+V.");
    auto* symbol = new SymbolLabel(&OnboardingStyle::drawInfoCircle, QString(), style.tertiary);
    auto* explanationLabel =
        wrappedLabel(explanation, 13, 0, style.secondary,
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
                                   14, 3, style.secondary));

    auto* chips = rowBelow(layout, 2, 10);
    const QStringList names = {QStringLiteral("emailSampleChip"), QStringLiteral("linkSampleChip")};
    for (int i = 0; i < samples().size(); ++i) {
        const QString sample = samples()[i];
        auto* chip = new SampleChip(sample);
        chip->setObjectName(names[i]);
        connect(chip, &QAbstractButton::clicked, this, [this, sample] { copySample(sample); });
        chips->addWidget(chip, 0, Qt::AlignVCenter);
        m_sampleChips.append(chip);
    }
    chips->addStretch(1);

    auto* fieldRow = new QVBoxLayout;
    fieldRow->setContentsMargins(0, 4, 0, 0);
    m_trialField = new QLineEdit;
    m_trialField->setObjectName(QStringLiteral("trialField"));
    m_trialField->setPlaceholderText(tr("Paste here…"));
    m_trialField->setFont(OnboardingStyle::font(13));
    const QColor border = style.quaternary;
    // QLineEdit adds a small margin of its own inside the padding: together they make the insets.
    m_trialField->setStyleSheet(
        QStringLiteral("QLineEdit#trialField { background: white; border: 1px solid "
                       "rgba(%1, %2, %3, %4); border-radius: 10px; padding: 8px 9px; }")
            .arg(border.red())
            .arg(border.green())
            .arg(border.blue())
            .arg(border.alpha()));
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
                     14, 3, style.secondary));

    auto* row = new QVBoxLayout;
    row->setContentsMargins(0, 6, 0, 0);
    m_launchAtLogin = new QCheckBox(tr("Launch Vellumo at login"));
    m_launchAtLogin->setObjectName(QStringLiteral("launchAtLogin"));
    m_launchAtLogin->setFont(OnboardingStyle::font(13));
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
    static_cast<StepDots*>(m_dots)->setStep(step);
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
    if (onFinish)
        onFinish();
}

void OnboardingView::refreshTrust() {
    const bool trusted = m_services.canPostKeystrokes && m_services.canPostKeystrokes();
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
        static_cast<SampleChip*>(chip)->setCopied(m_copiedSample == chip->text());
    Q_EMIT copiedSampleChanged();
}

void OnboardingView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRectF area = rect();
    p.fillRect(area, Qt::white);

    const auto at = [&area](qreal x, qreal y) {
        return QPointF(area.left() + x * area.width(), area.top() + y * area.height());
    };
    const auto fading = [](const QColor& color, qreal opacity, QPointF from, QPointF to) {
        QLinearGradient gradient(from, to);
        gradient.setColorAt(0, OnboardingStyle::withOpacity(color, opacity));
        // The same colour fully transparent, so the fade does not pass through grey.
        gradient.setColorAt(1, OnboardingStyle::withOpacity(color, 0));
        return gradient;
    };
    p.fillRect(area, fading(QColor::fromRgbF(0.69f, 0.83f, 0.99f), 0.9, at(0.5, 0), at(0.5, 0.58)));
    p.fillRect(area, fading(QColor::fromRgbF(0.84f, 0.73f, 0.97f), 0.55, at(0.9, 0.02), at(0.55, 0.4)));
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
