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
    // own writes included, and when the owner goes away. A rise of more than one between two looks
    // means changes that were never looked at.
    virtual qint64 changeCount() const = 0;

    // Whether changed() comes for every change, with nothing to look for in between: then nobody needs
    // to look at the clipboard on a timer. False where a change may go unreported (a display that
    // cannot report them).
    virtual bool reportsEveryChange() const { return false; }

    // Whether some program (this one included) owns the clipboard now. False once its owner went away
    // (quit, or closed the window that held it) or gave it up: then nothing can be read or pasted.
    // Asks the display server, which answers at once; never the owner.
    virtual bool hasOwner() = 0;

    // A read session on the current contents, to be used on another thread. Every read through it ends
    // by `deadline` from now. Cheap: nothing is asked of the display server until the first read. A
    // backend may have asked a new owner for its types already, as its change was noticed (never for
    // data, and never of our own writes): the session's types() then takes that answer.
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

    // The desktop's clipboard manager: a program that owns the clipboard asks it, as it quits, to keep
    // the contents (keepRequested()), and waits for the answer. Takes that role unless another program
    // holds it (then false, and it is left to that program); true when it is held. The role is given
    // up when the pasteboard is destroyed, or when another program takes it over.
    virtual bool becomeClipboardManager() = 0;
    // Answers a keepRequested() once. `kept` says that the contents will outlive their owner; false
    // lets the program quit without waiting any longer. Unknown or answered requests are ignored.
    virtual void answerKeepRequest(quint64 request, bool kept) = 0;

  Q_SIGNALS:
    // The clipboard changed: changeCount() has just risen. Emitted on the main thread, as soon as the
    // display server reports the change.
    void changed();
    // The owner of the clipboard quits and asks us to keep its contents. Answer with
    // answerKeepRequest() as soon as it is known, without blocking: the program waits until then.
    void keepRequested(quint64 request);

  protected:
    explicit Pasteboard(QObject* parent = nullptr) : QObject(parent) {}
};
