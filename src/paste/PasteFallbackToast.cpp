#include "paste/PasteFallbackToast.h"

#include "platform/Compositor.h"
#include "platform/RunningApplication.h"
#include "platform/ScreenPlacement.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QScreen>

namespace {

constexpr int horizontalPadding = 16;
constexpr int verticalPadding = 9;

QFont messageFont() {
    QFont font = QGuiApplication::font();
    font.setPixelSize(13);
    font.setWeight(QFont::Medium);
    return font;
}

} // namespace

PasteFallbackToast::PasteFallbackToast(Compositor* compositor)
    : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::WindowDoesNotAcceptFocus | Qt::WindowTransparentForInput),
      m_compositor(compositor) {
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
    m_dismissTimer.setSingleShot(true);
    m_dismissTimer.setInterval(visibleMs);
    connect(&m_dismissTimer, &QTimer::timeout, this, &PasteFallbackToast::dismiss);
}

PasteFallbackToast::~PasteFallbackToast() = default;

bool PasteFallbackToast::translucent() const {
    return m_compositor && m_compositor->isRunning();
}

QSize PasteFallbackToast::sizeHint() const {
    const QFontMetrics metrics(messageFont());
    return {metrics.horizontalAdvance(m_message) + 2 * horizontalPadding,
            metrics.height() + 2 * verticalPadding};
}

void PasteFallbackToast::show(const QString& message, KeyboardOwner keyboardOwner) {
    m_keyboardOwner = std::move(keyboardOwner);
    m_dismissTimer.stop();
    // A fade still running would hide the new message when it ends.
    if (m_fade)
        m_fade->stop();
    m_message = message;
    position();
    setWindowOpacity(1.0);
    QWidget::show();
    raise();
    update();
    m_dismissTimer.start();
}

void PasteFallbackToast::position() {
    const QSize size = sizeHint();
    if (QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
        setFixedSize(size);
    else
        resize(size);
    // Without a compositor, pixels outside the capsule would show black: cut the window to its shape.
    if (translucent()) {
        clearMask();
    } else {
        QPainterPath capsule;
        capsule.addRoundedRect(QRectF(QPointF(0, 0), size), size.height() / 2.0, size.height() / 2.0);
        setMask(QRegion(capsule.toFillPolygon().toPolygon()));
    }
    const QScreen* screen = screenUnderPointer();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    // Centred, its lower edge a fixed distance above the bottom of the usable area.
    move(area.center().x() + 1 - size.width() / 2, area.bottom() + 1 - distanceFromBottom - size.height());
}

void PasteFallbackToast::dismiss() {
    // Qt's Wayland platform cannot set a window's opacity (it says so at every step of a fade).
    if (!translucent() || QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) {
        hide();
        return;
    }
    auto* fade = new QPropertyAnimation(this, "windowOpacity", this);
    fade->setDuration(fadeMs);
    fade->setStartValue(1.0);
    fade->setEndValue(0.0);
    connect(fade, &QPropertyAnimation::finished, this, [this] {
        hide();
        setWindowOpacity(1.0);
    });
    m_fade = fade;
    fade->start(QAbstractAnimation::DeleteWhenStopped);
}

void PasteFallbackToast::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Given the keyboard after all (a Wayland compositor focuses new windows): back it goes, so that
    // the key the bubble names reaches the application it was meant for.
    if (event->type() != QEvent::ActivationChange || !isActiveWindow() || !m_keyboardOwner)
        return;
    if (const std::shared_ptr<RunningApplication> owner = m_keyboardOwner(); owner && !owner->isTerminated())
        owner->activate();
}

void PasteFallbackToast::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal radius = box.height() / 2.0;
    QColor background = palette().color(QPalette::Window);
    if (translucent())
        background.setAlphaF(0.88);
    painter.setPen(QPen(palette().color(QPalette::Mid), 1));
    painter.setBrush(background);
    painter.drawRoundedRect(box, radius, radius);
    painter.setFont(messageFont());
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(rect(), Qt::AlignCenter, m_message);
}
