#include "windows/OnboardingWindowController.h"

#include "platform/ScreenPlacement.h"

#include <QEvent>
#include <QScreen>

OnboardingWindowController::OnboardingWindowController(Services services, QObject* parent)
    : QObject(parent), m_services(std::move(services)) {}

OnboardingWindowController::~OnboardingWindowController() = default;

QWidget* OnboardingWindowController::window() const {
    return m_window.get();
}

void OnboardingWindowController::show() {
    if (!m_window) {
        m_window = std::make_unique<OnboardingView>(m_services);
        m_window->setWindowTitle(tr("Welcome to Vellumo"));
        // Closable, but neither minimised nor maximised; a fixed size makes the window manager offer no
        // resizing either.
        m_window->setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                 Qt::WindowCloseButtonHint);
        m_window->setFixedSize(m_window->sizeHint());
        // Vellumo lives in the tray: closing its only window must not end the application.
        m_window->setAttribute(Qt::WA_QuitOnClose, false);
        // Where the user is, as every window of ours: the screen under the pointer.
        if (const QScreen* screen = screenUnderPointer())
            m_window->move(centredWithin(screen->availableGeometry(), m_window->size()));
        connect(m_window.get(), &OnboardingView::finished, m_window.get(), &QWidget::close);
        m_window->installEventFilter(this);
    }
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

bool OnboardingWindowController::eventFilter(QObject* watched, QEvent* event) {
    // A close event reaches a window that is already hidden too (close() on it, a session ending): only
    // a window on the screen is being dismissed.
    if (watched == m_window.get() && event->type() == QEvent::Close && m_window->isVisible())
        Q_EMIT dismissed();
    return QObject::eventFilter(watched, event);
}
