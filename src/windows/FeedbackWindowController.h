#pragma once

#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QUrl>

class FeedbackView;
class QWidget;

// Owns the one "Send Feedback" window. The window is made on the first show and kept while it is merely
// closed from its title bar, so the next show brings back what the user had typed; "Cancel" and a
// successful send drop it, and the next show starts an empty form.
class FeedbackWindowController : public QObject {
    Q_OBJECT

  public:
    // The endpoint this build sends to: https://HOST/api/feedback from the host set when the build was
    // configured, or an invalid URL when the build has none (then there is no feedback to offer).
    static QUrl configuredEndpoint();

    explicit FeedbackWindowController(QUrl endpoint, QObject* parent = nullptr);
    ~FeedbackWindowController() override;

    // Creates the window when there is none, then brings it to the front.
    void show();
    // Closes the window and drops it.
    void close();

    // The current window, or nullptr.
    QWidget* window() const;

  private:
    QUrl m_endpoint;
    // Shared by every form this controller makes: a request outlives the form that sent it.
    QNetworkAccessManager m_network;
    QPointer<FeedbackView> m_window;
};
