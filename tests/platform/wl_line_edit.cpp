// wl_line_edit: a paste target for the Wayland tests, a Qt line edit alone in its window (run it with
// QT_QPA_PLATFORM=wayland).
//
//   wl_line_edit APP_ID [--mark-copies]
//
// Its toplevel's app_id is APP_ID. Prints "ready" once shown, then "text:CONTENT" each time the text
// changes, so that a test sees a paste the moment it lands. With --mark-copies, Ctrl+C copies the
// selected text the way password managers do, marked secret with x-kde-passwordManagerHint (Qt's
// clipboard sets it only right after an input event of ours on Wayland, so a copy is made on a key).
// Exits when its window closes.

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>

#include <cstdio>
#include <cstring>

namespace {

class LineEdit final : public QLineEdit {
  public:
    explicit LineEdit(bool markCopies) : m_markCopies(markCopies) {}

  protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (!m_markCopies || !event->matches(QKeySequence::Copy)) {
            QLineEdit::keyPressEvent(event);
            return;
        }
        auto* data = new QMimeData;
        data->setText(selectedText());
        data->setData(QStringLiteral("x-kde-passwordManagerHint"), "secret");
        QGuiApplication::clipboard()->setMimeData(data);
        std::printf("copied marked\n");
        std::fflush(stdout);
    }

  private:
    bool m_markCopies;
};

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: wl_line_edit APP_ID [--mark-copies]\n");
        return 2;
    }
    QGuiApplication::setDesktopFileName(QString::fromLocal8Bit(argv[1]));
    LineEdit edit(argc > 2 && std::strcmp(argv[2], "--mark-copies") == 0);
    QObject::connect(&edit, &QLineEdit::textChanged, [](const QString& text) {
        std::printf("text:%s\n", text.toUtf8().constData());
        std::fflush(stdout);
    });
    edit.show();
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}
