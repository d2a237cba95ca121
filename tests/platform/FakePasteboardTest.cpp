/*
 * Runs the shared pasteboard contract against the fake, then checks what the fake alone offers:
 * standing in for another program's copy and for owners that answer badly. A reading session
 * belongs to the copy that was current when it began.
 */
#include "PasteboardContract.h"

#include "platform/fake/FakePasteboard.h"

namespace {

struct FakeBackend {
    FakePasteboard fake;
    Pasteboard& pasteboard() { return fake; }
    // Handles the events already pending and returns, without waiting for later ones.
    void settle() { QCoreApplication::processEvents(); }
};

using Backends = ::testing::Types<FakeBackend>;
INSTANTIATE_TYPED_TEST_SUITE_P(Fake, PasteboardContract, Backends);

TEST(FakePasteboard, AnotherProgramsCopyRaisesTheCountAndIsReadFromItsSnapshot) {
    FakePasteboard pasteboard;
    int signals = 0;
    QObject::connect(&pasteboard, &Pasteboard::changed, [&] { ++signals; });
    pasteboard.copyText(QStringLiteral("first"));
    auto session = pasteboard.beginReading(std::chrono::seconds(1));
    pasteboard.copy({{QStringLiteral("image/png"), "png"}});
    EXPECT_EQ(pasteboard.changeCount(), 2);
    EXPECT_EQ(signals, 2);
    // The session began before the PNG was copied, so it still reads the old text; a new session
    // sees the new type.
    EXPECT_EQ(session->string(100).text, QStringLiteral("first"));
    EXPECT_EQ(pasteboard.beginReading(std::chrono::seconds(1))->types(),
              QStringList{QStringLiteral("image/png")});
}

TEST(FakePasteboard, OwnerBehaviourShapesTheReads) {
    FakePasteboard pasteboard;
    pasteboard.copyText(QStringLiteral("text"));
    pasteboard.setOwnerBehaviour(FakePasteboard::OwnerBehaviour::refusesTypeList);
    auto refusing = pasteboard.beginReading(std::chrono::seconds(1));
    // No value means the type list could not be had, which differs from an empty list.
    EXPECT_FALSE(refusing->types().has_value());
    EXPECT_EQ(refusing->string(100).text, QStringLiteral("text")) << "data reads still answer";

    pasteboard.setOwnerBehaviour(FakePasteboard::OwnerBehaviour::neverAnswers);
    auto hung = pasteboard.beginReading(std::chrono::seconds(1));
    EXPECT_FALSE(hung->types().has_value());
    EXPECT_EQ(hung->string(100).status, ReadStatus::timedOut);
    EXPECT_FALSE(hung->fileURLs().has_value());
}

} // namespace
