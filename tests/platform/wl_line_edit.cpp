// wl_line_edit: a paste target for the Wayland tests, a Qt line edit alone in its window (run it with
// QT_QPA_PLATFORM=wayland).
//
//   wl_line_edit APP_ID
//
// Its toplevel's app_id is APP_ID. Prints "ready" once shown, then "text:CONTENT" each time the text
// changes, so that a test sees a paste the moment it lands. Exits when its window closes.

#include <QApplication>
#include <QLineEdit>

#include <cstdio>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: wl_line_edit APP_ID\n");
        return 2;
    }
    QGuiApplication::setDesktopFileName(QString::fromLocal8Bit(argv[1]));
    QLineEdit edit;
    QObject::connect(&edit, &QLineEdit::textChanged, [](const QString& text) {
        std::printf("text:%s\n", text.toUtf8().constData());
        std::fflush(stdout);
    });
    edit.show();
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}
