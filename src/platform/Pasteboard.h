#pragma once

#include "model/SrgbColor.h"
#include "platform/PasteboardReading.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

// The general clipboard as the main thread sees it: a change count, a signal when it changes, read
// sessions for worker threads, and the writes of a paste. Lives on the main thread.
class Pasteboard : public QObject {
    Q_OBJECT

  public:
    ~Pasteboard() override = default;

    // Rises by exactly one for every change of the clipboard's owner or contents, whoever made it, our
    // own writes included. Only compared for equality.
    virtual qint64 changeCount() const = 0;

    // A read session on the current contents, to be used on another thread. Every read through it ends
    // by `deadline` from now. Cheap: nothing is asked of the display server until the first read.
    virtual std::unique_ptr<PasteboardReading> beginReading(std::chrono::milliseconds deadline) = 0;

    // The writes of a paste. Each replaces the contents, raises changeCount() by exactly one before it
    // returns and emits changed() once, so the count read right after a write is the one a later look
    // at the clipboard sees.

    // As UTF-8 text.
    virtual void writeText(const QString& text) = 0;
    // As application/x-color plus the colour's text.
    virtual void writeColor(const SrgbColor& color, const QString& text) = 0;
    // As image/png, image/tiff when `makeTiff` is given, and, when a PNG file is given, as that file for
    // file managers (text/uri-list and x-special/gnome-copied-files). Never as text: a text field that
    // pastes it receives nothing, not the file's path.
    // The TIFF form of a large image takes long to make, so it is made only when a program asks for
    // it: `makeTiff` runs at most once, on the thread that answers the request (an empty result means
    // the TIFF form could not be made).
    virtual void writeImage(const QByteArray& png, std::function<QByteArray()> makeTiff,
                            const std::optional<QUrl>& pngFileURL) = 0;
    // As text/uri-list plus x-special/gnome-copied-files, so that file managers paste the files.
    virtual void writeFileURLs(const QList<QUrl>& urls) = 0;

    // Puts the text in the primary selection too: the selection that X terminals paste on Shift+Insert
    // (and every program on a middle click), where the clipboard is not looked at. Leaves the clipboard
    // and its change count alone.
    virtual void writePrimaryText(const QString& text) = 0;

    // Empties the clipboard, and the primary selection, when what it holds is our own write (a pasted
    // clip), so that nothing of a history the user has cleared is still offered to other programs.
    // Leaves another program's copy or selection alone. The count rises as for any change of the
    // clipboard.
    virtual void relinquish() = 0;

  Q_SIGNALS:
    // The clipboard changed: changeCount() has just risen. Emitted on the main thread, as soon as the
    // display server reports the change.
    void changed();

  protected:
    explicit Pasteboard(QObject* parent = nullptr) : QObject(parent) {}
};
