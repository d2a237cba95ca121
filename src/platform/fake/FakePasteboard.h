#pragma once

#include "platform/Pasteboard.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPair>
#include <QString>

#include <memory>

// An in-memory clipboard for tests. Another program's copy is simulated with copy(); our own writes go
// through the same wire formats as the real backend, so a test can read back what a paste wrote.
class FakePasteboard final : public Pasteboard {
    Q_OBJECT

  public:
    using Contents = QList<QPair<QString, QByteArray>>; // type and bytes, in offered order

    explicit FakePasteboard(QObject* parent = nullptr);
    ~FakePasteboard() override;

    qint64 changeCount() const override { return m_changeCount; }
    // copy() and ownerLeaves() always emit changed(); copyTextNoticedLater() is the unreported change of
    // a display that says it may miss some: set false for it.
    bool reportsEveryChange() const override { return m_reportsEveryChange; }
    void setReportsEveryChange(bool reports) { m_reportsEveryChange = reports; }
    std::unique_ptr<PasteboardReading> beginReading(std::chrono::milliseconds deadline) override;
    void writeText(const QString& text) override;
    void writeColor(const SrgbColor& color, const QString& text) override;
    void writeImage(const QByteArray& png, std::function<QByteArray()> makeTiff,
                    const std::optional<QUrl>& pngFileURL) override;
    void writeFileURLs(const QList<QUrl>& urls) override;
    void writePrimaryText(const QString& text) override { m_primaryText = text; }
    void relinquish() override;
    bool hasOwner() override { return m_hasOwner; }
    bool becomeClipboardManager() override;
    void answerKeepRequest(quint64 request, bool kept) override;

    // Another program copies: the contents are replaced, the count rises by one, changed() is emitted.
    void copy(Contents contents);
    // Shorthand for a copy of UTF-8 text as text/plain;charset=utf-8 and UTF8_STRING.
    void copyText(const QString& text);
    // A copy whose notice has not come yet (notices travel on another connection than reads): reads
    // see the new contents, the count stays until noticeArrives().
    void copyTextNoticedLater(const QString& text);
    void noticeArrives();

    // The owner goes away (it quits, or gives the clipboard up): the contents are gone, the count rises
    // by one, changed() is emitted.
    void ownerLeaves();

    // Clipboard manager: whether another program holds the role (then becomeClipboardManager() fails),
    // whether we hold it, and the owner's requests to keep its contents with our answers.
    void setManagerHeldElsewhere(bool held) { m_managerHeldElsewhere = held; }
    bool isClipboardManager() const { return m_isManager; }
    // The owner asks us to keep the contents (emits keepRequested()); returns the request.
    quint64 requestKeep();
    // The answer given to a request, once there is one.
    std::optional<bool> keepAnswer(quint64 request) const;

    // The current contents (also after our own writes).
    const Contents& contents() const { return m_contents; }
    QStringList types() const;
    QByteArray bytes(const QString& type) const;
    // The primary selection's text, as our last writePrimaryText() left it (empty once relinquished).
    const QString& primaryText() const { return m_primaryText; }

    // How the owner of the current contents behaves towards read sessions started from now on.
    enum class OwnerBehaviour {
        answers,         // every read answers at once
        refusesTypeList, // the list of types is refused; the data reads still answer
        neverAnswers,    // every read ends with timedOut (as if the deadline passed)
    };
    void setOwnerBehaviour(OwnerBehaviour behaviour) { m_behaviour = behaviour; }

    // Sessions begun from now on wait at their first read until releaseReads() (or their deadline,
    // after which they answer timedOut), like reads of an owner that takes its time: a test can have a
    // read in progress while later changes happen. heldReads() counts the reads waiting now.
    void holdReads();
    void releaseReads();
    int heldReads() const;

    int sessionsStarted() const { return m_sessionsStarted; }
    // What sessions have asked the owners for so far, in order: "TARGETS" for types(), else the type
    // of a data() read (a request that could give away the contents). Safe while sessions run.
    QStringList requests() const;

    struct ReadHold; // shared by the fake and its sessions
    struct RequestLog;

  private:
    void replaceContents(Contents contents);

    Contents m_contents;
    QString m_primaryText;
    bool m_reportsEveryChange = false;
    bool m_ownWrite = false; // the contents are our own write, not another program's copy
    bool m_hasOwner = true;
    bool m_managerHeldElsewhere = false;
    bool m_isManager = false;
    quint64 m_lastKeepRequest = 0;
    QHash<quint64, bool> m_keepAnswers;
    qint64 m_changeCount = 0;
    OwnerBehaviour m_behaviour = OwnerBehaviour::answers;
    int m_sessionsStarted = 0;
    std::shared_ptr<ReadHold> m_hold;
    std::shared_ptr<RequestLog> m_requests;
};
