#pragma once

#include "model/Clip.h"
#include "panel/FaviconLoader.h"
#include "panel/PastePanelView.h"
#include "panel/PastePanelViewModel.h"
#include "platform/fake/FakeCompositor.h"
#include "support/FakePlatform.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QVBoxLayout>
#include <QWidget>

#include <memory>

namespace panelharness {

inline Timestamp minutesAgo(int minutes) {
    Timestamp t = Timestamp::now();
    t.secondsSinceReferenceDate -= minutes * 60.0;
    return t;
}

inline Clip clip(QString content, ClipKind kind = ClipKind::text, bool pinned = false, int minutes = 5,
                 std::optional<QString> source = QStringLiteral("Text Editor")) {
    Clip c = Clip::captured(std::move(content), kind, {}, {}, {}, std::move(source));
    c.isPinned = pinned;
    c.capturedAt = minutesAgo(minutes);
    return c;
}

// PNG bytes of a `width` x `height` picture: a diagonal gradient with a dark disc, so a thumbnail shows
// whether it was cropped and scaled.
inline QByteArray picturePng(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient gradient(0, 0, width, height);
    gradient.setColorAt(0, QColor(0x3a, 0x86, 0xff));
    gradient.setColorAt(1, QColor(0xff, 0xbe, 0x0b));
    p.fillRect(image.rect(), gradient);
    p.setBrush(QColor(0x20, 0x20, 0x40));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPointF(width / 2.0, height / 2.0), height / 4.0, height / 4.0);
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

inline Clip imageClip(int minutes, QByteArray png = picturePng(320, 200)) {
    Clip c =
        clip(QStringLiteral("Image 320×200"), ClipKind::image, false, minutes, QStringLiteral("Screenshot"));
    c.imageData = std::move(png);
    return c;
}

// Every kind of row, a pinned clip and more than nine rows (newest first).
inline QList<Clip> everyKind() {
    Clip file = clip(QStringLiteral("/home/user/Documents/Quarterly report.odt"), ClipKind::file, false, 40,
                     QStringLiteral("Files"));
    file.fileURLs =
        QList<QUrl>{QUrl::fromLocalFile(QStringLiteral("/home/user/Documents/Quarterly report.odt"))};
    Clip video = clip(QStringLiteral("/home/user/Videos/holiday.mp4"), ClipKind::video, false, 45,
                      QStringLiteral("Files"));
    video.fileURLs = QList<QUrl>{QUrl::fromLocalFile(QStringLiteral("/home/user/Videos/holiday.mp4"))};
    return {
        clip(QStringLiteral("Meeting notes: ship the panel on Friday"), ClipKind::text, true, 300),
        clip(QStringLiteral("https://example.com/a/very/long/path/that/goes/on/and/on/until/it/no/longer/"
                            "fits/the/row/index.html?page=2"),
             ClipKind::url, false, 1, QStringLiteral("Web Browser")),
        clip(QStringLiteral("someone@example.org"), ClipKind::email, false, 2, std::nullopt),
        clip(QStringLiteral("#ff0000"), ClipKind::color, false, 3, QStringLiteral("Colour Picker")),
        clip(QStringLiteral("not a colour"), ClipKind::color, false, 4, QStringLiteral("Colour Picker")),
        imageClip(5),
        clip(QStringLiteral(
                 "A text of several lines,\nwhich the row shows on one line and cuts at the end because it "
                 "is far too long to fit into the row of the panel"),
             ClipKind::text, false, 6),
        file,
        video,
        clip(QStringLiteral("Ninth row"), ClipKind::text, false, 50),
        clip(QStringLiteral("Tenth row"), ClipKind::text, false, 55),
        clip(QStringLiteral("Eleventh row"), ClipKind::text, false, 60),
    };
}

// A panel over a real store with preferences in a temporary folder, a fake compositor and a loader of
// its own. Website icons are off: tests never reach the network.
struct Panel : TemporaryStore {
    PastePanelViewModel viewModel{store};
    FakeCompositor compositor{false};
    FaviconLoader favicons;
    // The view in a frameless top-level window with a translucent background, as the panel's window
    // will host it. The window owns the view.
    std::unique_ptr<QWidget> window;
    PastePanelView* view = nullptr;

    // `reach`: how website icons reach their sites (the application's rule when not given).
    explicit Panel(QList<Clip> clips = {}, FaviconReach reach = {}) : favicons(std::move(reach)) {
        preferences.setMaximumStackSize(50);
        preferences.setShowLinkFavicons(false);
        store.setClips(std::move(clips));
        window = std::make_unique<QWidget>(nullptr, Qt::FramelessWindowHint);
        window->setAttribute(Qt::WA_TranslucentBackground);
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSizeConstraint(QLayout::SetFixedSize);
        view = new PastePanelView(viewModel, preferences, compositor, window.get(), &favicons);
        layout->addWidget(view);
        view->setReduceMotion(true);
    }

    void show() {
        window->show();
        window->activateWindow();
        QCoreApplication::processEvents();
    }
};

inline QString screenshotPath(const QString& name) {
    QDir().mkpath(QStringLiteral(VELLUMO_SCREENSHOT_DIR));
    return QStringLiteral(VELLUMO_SCREENSHOT_DIR "/%1.png").arg(name);
}

} // namespace panelharness
