#include "windows/FeedbackWindowController.h"

#include "platform/ScreenPlacement.h"
#include "windows/FeedbackRequest.h"
#include "windows/FeedbackView.h"

#include <QNetworkProxy>
#include <QScreen>

QUrl FeedbackWindowController::configuredEndpoint() {
    static const QUrl endpoint = FeedbackRequest::endpointForHost(QStringLiteral(VELLUMO_FEEDBACK_HOST));
    return endpoint;
}

FeedbackWindowController::FeedbackWindowController(QUrl endpoint, QObject* parent)
    : QObject(parent), m_endpoint(std::move(endpoint)) {
    // A proxy cannot reach a server on this machine (tests), and must not see what goes to it.
    if (m_endpoint.host() == QStringLiteral("127.0.0.1"))
        m_network.setProxy(QNetworkProxy::NoProxy);
}

FeedbackWindowController::~FeedbackWindowController() {
    delete m_window.data();
}

void FeedbackWindowController::show() {
    if (!m_window) {
        auto* view = new FeedbackView(m_network, m_endpoint);
        view->setWindowTitle(tr("Send Feedback"));
        // Titled and closable; no minimize or maximize, and a fixed size that the window manager will
        // not let the user change.
        view->setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                             Qt::WindowCloseButtonHint);
        view->setFixedSize(420, 300);
        // Where the user is: the screen under the pointer.
        if (const QScreen* screen = screenUnderPointer())
            view->move(centredWithin(screen->availableGeometry(), view->size()));
        // Only the window this form lives in may be closed through it: a late call from a form
        // already dropped must not take a newer one with it.
        connect(view, &FeedbackView::closeRequested, this, [this, view = QPointer(view)] {
            if (view && m_window == view)
                close();
        });
        m_window = view;
    }
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

void FeedbackWindowController::close() {
    FeedbackView* window = m_window;
    m_window = nullptr;
    if (!window)
        return;
    window->close();
    // Later: close may come from one of the window's own buttons, still on the stack.
    window->deleteLater();
}

QWidget* FeedbackWindowController::window() const {
    return m_window;
}
