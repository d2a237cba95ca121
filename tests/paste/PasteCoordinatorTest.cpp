#include "paste/PasteCoordinator.h"
#include "capture/ClipboardMonitor.h"
#include "model/ClipStore.h"
#include "model/DefaultsDatabase.h"
#include "model/PreferencesStore.h"
#include "platform/ClipboardFormats.h"
#include "platform/fake/FakeApplicationCatalogue.h"
#include "platform/fake/FakeFileTypeLookup.h"
#include "platform/fake/FakeKeystrokePoster.h"
#include "platform/fake/FakePasteboard.h"
#include "platform/fake/FakeWorkspace.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

QByteArray smallPng() {
    QImage image(4, 3, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

class PasteCoordinatorTest : public ::testing::Test {
  protected:
    QTemporaryDir dir;
    DefaultsDatabase defaults{dir.filePath(QStringLiteral("preferences.json"))};
    PreferencesStore preferences{defaults};
    ClipStore store{preferences};
    FakePasteboard pasteboard;
    FakeWorkspace workspace;
    FakeFileTypeLookup fileTypes;
    FakeKeystrokePoster keystrokes;
    FakeApplicationCatalogue applications{
        {InstalledApplication{QStringLiteral("org.example.Terminal"),
                              QStringLiteral("Terminal"),
                              {},
                              {QStringLiteral("System"), QStringLiteral("TerminalEmulator")}},
         InstalledApplication{QStringLiteral("org.example.Editor"),
                              QStringLiteral("Editor"),
                              {},
                              {QStringLiteral("Utility")}}}};
    ClipboardMonitor monitor{store, preferences, pasteboard, workspace, fileTypes};
    QStringList toasts;
    PasteCoordinator coordinator{monitor, pasteboard, keystrokes, &applications,
                                 [this](const QString& message) { toasts << message; }};
    QTemporaryDir images;

    void SetUp() override { coordinator.setTemporaryFolder(images.path()); }

    static std::shared_ptr<FakeRunningApplication> application(const QString& id) {
        return std::make_shared<FakeRunningApplication>(id, id, 4242);
    }

    // Pastes and waits for the paste key (or for the paste to fall back).
    bool pasteAndWait(const Clip& clip) {
        QSignalSpy posted(&coordinator, &PasteCoordinator::keystrokePosted);
        QSignalSpy fellBack(&coordinator, &PasteCoordinator::fellBack);
        coordinator.paste(clip);
        if (fellBack.count() > 0)
            return false;
        return posted.wait(5000) && posted.first().first().toBool();
    }
};

TEST_F(PasteCoordinatorTest, EachKindIsWrittenInTheFormsOtherProgramsTake) {
    const QString present = dir.filePath(QStringLiteral("present.txt"));
    QFile(present).open(QIODevice::WriteOnly);
    const QList<QUrl> files{QUrl::fromLocalFile(present), QUrl::fromLocalFile(dir.filePath("deleted.txt"))};
    Clip fileClip = Clip::captured(QStringLiteral("present.txt, deleted.txt"), ClipKind::file, {}, files);
    const QByteArray png = smallPng();

    const struct {
        const char* name;
        Clip clip;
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
        {"an image",
         Clip::captured(QStringLiteral("Image 4×3"), ClipKind::image, png),
         {clipboardformat::png, clipboardformat::tiff, clipboardformat::uriList}},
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
        if (c.types.contains(clipboardformat::utf8String)) {
            EXPECT_EQ(QString::fromUtf8(pasteboard.bytes(clipboardformat::utf8String)), c.clip.content);
        }
    }

    coordinator.writeClip(fileClip);
    EXPECT_EQ(clipboardformat::fileURLsFromUriList(pasteboard.bytes(clipboardformat::uriList)), files);
}

TEST_F(PasteCoordinatorTest, AnImageFileIsNewAndPrivate) {
    const QByteArray png = smallPng();
    coordinator.writeClip(Clip::captured(QStringLiteral("Image"), ClipKind::image, png));
    const QList<QUrl> urls = clipboardformat::fileURLsFromUriList(pasteboard.bytes(clipboardformat::uriList));
    ASSERT_EQ(urls.size(), 1);
    const QString path = urls.first().toLocalFile();
    EXPECT_EQ(QFileInfo(path).dir().path(), images.path());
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
    EXPECT_EQ(file.readAll(), png);
    QImage tiff;
    EXPECT_TRUE(tiff.loadFromData(pasteboard.bytes(clipboardformat::tiff), "TIFF"));
    EXPECT_EQ(tiff.size(), QSize(4, 3));

    // Where no file can be made, the image is still pasted, without one.
    coordinator.setTemporaryFolder(dir.filePath(QStringLiteral("no such folder")));
    coordinator.writeClip(Clip::captured(QStringLiteral("Image"), ClipKind::image, png));
    EXPECT_EQ(pasteboard.bytes(clipboardformat::png), png);
    EXPECT_FALSE(pasteboard.types().contains(clipboardformat::uriList));
}

TEST_F(PasteCoordinatorTest, ThePastedClipIsNotCapturedAgain) {
    monitor.start();
    store.add(Clip::captured(QStringLiteral("older"), ClipKind::text));
    const Clip chosen = Clip::captured(QStringLiteral("chosen"), ClipKind::text);
    store.add(chosen);
    workspace.setFrontmostApplication(application(QStringLiteral("org.example.Editor")));
    coordinator.setTargetApplication(workspace.frontmostApplication());
    ASSERT_TRUE(pasteAndWait(store.clips()[1]));
    monitor.checkPasteboard();
    QTest::qWait(50);
    ASSERT_EQ(store.clips().size(), 2);
    EXPECT_EQ(store.clips()[0].content, "chosen");
    EXPECT_EQ(store.clips()[1].content, "older") << "the paste did not move the clip to the top";
}

TEST_F(PasteCoordinatorTest, TheKeyGoesToTheTargetOnceItIsInFrontOrTheWaitIsOver) {
    const struct {
        const char* name;
        QString target; // empty: no target
        bool activates;
        Qt::KeyboardModifiers heldUntilLater;
        KeyChord received;
    } cases[] = {
        {"a target that comes to the front",
         "org.example.Editor",
         true,
         {},
         {Qt::ControlModifier, Qt::Key_V}},
        {"a target that never does: typed after the deadline",
         "org.example.Editor",
         false,
         {},
         {Qt::ControlModifier, Qt::Key_V}},
        {"no target: typed into whatever has the focus", "", true, {}, {Qt::ControlModifier, Qt::Key_V}},
        {"a terminal takes Ctrl+Shift+V",
         "org.example.Terminal",
         true,
         {},
         {Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_V}},
        {"the hot key's modifiers still held: the target gets exactly Ctrl+V",
         "org.example.Editor",
         true,
         Qt::MetaModifier | Qt::ShiftModifier,
         {Qt::ControlModifier, Qt::Key_V}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        keystrokes.setHeldModifiers(c.heldUntilLater);
        const int before = int(keystrokes.received().size());
        std::shared_ptr<FakeRunningApplication> target;
        if (!c.target.isEmpty()) {
            target = application(c.target);
            target->setActivationTakesEffect(c.activates);
            // It was in front when the panel opened; the panel has the keyboard now.
            workspace.setFrontmostApplication(target);
            workspace.setFrontmostApplication(nullptr);
        }
        coordinator.setTargetApplication(target);
        ASSERT_TRUE(pasteAndWait(Clip::captured(QStringLiteral("x"), ClipKind::text)));
        ASSERT_EQ(keystrokes.received().size(), before + 1);
        EXPECT_EQ(keystrokes.received().last(), c.received);
        if (target) {
            EXPECT_EQ(target->activationRequests(), 1);
            EXPECT_EQ(target->isActive(), c.activates);
        }
        EXPECT_TRUE(toasts.isEmpty());
    }
}

TEST_F(PasteCoordinatorTest, WithoutATargetOrKeystrokesTheClipStaysOnTheClipboardWithAMessage) {
    const struct {
        const char* name;
        bool terminated;
        bool canPost;
    } cases[] = {{"the target quit while the panel was open", true, true}, {"no XTEST", false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        toasts.clear();
        auto target = application(QStringLiteral("org.example.Editor"));
        target->setTerminated(c.terminated);
        keystrokes.setCanPostKeystrokes(c.canPost);
        coordinator.setTargetApplication(target);
        const int before = int(keystrokes.received().size());
        EXPECT_FALSE(pasteAndWait(Clip::captured(QStringLiteral("kept"), ClipKind::text)));
        EXPECT_EQ(QString::fromUtf8(pasteboard.bytes(clipboardformat::utf8String)), "kept");
        EXPECT_EQ(toasts, QStringList{QStringLiteral("Copied — press Ctrl+V to paste")});
        EXPECT_EQ(target->activationRequests(), 0);
        QTest::qWait(PasteCoordinator::settleMs * 2);
        EXPECT_EQ(keystrokes.received().size(), before);
    }
}

} // namespace
