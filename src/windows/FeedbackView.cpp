#include "windows/FeedbackView.h"

#include "model/VersionText.h"
#include "windows/FeedbackRequest.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedLayout>
#include <QTextDocument>
#include <QVBoxLayout>

#include <cmath>

namespace {

const QString reachFailureText = QStringLiteral("Couldn't reach the server. Check your connection.");
const QString sendFailureText = QStringLiteral("Couldn't send right now. Please try again.");

// The layout's measures are those of a design whose body text is 13 points. Fonts are scaled from the
// desktop's own body font by the same ratios, so the form keeps its proportions and still follows the
// user's font settings.
constexpr double designBodySize = 13.0;

QColor withAlpha(QColor color, double alpha) {
    color.setAlphaF(static_cast<float>(alpha));
    return color;
}

bool isDark(const QPalette& palette) {
    return palette.color(QPalette::Window).lightness() < 128;
}

QFont scaled(const QFont& body, double designSize, QFont::Weight weight = QFont::Normal) {
    QFont font = body;
    const double points = QFontInfo(body).pointSizeF();
    font.setPointSizeF(points * designSize / designBodySize);
    font.setWeight(weight);
    return font;
}

void setForeground(QWidget* widget, const QColor& color) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    widget->setPalette(palette);
}

// The message editor's surround: the text field's background inside a 1-pixel separator-coloured border
// with rounded corners, the editor inset 4 pixels within it.
class RoundedFieldFrame : public QWidget {
  public:
    using QWidget::QWidget;

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        p.setBrush(palette().color(QPalette::Base));
        p.setPen(QPen(withAlpha(palette().color(QPalette::WindowText), 0.2), 1.0));
        p.drawRoundedRect(box, 7, 7);
    }
};

// The green check of the thanks: a filled disc with the check cut out of it. Themes name only the bare
// check ("emblem-ok-symbolic"); it is punched out of a disc of ours. Without it, our own drawing of the
// whole symbol. Either way the shape is painted in the given colour.
QPixmap checkmarkPixmap(int side, qreal dpr, const QColor& color) {
    const int pixels = static_cast<int>(std::ceil(side * dpr));
    QPixmap pixmap(pixels, pixels);
    pixmap.fill(Qt::transparent);
    {
        QPainter p(&pixmap);
        p.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
        const QString themeName = QStringLiteral("emblem-ok-symbolic");
        if (QIcon::hasThemeIcon(themeName)) {
            p.setPen(Qt::NoPen);
            p.setBrush(Qt::black);
            p.drawEllipse(QRectF(0, 0, pixels, pixels));
            const int inset = pixels / 4;
            p.setCompositionMode(QPainter::CompositionMode_DestinationOut);
            QIcon::fromTheme(themeName).paint(
                &p, QRect(0, 0, pixels, pixels).adjusted(inset, inset, -inset, -inset));
        } else {
            QIcon(QStringLiteral(":/vellumo/feedback/checkmark-circle.svg"))
                .paint(&p, QRect(0, 0, pixels, pixels));
        }
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(pixmap.rect(), color);
    }
    pixmap.setDevicePixelRatio(dpr);
    return pixmap;
}

} // namespace

FeedbackView::FeedbackView(QNetworkAccessManager& network, QUrl endpoint, QWidget* parent)
    : QWidget(parent), m_network(network), m_endpoint(std::move(endpoint)) {
    setObjectName(QStringLiteral("feedbackView"));
    m_faces = new QStackedLayout(this);
    m_faces->addWidget(buildForm());
    m_faces->addWidget(buildThanks());

    m_thanksTimer.setSingleShot(true);
    m_thanksTimer.setInterval(1400);
    connect(&m_thanksTimer, &QTimer::timeout, this, &FeedbackView::finishThanks);

    applyStyle();
    refresh();
    m_message->setFocus();
}

QWidget* FeedbackView::buildForm() {
    auto* form = new QWidget;
    form->setObjectName(QStringLiteral("feedbackForm"));
    auto* column = new QVBoxLayout(form);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(12);

    auto* heading = new QVBoxLayout;
    heading->setSpacing(3);
    m_title = new QLabel(tr("Send Feedback"));
    m_subtitle = new QLabel(tr("Bug, idea, or just saying hi — it reaches us directly."));
    heading->addWidget(m_title);
    heading->addWidget(m_subtitle);
    column->addLayout(heading);

    auto* messageFrame = new RoundedFieldFrame;
    auto* frameLayout = new QVBoxLayout(messageFrame);
    frameLayout->setContentsMargins(4, 4, 4, 4);
    m_message = new QPlainTextEdit;
    m_message->setObjectName(QStringLiteral("feedbackMessage"));
    m_message->setFrameShape(QFrame::NoFrame);
    m_message->setTabChangesFocus(true);
    // Qt draws the placeholder where typed text starts and only while the editor is exactly empty;
    // it takes no clicks of its own.
    m_message->setPlaceholderText(tr("What's on your mind?"));
    frameLayout->addWidget(m_message);
    column->addWidget(messageFrame, 1);

    m_email = new QLineEdit;
    m_email->setObjectName(QStringLiteral("feedbackEmail"));
    m_email->setPlaceholderText(tr("Your email (optional, so we can reply)"));
    column->addWidget(m_email);

    m_failure = new QLabel;
    m_failure->setObjectName(QStringLiteral("feedbackFailure"));
    m_failure->setWordWrap(true);
    column->addWidget(m_failure);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_cancel = new QPushButton(tr("Cancel"));
    m_cancel->setObjectName(QStringLiteral("feedbackCancel"));
    m_send = new QPushButton;
    m_send->setObjectName(QStringLiteral("feedbackSend"));
    // Drawn as the default button; Return reaches it through keyPressEvent, since outside a dialog Qt
    // gives a default button no key of its own.
    m_send->setDefault(true);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_send);
    column->addLayout(buttons);

    connect(m_message, &QPlainTextEdit::textChanged, this, &FeedbackView::refresh);
    connect(m_cancel, &QPushButton::clicked, this, &FeedbackView::closeRequested);
    connect(m_send, &QPushButton::clicked, this, &FeedbackView::send);
    return form;
}

QWidget* FeedbackView::buildThanks() {
    auto* thanks = new QWidget;
    thanks->setObjectName(QStringLiteral("feedbackThanks"));
    auto* column = new QVBoxLayout(thanks);
    column->setSpacing(10);
    column->addStretch(1);
    m_symbol = new QLabel;
    m_thanks = new QLabel(tr("Thanks for the feedback!"));
    m_thanksDetail = new QLabel(tr("We read every message."));
    for (QLabel* label : {m_symbol, m_thanks, m_thanksDetail})
        column->addWidget(label, 0, Qt::AlignHCenter);
    column->addStretch(1);
    return thanks;
}

void FeedbackView::applyStyle() {
    const QFont body = font();
    const QColor text = palette().color(QPalette::Active, QPalette::WindowText);
    const QColor secondary = withAlpha(text, 0.55);
    const QFont caption = scaled(body, 11); // a little above the design's 10: small Linux fonts blur

    m_title->setFont(scaled(body, 17, QFont::DemiBold));
    m_subtitle->setFont(caption);
    setForeground(m_subtitle, secondary);

    QPalette editor = m_message->palette();
    editor.setColor(QPalette::PlaceholderText, withAlpha(text, 0.3));
    m_message->setPalette(editor);
    m_message->setFont(body);

    m_failure->setFont(caption);
    setForeground(m_failure, isDark(palette()) ? QColor(0xff, 0x45, 0x3a) : QColor(0xd7, 0x00, 0x15));

    m_thanks->setFont(scaled(body, 13, QFont::DemiBold));
    m_thanksDetail->setFont(caption);
    setForeground(m_thanksDetail, secondary);
    const QColor green = isDark(palette()) ? QColor(0x30, 0xd1, 0x58) : QColor(0x28, 0xa7, 0x45);
    const int side = QFontInfo(scaled(body, 36)).pixelSize();
    m_symbol->setPixmap(checkmarkPixmap(side, devicePixelRatioF(), green));
}

void FeedbackView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The colours are derived from the palette: follow the desktop when it switches light and dark.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange)
        applyStyle();
}

QString FeedbackView::message() const {
    // Not toPlainText(): that also turns no-break spaces into plain ones, and the message goes out as
    // typed. Only the document's paragraph and line separators become the line feeds the user sees.
    QString text = m_message->document()->toRawText();
    text.replace(QChar::ParagraphSeparator, u'\n').replace(QChar::LineSeparator, u'\n');
    return text;
}

QString FeedbackView::email() const {
    return m_email->text();
}

bool FeedbackView::canSend() const {
    return m_state.kind() != SendState::Kind::Sending && m_state.kind() != SendState::Kind::Sent &&
           !message().trimmed().isEmpty();
}

void FeedbackView::send() {
    if (!canSend())
        return;
    setState(SendState::sending());
    const FeedbackRequest::Payload payload{message(), email().trimmed(), applicationDisplayVersion(),
                                           FeedbackRequest::operatingSystemDescription()};
    FeedbackRequest* request = FeedbackRequest::start(m_network, m_endpoint, payload);
    // The view is the context: a form dropped meanwhile (Cancel) hears nothing of the outcome, while
    // the request itself still runs to its end.
    connect(request, &FeedbackRequest::finished, this, [this](FeedbackRequest::Outcome outcome) {
        switch (outcome) {
        case FeedbackRequest::Outcome::Sent:
            setState(SendState::sent());
            break;
        case FeedbackRequest::Outcome::Rejected:
            setState(SendState::failed(sendFailureText));
            break;
        case FeedbackRequest::Outcome::Unreachable:
            setState(SendState::failed(reachFailureText));
            break;
        }
    });
}

void FeedbackView::setState(SendState state) {
    if (state == m_state)
        return;
    m_state = std::move(state);
    refresh();
    Q_EMIT stateChanged();
}

void FeedbackView::refresh() {
    const bool sending = m_state.kind() == SendState::Kind::Sending;
    m_send->setText(sending ? tr("Sending…") : tr("Send"));
    m_send->setEnabled(canSend());
    m_failure->setText(m_state.failureText());
    m_failure->setVisible(m_state.kind() == SendState::Kind::Failed);

    const bool sent = m_state.kind() == SendState::Kind::Sent;
    m_faces->setCurrentIndex(sent ? 1 : 0);
    if (sent && !m_thanksTimer.isActive() && !m_closeRun)
        m_thanksTimer.start();
}

void FeedbackView::keyPressEvent(QKeyEvent* event) {
    // Return and Enter that no child took (the message editor keeps them for line breaks) press the
    // default button, as they would in a dialog.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        if (m_faces->currentIndex() == 0 && m_send->isEnabled())
            m_send->click();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void FeedbackView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // The thanks close the window in the end even when the user closes it first: a window taken off
    // the screen on its thanks must not come back with them. Queued, because the owner drops this
    // view on closeRequested.
    if (m_state.kind() == SendState::Kind::Sent && !m_closeRun && !event->spontaneous()) {
        m_thanksTimer.stop();
        QTimer::singleShot(0, this, &FeedbackView::finishThanks);
    }
}

void FeedbackView::finishThanks() {
    if (m_closeRun)
        return;
    m_closeRun = true;
    m_thanksTimer.stop();
    Q_EMIT closeRequested();
}
