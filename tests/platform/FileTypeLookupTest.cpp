// The fake's table and the MIME-info database must agree where tests rely on the fake.

#include "platform/MimeDatabaseFileTypeLookup.h"
#include "platform/fake/FakeFileTypeLookup.h"

#include <gtest/gtest.h>

namespace {

template <typename Lookup> class FileTypeLookupTest : public ::testing::Test {
  protected:
    Lookup lookup;
};
using Lookups = ::testing::Types<MimeDatabaseFileTypeLookup, FakeFileTypeLookup>;
// Each test below runs once per lookup type, so one table of expectations holds both to the same
// answers.
TYPED_TEST_SUITE(FileTypeLookupTest, Lookups);

TYPED_TEST(FileTypeLookupTest, TypeComesFromTheExtension) {
    // Case does not matter in the extension. An unknown, missing or empty one gives no value
    // rather than a generic type.
    const struct {
        const char* name;
        std::optional<QString> type;
    } cases[] = {
        {"clip.mov", QStringLiteral("video/quicktime")},
        {"CLIP.MOV", QStringLiteral("video/quicktime")},
        {"photo.png", QStringLiteral("image/png")},
        {"photo.jpeg", QStringLiteral("image/jpeg")},
        {"film.mp4", QStringLiteral("video/mp4")},
        {"report.pdf", QStringLiteral("application/pdf")},
        {"archive.vellumo-unknown", std::nullopt},
        {"no-extension", std::nullopt},
        {"trailing.", std::nullopt},
    };
    // The fixture is a template, so its member is found only through this->.
    for (const auto& c : cases)
        EXPECT_EQ(this->lookup.mimeTypeForFileName(QString::fromUtf8(c.name)), c.type) << c.name;
    // The test makes no such file, so the type has to come from the name in the URL.
    EXPECT_EQ(this->lookup.mimeTypeForURL(QUrl(QStringLiteral("file:///tmp/a%20b.png"))),
              QStringLiteral("image/png"));
}

} // namespace
