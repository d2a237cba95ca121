#pragma once

// The panel benchmarks' worst case: the largest stack the panel lists (50 unpinned clips, the maximum
// stack size, and 20 pinned ones), among them 10 PNG images of 1600 x 1600 and 5 texts of 1 MB, in a
// real store, shown by the real view in a frameless window, as the panel's window will show it.

#include "BenchSupport.h"

#include "model/ClipStore.h"
#include "model/DefaultsDatabase.h"
#include "model/PreferencesStore.h"
#include "panel/FaviconLoader.h"
#include "panel/PastePanelView.h"
#include "panel/PastePanelViewModel.h"
#include "platform/fake/FakeCompositor.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <memory>

namespace bench {

// A photo-like 1600 x 1600 PNG: smooth gradients with fine noise, a few megabytes, so decoding it costs
// what a real screenshot or photo costs.
inline QByteArray largePng(int seed) {
    QImage image(1600, 1600, QImage::Format_RGB32);
    QRandomGenerator random(static_cast<quint32>(seed));
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int noise = int(random.bounded(24));
            line[x] = qRgb((x / 7 + seed * 40 + noise) & 0xff, (y / 7 + noise) & 0xff,
                           ((x + y) / 13 + noise) & 0xff);
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

inline QList<Clip> worstCaseStack() {
    QList<Clip> clips;
    QRandomGenerator random(7);
    const QString words[] = {QStringLiteral("clipboard "), QStringLiteral("panel "),
                             QStringLiteral("Vellumo "),   QStringLiteral("history "),
                             QStringLiteral("keyboard\n"), QStringLiteral("search ")};
    int images = 0;
    int bigTexts = 0;
    for (int i = 0; i < 70; ++i) {
        Clip c;
        if (i % 7 == 2 && images < 10) {
            c = Clip::captured(QStringLiteral("Image 1600×1600"), ClipKind::image, largePng(i), {}, {},
                               QStringLiteral("Screenshot"));
            ++images;
        } else if (i % 11 == 3 && bigTexts < 5) {
            QString text;
            text.reserve(1'000'100);
            while (text.size() < 1'000'000)
                text += words[random.bounded(int(std::size(words)))];
            c = Clip::captured(text, ClipKind::text, {}, {}, {}, QStringLiteral("Text Editor"));
            ++bigTexts;
        } else if (i % 3 == 0) {
            c = Clip::captured(QStringLiteral("https://example.com/docs/page-%1?q=panel").arg(i),
                               ClipKind::url, {}, {}, {}, QStringLiteral("Web Browser"));
        } else {
            c = Clip::captured(QStringLiteral("Note %1: clipboard history entry with some words").arg(i),
                               ClipKind::text, {}, {}, {}, QStringLiteral("Text Editor"));
        }
        c.capturedAt.secondsSinceReferenceDate -= i * 600.0;
        c.isPinned = i % 7 == 1 || i % 7 == 4; // 20 pinned
        clips.append(std::move(c));
    }
    while (images < 10 || bigTexts < 5)
        std::abort(); // the pattern above must place them all
    return clips;
}

// Preferences in a temporary folder, the store holding the stack.
struct PanelStack {
    QTemporaryDir dir;
    DefaultsDatabase defaults{dir.filePath(QStringLiteral("preferences.json"))};
    PreferencesStore preferences{defaults};
    ClipStore store{preferences};
    FakeCompositor compositor{false};
    FaviconLoader favicons; // a loader of our own: website icons are off, nothing leaves the machine

    explicit PanelStack(const QList<Clip>& clips) {
        preferences.setMaximumStackSize(50);
        preferences.setShowLinkFavicons(false);
        store.setClips(clips);
    }
};

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
  public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

// The view model and the view in their window, made as the panel controller makes them: once.
struct PanelWindow {
    std::unique_ptr<PastePanelViewModel> viewModel;
    std::unique_ptr<QWidget> window;
    PastePanelView* view = nullptr;

    explicit PanelWindow(PanelStack& stack) : viewModel(std::make_unique<PastePanelViewModel>(stack.store)) {
        window = std::make_unique<QWidget>(nullptr, Qt::FramelessWindowHint);
        window->setAttribute(Qt::WA_TranslucentBackground);
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSizeConstraint(QLayout::SetFixedSize);
        view = new PastePanelView(*viewModel, stack.preferences, stack.compositor, window.get(),
                                  &stack.favicons);
        layout->addWidget(view);
    }

    // What the controller does to show the panel, up to its first frame painted. A window that the
    // window system has not exposed yet is not painted by repaint(): its first frame comes with the
    // expose event, so wait for the card's paint and for the event that carried it to finish.
    // False when nothing was painted within 5 s.
    bool showAndPaint() {
        PaintCounter counter;
        view->installEventFilter(&counter);
        viewModel->reset();
        window->show();
        QElapsedTimer waited;
        waited.start();
        while (counter.paints == 0 && waited.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
        view->removeEventFilter(&counter);
        return counter.paints > 0;
    }
};

} // namespace bench
