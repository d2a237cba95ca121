#pragma once

#include <QString>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <functional>

class QLabel;
class QLineEdit;
class QNetworkAccessManager;
class QPlainTextEdit;
class QPushButton;
class QStackedLayout;

// The feedback form: a message, an optional e-mail address and "Send", which posts both with the
// version of the application and of the system. A successful send turns the form into a short thanks
// that closes the window by itself. The window that hosts it belongs to FeedbackWindowController.
class FeedbackView : public QWidget {
    Q_OBJECT

  public:
    // Where the form is in its send cycle. editing → sending on "Send"; sending → sent on success, or
    // failed (with the text shown under the form) on anything else; failed → sending on "Send" again.
    class SendState {
      public:
        enum class Kind { Editing, Sending, Sent, Failed };

        static SendState editing() { return SendState(Kind::Editing); }
        static SendState sending() { return SendState(Kind::Sending); }
        static SendState sent() { return SendState(Kind::Sent); }
        static SendState failed(QString text) { return SendState(Kind::Failed, std::move(text)); }

        Kind kind() const { return m_kind; }
        const QString& failureText() const { return m_failureText; }

        friend bool operator==(const SendState&, const SendState&) = default;

      private:
        explicit SendState(Kind kind, QString failureText = {})
            : m_kind(kind), m_failureText(std::move(failureText)) {}

        Kind m_kind;
        QString m_failureText;
    };

    // network carries the requests and must outlive them; endpoint is where they go.
    FeedbackView(QNetworkAccessManager& network, QUrl endpoint, QWidget* parent = nullptr);

    QString message() const;
    QString email() const;
    const SendState& state() const { return m_state; }

    // Starts one submission of what the form holds now; returns at once. Does nothing while a
    // submission is under way or while the message is blank.
    void send();

  Q_SIGNALS:
    void stateChanged();
    // The form is done with: "Cancel", or the thanks have shown. The window's owner closes it.
    void closeRequested();

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    QWidget* buildForm();
    QWidget* buildThanks();
    void applyStyle();
    void setState(SendState state);
    void refresh();
    bool canSend() const;
    void finishThanks();

    QNetworkAccessManager& m_network;
    QUrl m_endpoint;
    SendState m_state = SendState::editing();
    bool m_closeRun = false; // the thanks have closed the window

    QStackedLayout* m_faces = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_subtitle = nullptr;
    QPlainTextEdit* m_message = nullptr;
    QLineEdit* m_email = nullptr;
    QLabel* m_failure = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_send = nullptr;
    QLabel* m_symbol = nullptr;
    QLabel* m_thanks = nullptr;
    QLabel* m_thanksDetail = nullptr;
    // The thanks stay on screen this long before the window closes by itself.
    QTimer m_thanksTimer;
};
