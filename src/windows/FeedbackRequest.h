#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

class QNetworkAccessManager;
class QNetworkReply;

// One submission of the feedback form: a JSON POST of four strings to the feedback endpoint, and what the
// answer means for the form. It lives on after the form that started it (a cancelled form's message is
// still delivered) and deletes itself once it has reported.
class FeedbackRequest : public QObject {
    Q_OBJECT

  public:
    enum class Outcome {
        Sent,        // the server accepted the message (HTTP 2xx)
        Rejected,    // the server answered, but not with success
        Unreachable, // no answer: no connection, a time-out, or an endpoint we refuse to send to
    };

    // What is sent; every member is a plain string on the wire.
    struct Payload {
        QString message; // as typed, spaces and line breaks kept
        QString email;   // trimmed; empty when the user gave none
        QString version; // "1.4 (27)"
        QString os;      // "Debian GNU/Linux 12 (bookworm), Linux 6.1.0-18-amd64"

        // A compact JSON object of exactly these four members.
        QByteArray toJson() const;
    };

    // https://HOST/api/feedback for a host name with an optional port. A host of 127.0.0.1 (a test server
    // on this machine) gets plain http. Empty or malformed: an invalid URL, that is, no feedback.
    static QUrl endpointForHost(const QString& host);

    // Whether a message may go to this URL at all: https anywhere, plain http only to 127.0.0.1, so that
    // a stray test URL can never carry a user's message across the network in the clear.
    static bool isPermittedEndpoint(const QUrl& url);

    // The distribution's name and the kernel, as the payload's "os" member reads.
    static QString operatingSystemDescription();

    // How long the transfer may stall before it counts as a failure to reach the server.
    static constexpr int transferTimeoutMs = 20'000;

    // Starts the POST and returns at once. finished is emitted exactly once, always from the event loop
    // (never inside this call), even for an endpoint that isPermittedEndpoint refuses. The request is a
    // child of network, so destroying network ends it without a report.
    static FeedbackRequest* start(QNetworkAccessManager& network, const QUrl& endpoint,
                                  const Payload& payload);

  Q_SIGNALS:
    void finished(FeedbackRequest::Outcome outcome);

  private:
    explicit FeedbackRequest(QNetworkAccessManager& network);
    void replyFinished();
    void report(Outcome outcome);

    QPointer<QNetworkReply> m_reply;
};
