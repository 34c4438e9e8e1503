// Clearing the album-art cache: everything below its folder goes, nothing a link inside points
// at; the question after a size change, asked from a worker as the settings handler may.

#include "media/albumartcache.h"
#include "platform/logging.h"
#include "support/testhome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

namespace {

bool touch(const QString& path) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write("jpg") == 3;
}

struct ArtCacheFixture : ::testing::Test {
    QString root() const {
        QString r = tc.ctx->cacheFolders().tempArtLocation();
        r.chop(1);
        return r;
    }
    // A cache with a cover, a link to a file outside and a link to a folder outside.
    void fillCache() {
        ASSERT_TRUE(touch(root() + QStringLiteral("/Artist/Album/folder.jpg")));
        ASSERT_TRUE(QFile::link(outsideFile, root() + QStringLiteral("/Artist/linked.jpg")));
        ASSERT_TRUE(QFile::link(outsideFolder, root() + QStringLiteral("/Artist/LinkedAlbum")));
    }
    void expectOutsideIntact() {
        EXPECT_TRUE(QFileInfo::exists(outsideFile));
        EXPECT_TRUE(QFileInfo::exists(outsideFolder + QStringLiteral("/keep.jpg")));
    }

    testsupport::TestContext tc;
    media::AlbumArtCache cache{*tc.ctx};
    QString outsideFile = tc.home.path() + QStringLiteral("/Pictures/cover.jpg");
    QString outsideFolder = tc.home.path() + QStringLiteral("/Pictures/Album");
};

TEST_F(ArtCacheFixture, ClearingRemovesTheCacheButNothingItsLinksPointAt) {
    ASSERT_TRUE(touch(outsideFile));
    ASSERT_TRUE(touch(outsideFolder + QStringLiteral("/keep.jpg")));
    fillCache();
    cache.clearAlbumArtCache();
    EXPECT_FALSE(QFileInfo(root()).exists() || QFileInfo(root()).isSymLink());
    expectOutsideIntact();
    EXPECT_TRUE(QDir(QFileInfo(root()).absolutePath()).exists()); // the caches folder itself stays

    // A cache folder that is itself a link: the link goes, the folder it names stays.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(root()).absolutePath()));
    ASSERT_TRUE(QFile::link(outsideFolder, root()));
    cache.clearAlbumArtCache();
    EXPECT_FALSE(QFileInfo(root()).isSymLink());
    expectOutsideIntact();

    // Nothing there: nothing happens.
    cache.clearAlbumArtCache();
    EXPECT_FALSE(QFileInfo::exists(root()));
}

TEST_F(ArtCacheFixture, TheSizeQuestionIsAnsweredFromAWorker) {
    ASSERT_TRUE(touch(outsideFile));
    ASSERT_TRUE(touch(outsideFolder + QStringLiteral("/keep.jpg")));
    // "No", closed unanswered, "Yes".
    for (int answer : {1, testsupport::FakeUi::closed, 0}) {
        SCOPED_TRACE(answer);
        fillCache();
        tc.ui.scriptAlertAnswers({answer});
        std::atomic<bool> returned{false};
        std::thread worker([&] {
            cache.askToResetArtworkCache();
            returned = true;
        });
        // The worker waits until the main thread has shown the question.
        ASSERT_TRUE(testsupport::processEventsUntil([&] { return returned.load(); }, 60000));
        worker.join();
        EXPECT_EQ(QFileInfo::exists(root() + QStringLiteral("/Artist/Album/folder.jpg")), answer != 0);
        expectOutsideIntact();
        QDir(root()).removeRecursively();
    }
    ASSERT_EQ(tc.ui.alerts().size(), 3);
    const core::Alert alert = tc.ui.alerts().first();
    EXPECT_EQ(alert.message, QStringLiteral("Clear Album Art Cache"));
    EXPECT_EQ(alert.buttons, (QStringList{"Yes", "No"}));
    EXPECT_TRUE(alert.informativeText.startsWith(
        QStringLiteral("You have changed the maximum size for album artwork folder.jpg files\n\nQuiven")));
}

TEST_F(ArtCacheFixture, TheLaunchWipesCoversOfAnOlderRevisionOnce) {
    ASSERT_TRUE(touch(outsideFile));
    ASSERT_TRUE(touch(outsideFolder + QStringLiteral("/keep.jpg")));
    fillCache();
    tc.ctx->settings().set(core::keys::LastAlbumCodeRev, qint64(2));
    QStringList systemLog;
    platform::setSystemLogTap([&systemLog](const QString& line) { systemLog << line; });
    cache.clearOnceForCodeRevision();
    EXPECT_FALSE(QFileInfo::exists(root()));
    EXPECT_EQ(tc.ctx->settings().get(core::keys::LastAlbumCodeRev), 3);
    const QString wiping = QStringLiteral(
        "New album art code has been deployed, so Quiven is wiping the album art cache to rebuild... This means "
        "that all album art will be re-copied in order to fix any potential bad alnbum art issues.");
    EXPECT_EQ(systemLog, QStringList{wiping});
    fillCache();
    cache.clearOnceForCodeRevision();
    platform::setSystemLogTap({});
    // Once only.
    EXPECT_EQ(systemLog, QStringList{wiping});
    EXPECT_TRUE(QFileInfo::exists(root() + QStringLiteral("/Artist/Album/folder.jpg")));
    expectOutsideIntact();
}

} // namespace
