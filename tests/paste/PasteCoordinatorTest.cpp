/*
 * Runs a PasteCoordinator against fake clipboard, keystroke and workspace objects and checks both
 * halves of a paste: the forms a clip is written in, and the key chord then sent to the target.
 * The writeClip tests look at the pasteboard alone, while the paste tests first name a target with
 * setTargetApplication and then call pasteAndWait, which turns the coordinator's signals into one
 * yes or no. A paste that cannot type its key emits fallbackNeeded instead, and the fixture
 * collects those messages in a list. The fixture is new for each test but shared by the rows of a
 * table, so rows clear or measure what earlier rows left behind.
 */
#include "paste/PasteCoordinator.h"
#include "capture/CaptureFixtures.h"
#include "capture/ClipboardMonitor.h"
#include "paste/PasteImageFiles.h"
#include "platform/ClipboardFormats.h"
#include "support/FakePlatform.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace {

// The 4×3 size is relied on elsewhere: the TIFF made from this image is checked against QSize(4,
// 3), so the two change together.
QByteArray smallPng() {
    return encodedImage(4, 3, "png");
}

// The store, pasteboard, keystrokes and the other fakes come from the base classes, which C++
// constructs before the members here, so the monitor and the coordinator can be handed them in
// their initialisers.
class PasteCoordinatorTest : public ::testing::Test, protected TemporaryStore, protected FakePlatform {
  protected:
    // The TerminalEmulator category sets the first application apart: tests expect Shift+Insert
    // and a filled primary selection for it, Ctrl+V and an untouched selection for the second.
    // This body runs after the member initialisers, so the coordinator already holds a pointer to
    // the list when it is filled.
    PasteCoordinatorTest() {
        applications.setApplications(
            {InstalledApplication{QStringLiteral("org.example.Terminal"),
                                  QStringLiteral("Terminal"),
                                  {},
                                  {QStringLiteral("System"), QStringLiteral("TerminalEmulator")}},
             InstalledApplication{QStringLiteral("org.example.Editor"),
                                  QStringLiteral("Editor"),
                                  {},
                                  {QStringLiteral("Utility")}}});
    }

    // Declaration order matters from here on: each member is built from those above it and
    // destroyed before them.
    ClipboardMonitor monitor{store, preferences, pasteboard, workspace, fileTypes};
    // Declared before the coordinator so that it outlives it: the lambda connected below appends
    // here for as long as the coordinator can emit.
    QStringList toasts;
    QTemporaryDir images;
    // Only the parent folder exists at first. "Pasted Images" is left for the code under test to
    // make, which is what lets a test check the permissions it gets.
    PasteImageFiles imageFiles{images.filePath(QStringLiteral("Pasted Images"))};
    PasteCoordinator coordinator{monitor, pasteboard, keystrokes, &applications, &imageFiles};
    QMetaObject::Connection toastsShown =
        QObject::connect(&coordinator, &PasteCoordinator::fallbackNeeded,
                         [this](const QString& message) { toasts << message; });

    // Each call makes a separate object, even for an identifier used before. The focus test
    // depends on this to have two windows of one application.
    static std::shared_ptr<FakeRunningApplication> application(const QString& id) {
        return std::make_shared<FakeRunningApplication>(id, id, 4242);
    }

    // Pastes and waits for the paste key (or for the paste to fall back).
    bool pasteAndWait(const Clip& clip) {
        // Both spies are attached before the paste starts, because the fallback can be emitted
        // inside paste() itself.
        QSignalSpy posted(&coordinator, &PasteCoordinator::keystrokePosted);
        QSignalSpy fellBack(&coordinator, &PasteCoordinator::fallbackNeeded);
        coordinator.paste(clip);
        // An immediate fallback is answered at once; without this check the wait below would run
        // its full five seconds for a key that is not coming.
        if (fellBack.count() > 0)
            return false;
        // QSignalSpy::wait counts only signals that arrive while it waits, so this expects the key
        // to be posted from the event loop, not from within paste(). A fallback that comes during
        // the wait ends in false too, by the timeout or by a false argument.
        return posted.wait(5000) && posted.first().first().toBool();
    }
};

TEST_F(PasteCoordinatorTest, EachKindIsWrittenInTheFormsOtherProgramsTake) {
    const QString present = dir.filePath(QStringLiteral("present.txt"));
    // Opening for writing creates the empty file; the temporary QFile closes it at the end of the
    // statement.
    QFile(present).open(QIODevice::WriteOnly);
    // The second file is never created. The last check of the test wants both URLs back in this
    // order, so a missing file must not be dropped from the list.
    const QList<QUrl> files{QUrl::fromLocalFile(present), QUrl::fromLocalFile(dir.filePath("deleted.txt"))};
    Clip fileClip = Clip::captured(QStringLiteral("present.txt, deleted.txt"), ClipKind::file, {}, files);
    const QByteArray png = smallPng();

    const struct {
        const char* name;
        Clip clip;
        // The forms a row must find on the pasteboard; further ones do not fail it.
        QStringList types;
    } cases[] = {
        {"text", Clip::captured(QStringLiteral("hello"), ClipKind::text), {clipboardformat::utf8String}},
        {"a link is only text",
         Clip::captured(QStringLiteral("https://example.com"), ClipKind::url),
         {clipboardformat::utf8String}},
        {"a colour that parses",
         Clip::captured(QStringLiteral("#FF8000"), ClipKind::color),
         {clipboardformat::color, clipboardformat::utf8String}},
        {"a colour that does not parse is text",
         Clip::captured(QStringLiteral("#GG0000"), ClipKind::color),
         {clipboardformat::utf8String}},
        {"files, one of them deleted",
         fileClip,
         {clipboardformat::uriList, clipboardformat::gnomeCopiedFiles}},
        {"an image, also as a file for file managers",
         Clip::captured(QStringLiteral("Image 4×3"), ClipKind::image, png),
         {clipboardformat::png, clipboardformat::tiff, clipboardformat::uriList,
          clipboardformat::gnomeCopiedFiles}},
        {"an image made from a file has no bytes: text",
         Clip::captured(QStringLiteral("x.png"), ClipKind::image),
         {clipboardformat::utf8String}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        coordinator.writeClip(c.clip);
        QStringList types = pasteboard.types();
        for (const QString& type : c.types)
            EXPECT_TRUE(types.contains(type))
                << type.toStdString() << " in " << types.join(' ').toStdString();
        // Text has to be the clip's content unchanged, also where it accompanies another form:
        // "#FF8000" is offered as a colour and as those same seven characters.
        if (c.types.contains(clipboardformat::utf8String)) {
            EXPECT_EQ(QString::fromUtf8(pasteboard.bytes(clipboardformat::utf8String)), c.clip.content);
        }
    }

    // The table's last row left text on the pasteboard, so the file clip is written again before
    // its URLs are read back.
    coordinator.writeClip(fileClip);
    EXPECT_EQ(clipboardformat::fileURLsFromUriList(pasteboard.bytes(clipboardformat::uriList)), files);
}

TEST_F(PasteCoordinatorTest, AnImageFileIsNewAndPrivate) {
    const QByteArray png = smallPng();
    coordinator.writeClip(Clip::captured(QStringLiteral("Image"), ClipKind::image, png));
    const QList<QUrl> urls = clipboardformat::fileURLsFromUriList(pasteboard.bytes(clipboardformat::uriList));
    // Fatal on failure, since first() on an empty list is not allowed.
    ASSERT_EQ(urls.size(), 1);
    const QString path = urls.first().toLocalFile();
    EXPECT_EQ(QFileInfo(path).dir().path(), imageFiles.folder());
    struct stat folder {};
    // lstat does not follow links, so a link standing in for the folder or the file would be
    // examined itself and not what it points to.
    ASSERT_EQ(::lstat(QFile::encodeName(imageFiles.folder()).constData(), &folder), 0);
    // The mask removes the file type bits that st_mode also carries and leaves the permissions to
    // compare.
    EXPECT_EQ(folder.st_mode & 0777, 0700u) << "a folder of our own, the user's alone";
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^Vellumo Image [0-9A-F]{8}\\.png$"))
                    .match(QFileInfo(path).fileName())
                    .hasMatch())
        << path.toStdString();
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The file holds the captured bytes themselves, not the picture encoded anew.
    EXPECT_EQ(file.readAll(), png);
    QImage tiff;
    EXPECT_TRUE(tiff.loadFromData(pasteboard.bytes(clipboardformat::tiff), "TIFF"));
    EXPECT_EQ(tiff.size(), QSize(4, 3));

    // Where no file can be made, the image is still pasted, without one.
    QFile(dir.filePath(QStringLiteral("a file"))).open(QIODevice::WriteOnly);
    // The parent of this folder is a regular file, so creating the folder fails whatever rights
    // the user running the test has.
    PasteImageFiles unusable(dir.filePath(QStringLiteral("a file/Pasted Images")));
    // It shares the pasteboard with the first coordinator, whose write offered a URI list. The
    // list being absent afterwards also shows that a write replaces the earlier forms and does not
    // add to them.
    PasteCoordinator withoutFiles{monitor, pasteboard, keystrokes, &applications, &unusable};
    withoutFiles.writeClip(Clip::captured(QStringLiteral("Image"), ClipKind::image, png));
    EXPECT_EQ(pasteboard.bytes(clipboardformat::png), png);
    EXPECT_FALSE(pasteboard.types().contains(clipboardformat::uriList));
}

// Each file is a copy of a clip: only the newest few stay, and clearing removes them all, also those a
// killed run left behind, but nothing else in the folder.
TEST_F(PasteCoordinatorTest, OnlyTheNewestImageFilesStayAndClearingRemovesThem) {
    const QDir folder(imageFiles.folder());
    QDir().mkpath(folder.path());
    // Eight hexadecimal digits after the prefix make this look like a file of ours, though this
    // run did not write it.
    QFile leftover(folder.filePath(QStringLiteral("Vellumo Image 0123ABCD.png")));
    ASSERT_TRUE(leftover.open(QIODevice::WriteOnly));
    leftover.close();
    QFile users(folder.filePath(QStringLiteral("notes.txt")));
    ASSERT_TRUE(users.open(QIODevice::WriteOnly));
    users.close();

    QStringList written;
    for (int i = 0; i < PasteImageFiles::keptFiles + 2; ++i) {
        coordinator.writeClip(Clip::captured(QStringLiteral("Image"), ClipKind::image, smallPng()));
        written << clipboardformat::fileURLsFromUriList(pasteboard.bytes(clipboardformat::uriList))
                       .value(0)
                       .toLocalFile();
    }
    // With keptFiles + 2 writes, the files at index 0 and 1 must be gone and those from index 2 on
    // must remain.
    for (int i = 0; i < written.size(); ++i)
        EXPECT_EQ(QFileInfo::exists(written[i]), i >= written.size() - PasteImageFiles::keptFiles) << i;
    EXPECT_TRUE(leftover.exists()) << "not this run's: removed when clearing";

    imageFiles.removeAll();
    EXPECT_EQ(folder.entryList(QDir::Files), QStringList{QStringLiteral("notes.txt")});
}

// Programs ask for TIFF on the main thread's time: it is offered only for images small enough to make
// it at once.
TEST_F(PasteCoordinatorTest, TiffIsOfferedOnlyWhereItIsCheapToMake) {
    // 1000×1000 is 1,000,000 pixels and still gets TIFF; the next image, one column wider at
    // 1,001,000, does not. The pair pins the limit from both sides.
    coordinator.writeClip(
        Clip::captured(QStringLiteral("Image"), ClipKind::image, encodedImage(1000, 1000, "png")));
    EXPECT_TRUE(pasteboard.types().contains(clipboardformat::tiff));
    coordinator.writeClip(
        Clip::captured(QStringLiteral("Image"), ClipKind::image, encodedImage(1001, 1000, "png")));
    EXPECT_FALSE(pasteboard.types().contains(clipboardformat::tiff));
    EXPECT_TRUE(pasteboard.types().contains(clipboardformat::png));
}

// A file clip names its files; it never opens them. An open would wait on a hung network share, and
// release a program blocked writing into a FIFO (which then dies of SIGPIPE when we close it).
TEST_F(PasteCoordinatorTest, PastingFilesNeverOpensThem) {
    const QString fifo = dir.filePath(QStringLiteral("pipe"));
    // Fatal checks belong before the thread starts: returning early with the thread unjoined would
    // destroy a joinable std::thread, which ends the whole program. After that point the test uses
    // only EXPECT.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    std::atomic<bool> writerReleased = false;
    std::thread writer([&] {
        // Blocks until somebody opens the FIFO for reading.
        const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_CLOEXEC);
        writerReleased = true;
        if (fd >= 0)
            ::close(fd);
    });
    coordinator.writeClip(
        Clip::captured(QStringLiteral("pipe"), ClipKind::file, {}, QList<QUrl>{QUrl::fromLocalFile(fifo)}));
    EXPECT_EQ(clipboardformat::fileURLsFromUriList(pasteboard.bytes(clipboardformat::uriList)),
              QList<QUrl>{QUrl::fromLocalFile(fifo)});
    // qWait keeps the event loop running, so an open put off until after writeClip returns would
    // be noticed as well.
    QTest::qWait(200);
    EXPECT_FALSE(writerReleased) << "the paste opened the FIFO";
    // Let the writer go.
    const int reader = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_CLOEXEC);
    // Opening the read end has let the writer's open return, so the join can finish; the reader
    // stays open until the writer is done.
    writer.join();
    ::close(reader);
}

TEST_F(PasteCoordinatorTest, ThePastedClipIsNotCapturedAgain) {
    monitor.start();
    store.add(Clip::captured(QStringLiteral("older"), ClipKind::text));
    const Clip chosen = Clip::captured(QStringLiteral("chosen"), ClipKind::text);
    store.add(chosen);
    workspace.setFrontmostApplication(application(QStringLiteral("org.example.Editor")));
    coordinator.setTargetApplication(workspace.frontmostApplication());
    // New clips go to the front, so index 1 is "older", not the clip named chosen. Pasting the one
    // already on top would prove nothing, as capturing it again would leave the order the same.
    ASSERT_TRUE(pasteAndWait(store.clips()[1]));
    monitor.checkPasteboard();
    // Reads may still be under way after the check, and the store says nothing certain until none
    // is pending.
    ASSERT_TRUE(QTest::qWaitFor([&] { return monitor.pendingReads() == 0; }, 5000));
    ASSERT_EQ(store.clips().size(), 2);
    EXPECT_EQ(store.clips()[0].content, "chosen");
    EXPECT_EQ(store.clips()[1].content, "older") << "the paste did not move the clip to the top";
}

TEST_F(PasteCoordinatorTest, TheKeyGoesToTheTargetOnceItIsInFront) {
    const struct {
        const char* name;
        QString target;
        // Still in front when the choice is made (the panel never took the activation from it); else
        // another window, or none, is.
        bool stillInFront;
        // Nothing in this test lets go of these. The chord must arrive exact all the same, so the
        // poster has to drop them when it posts.
        Qt::KeyboardModifiers heldUntilLater;
        KeyChord received;
    } cases[] = {
        {"a target that comes back to the front",
         "org.example.Editor",
         false,
         {},
         {Qt::ControlModifier, Qt::Key_V}},
        {"a target still in front is not activated again",
         "org.example.Editor",
         true,
         {},
         {Qt::ControlModifier, Qt::Key_V}},
        {"a terminal takes Shift+Insert",
         "org.example.Terminal",
         false,
         {},
         {Qt::ShiftModifier, Qt::Key_Insert}},
        {"the hot key's modifiers still held: the target gets exactly Ctrl+V",
         "org.example.Editor",
         true,
         Qt::MetaModifier | Qt::ShiftModifier,
         {Qt::ControlModifier, Qt::Key_V}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        keystrokes.setHeldModifiers(c.heldUntilLater);
        // The fake keeps the chords of earlier rows, so each row checks for growth by one.
        const int before = int(keystrokes.received().size());
        const std::shared_ptr<FakeRunningApplication> target = application(c.target);
        // It was in front when the panel opened.
        workspace.setFrontmostApplication(target);
        if (!c.stillInFront)
            workspace.setFrontmostApplication(nullptr);
        coordinator.setTargetApplication(target);
        ASSERT_TRUE(pasteAndWait(Clip::captured(QStringLiteral("x"), ClipKind::text)));
        ASSERT_EQ(keystrokes.received().size(), before + 1);
        EXPECT_EQ(keystrokes.received().last(), c.received);
        // The target is new in every row, so its count starts at zero: one request brings it back,
        // none is made if it never left the front.
        EXPECT_EQ(target->activationRequests(), c.stillInFront ? 0 : 1);
        EXPECT_TRUE(target->isActive());
        EXPECT_TRUE(toasts.isEmpty());
    }
}

// Shift+Insert pastes the primary selection in a terminal: it holds what the clipboard holds, as a
// terminal takes it, whether the key is typed or left to the user. Other targets leave the user's
// selection alone.
TEST_F(PasteCoordinatorTest, ATerminalGetsTheClipInThePrimarySelectionToo) {
    // Each path needs different quoting: none, quotes for the space, and for the apostrophe a
    // closed quote, an escaped apostrophe and a reopened quote. Inside single quotes $HOME stays
    // literal. The files need not exist.
    const QList<QUrl> files{QUrl::fromLocalFile(QStringLiteral("/tmp/plain-name.txt")),
                            QUrl::fromLocalFile(QStringLiteral("/tmp/two words.txt")),
                            QUrl::fromLocalFile(QStringLiteral("/tmp/it's $HOME"))};
    const struct {
        const char* name;
        QString target;
        bool canPost;
        Clip clip;
        QString primary;
        QStringList toasts;
    } cases[] = {
        {"text into a terminal",
         "org.example.Terminal",
         true,
         Clip::captured(QStringLiteral("ls -l \u00e9t\u00e9"), ClipKind::text),
         QStringLiteral("ls -l \u00e9t\u00e9"),
         {}},
        {"files into a terminal: their paths, quoted for the shell",
         "org.example.Terminal",
         true,
         Clip::captured(QStringLiteral("plain-name.txt, two words.txt, it's $HOME"), ClipKind::file, {},
                        files),
         QStringLiteral("/tmp/plain-name.txt '/tmp/two words.txt' '/tmp/it'\\''s $HOME'"),
         {}},
        {"an image into a terminal: nothing, not what the selection held",
         "org.example.Terminal",
         true,
         Clip::captured(QStringLiteral("Image 4\u00d73"), ClipKind::image, smallPng()),
         QString(),
         {}},
        {"left to the user in a terminal: the bubble names Shift+Insert",
         "org.example.Terminal",
         false,
         Clip::captured(QStringLiteral("kept"), ClipKind::text),
         QStringLiteral("kept"),
         {QStringLiteral("Copied \u2014 press Shift+Insert to paste")}},
        {"an editor: the user's selection stays",
         "org.example.Editor",
         true,
         Clip::captured(QStringLiteral("for the editor"), ClipKind::text),
         QStringLiteral("the user's selection"),
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        toasts.clear();
        // A known selection is set for each row, so an emptied selection (the image) can be told
        // from one left alone (the editor).
        pasteboard.writePrimaryText(QStringLiteral("the user's selection"));
        keystrokes.setCanPostKeystrokes(c.canPost);
        const std::shared_ptr<FakeRunningApplication> target = application(c.target);
        workspace.setFrontmostApplication(target);
        workspace.setFrontmostApplication(nullptr);
        coordinator.setTargetApplication(target);
        // Where keys cannot be posted the paste falls back, so the helper's answer equals canPost.
        EXPECT_EQ(pasteAndWait(c.clip), c.canPost);
        EXPECT_EQ(pasteboard.primaryText(), c.primary);
        EXPECT_EQ(toasts, c.toasts);
    }
}

// The keys go to the window the panel was opened over, or to nobody: typed anywhere else they could
// paste a secret into a chat. Whenever they cannot reach it, the clip stays on the clipboard and the
// user is told.
TEST_F(PasteCoordinatorTest, KeysThatCannotReachTheTargetAreNotTypedAndTheUserIsTold) {
    // The defaults describe a paste that would succeed; a row spells out values only as far as the
    // condition it breaks.
    const struct {
        const char* name;
        bool hasTarget = true;
        bool terminated = false;
        bool canPost = true;
        bool activates = true;
        // Another window (of the same application: the same identifier) takes the focus after the target
        // came to the front, while the paste waits for the user to let go of the hot key's modifiers.
        bool focusMovesAway = false;
    } cases[] = {
        {"the target quit while the panel was open", true, true},
        {"no XTEST", true, false, false},
        {"no window was in front when the panel opened", false},
        {"the target never comes to the front (hidden)", true, false, true, false},
        {"another window of the same application takes the focus at the last moment", true, false, true, true,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        toasts.clear();
        keystrokes.setCanPostKeystrokes(c.canPost);
        std::shared_ptr<FakeRunningApplication> target;
        if (c.hasTarget) {
            target = application(QStringLiteral("org.example.Editor"));
            target->setTerminated(c.terminated);
            target->setActivationTakesEffect(c.activates);
            workspace.setFrontmostApplication(target);
            workspace.setFrontmostApplication(nullptr);
        }
        // Same identifier, different object: a coordinator comparing identifiers alone would take
        // this window for the target and type into it.
        const auto otherWindow = application(QStringLiteral("org.example.Editor"));
        if (c.focusMovesAway) {
            keystrokes.setHeldModifiers(Qt::MetaModifier | Qt::ShiftModifier);
            // A third of the limit falls while the paste is still waiting for the modifiers. Focus
            // moves before they are released, so by the time the paste can go on the target is no
            // longer in front.
            QTimer::singleShot(PasteCoordinator::modifierWaitMs / 3, [&] {
                workspace.setFrontmostApplication(otherWindow);
                keystrokes.setHeldModifiers(Qt::NoModifier);
            });
        }
        coordinator.setTargetApplication(target);
        const int before = int(keystrokes.received().size());
        EXPECT_FALSE(pasteAndWait(Clip::captured(QStringLiteral("kept"), ClipKind::text)));
        // The fallback may come only after the coordinator has given up waiting, so the message is
        // awaited and not expected at once.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !toasts.isEmpty(); }, 5000));
        EXPECT_EQ(QString::fromUtf8(pasteboard.bytes(clipboardformat::utf8String)), "kept");
        EXPECT_EQ(toasts, QStringList{QStringLiteral("Copied — press Ctrl+V to paste")});
        // One more full modifier wait gives a late key the chance to show itself before the count
        // is compared.
        QTest::qWait(PasteCoordinator::modifierWaitMs);
        EXPECT_EQ(keystrokes.received().size(), before);
    }
}

} // namespace
