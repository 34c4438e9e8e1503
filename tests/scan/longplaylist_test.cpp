// A playlist long enough for the scan to work its tracks out ahead on several threads: the rows,
// reports and errors are those of a scan on one thread, every row belongs to its own track, and a
// stop or a new card root in the middle of the playlist is honoured from the track it comes at.

#include "scanfixture.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

namespace {

// 40 albums of 30 tracks each: several threads' worth of tracks.
constexpr int kAlbums = 40;
constexpr int kPerAlbum = 30;

QString songName(int n) {
    return QStringLiteral("Song %1").arg(n, 4, 10, QLatin1Char('0'));
}

} // namespace

struct LongPlaylistFixture : ScanFixture {
    QStringList duplicates; // the numbered copies beside tracks
    int missing = 0;

    // Every 7th track has a "NAME 1.mp3" beside it, every 13th has no file; the even albums have
    // a cover in the cache.
    void writeLongLibrary() {
        QList<fixture::Track> tracks;
        QList<int> ids;
        const QString artCache = ctx().cacheFolders().tempArtLocation();
        for (int a = 0; a < kAlbums; ++a) {
            const QString artist = QStringLiteral("Artist %1").arg(a);
            const QString album = QStringLiteral("Album %1").arg(a);
            for (int t = 0; t < kPerAlbum; ++t) {
                const int n = a * kPerAlbum + t + 1;
                const QString relative = artist + QLatin1Char('/') + album + QLatin1Char('/') + songName(n);
                QString path = music + QLatin1Char('/') + relative + QStringLiteral(".mp3");
                if (n % 13 == 0)
                    ++missing;
                else
                    path = musicFile(relative + QStringLiteral(".mp3"), 100 + n);
                if (n % 7 == 0)
                    duplicates << musicFile(relative + QStringLiteral(" 1.mp3"), 10);
                tracks << track(n, artist, album, songName(n), fileUrl(path));
                ids << n;
            }
            if (a % 2 == 0) {
                const QString cover = library::albumArtCacheFile(artCache, artist, album);
                QDir().mkpath(QFileInfo(cover).path());
                QFile f(cover);
                ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write("cover") == 5);
            }
        }
        writeLibrary(tracks, {{QStringLiteral("Everything"), ids}});
        ASSERT_TRUE(loadXml());
        settings().set(core::keys::Cutoff, 26);
        settings().set(core::keys::CollectAlbumArt, true);
    }

    // The duplicates reported in the log from its line `from` on, in the order reported.
    QStringList reportedDuplicates(qsizetype from) const {
        QStringList out;
        for (const QString& line : tc.ui.logLines().mid(from))
            if (line.contains(QLatin1String("A duplicate file was found")))
                out << line.trimmed().section(QStringLiteral("  "), -1);
        return out;
    }

    struct Outcome {
        QMap<QString, QVariantMap> rows;
        QStringList duplicates;
        int errors = 0;
    };
    Outcome scanFresh() {
        freshDatabases();
        const qsizetype from = tc.ui.logLines().size();
        ctx().syncState().syncErrorCount().store(0);
        runLibraryScan();
        return {rows(1), reportedDuplicates(from), errors()};
    }
};

TEST_F(LongPlaylistFixture, RowsAreThoseOfAScanOnOneThread) {
    writeLongLibrary();
    // A throttled scan keeps to its own thread.
    cpuCount.store(2);
    slowWaitTimer.store(0.001);
    const Outcome alone = scanFresh();
    cpuCount.store(8);
    slowWaitTimer.store(0.0);
    const Outcome ahead = scanFresh();

    EXPECT_EQ(ahead.rows.keys(), alone.rows.keys());
    EXPECT_TRUE(ahead.rows == alone.rows);
    EXPECT_EQ(ahead.duplicates, alone.duplicates);
    EXPECT_EQ(ahead.errors, alone.errors);

    // And what either holds: each track's row names its own file, name and size, a missing file
    // keeps a row without a size, each album with a cover has its cover's row.
    const QRegularExpression song(QStringLiteral("/(Song \\d{4})\\.mp3$"));
    int tracks = 0, covers = 0;
    for (const QVariantMap& row : ahead.rows) {
        const QString path = row.value(QStringLiteral("filepath")).toString();
        SCOPED_TRACE(qPrintable(path));
        EXPECT_TRUE(path.startsWith(root(1) + QLatin1Char('/')));
        if (path.endsWith(QLatin1String("/folder.jpg"))) {
            ++covers;
            EXPECT_EQ(row.value(QStringLiteral("OSXsize")).toLongLong(), 5);
            continue;
        }
        ++tracks;
        const QRegularExpressionMatch m = song.match(path);
        ASSERT_TRUE(m.hasMatch());
        EXPECT_EQ(row.value(QStringLiteral("trackName")).toString(), m.captured(1));
        const QString source = row.value(QStringLiteral("sourceFile")).toString();
        EXPECT_TRUE(source.endsWith(QLatin1Char('/') + m.captured(1) + QStringLiteral(".mp3")));
        const int n = m.captured(1).mid(5).toInt();
        if (n % 13 == 0)
            EXPECT_TRUE(row.value(QStringLiteral("OSXsize")).isNull());
        else
            EXPECT_EQ(row.value(QStringLiteral("OSXsize")).toLongLong(), 100 + n);
    }
    EXPECT_EQ(tracks, kAlbums * kPerAlbum);
    EXPECT_EQ(covers, kAlbums / 2);
    EXPECT_EQ(ahead.duplicates, duplicates);
    EXPECT_EQ(ahead.errors, missing);
}

TEST_F(LongPlaylistFixture, AStopOrANewRootInTheMiddleOfThePlaylist) {
    writeLongLibrary();
    // The scan asks both cards' roots before the playlist's tracks, then each track's: the change
    // comes as the 500th track is placed.
    constexpr int kAtCall = 2 + 500;
    const QString oldRoot = root(1);

    // A stop: nothing is kept, and the next scan enters everything.
    onRoot = [this](int) {
        if (rootCalls.load() == kAtCall)
            ctx().syncState().setMustStop(true);
    };
    rootCalls.store(0);
    EXPECT_TRUE(scanFresh().rows.isEmpty());
    EXPECT_FALSE(ctx().syncState().libraryScanActive().load());
    ctx().syncState().setMustStop(false);
    onRoot = nullptr;
    EXPECT_EQ(scanFresh().rows.size(), kAlbums * kPerAlbum + kAlbums / 2);

    // The card's root changes (the user renamed the card): the tracks from there on are placed
    // under the new root, though their paths were worked out ahead under the old one.
    onRoot = [this](int) {
        if (rootCalls.load() == kAtCall)
            settings().set(core::keys::Card1DriveName, QStringLiteral("RENAMED"));
    };
    rootCalls.store(0);
    const Outcome renamed = scanFresh();
    onRoot = nullptr;
    const QString newRoot = root(1);
    ASSERT_NE(newRoot, oldRoot);
    const QRegularExpression song(QStringLiteral("/Song (\\d{4})\\.mp3$"));
    int under[2] = {0, 0};
    for (const QVariantMap& row : renamed.rows) {
        const QString path = row.value(QStringLiteral("filepath")).toString();
        const QRegularExpressionMatch m = song.match(path);
        if (!m.hasMatch())
            continue;
        const int n = m.captured(1).toInt();
        const bool before = n < 500;
        SCOPED_TRACE(qPrintable(path));
        EXPECT_TRUE(path.startsWith((before ? oldRoot : newRoot) + QLatin1Char('/')));
        ++under[before ? 0 : 1];
    }
    EXPECT_EQ(under[0], 499);
    EXPECT_EQ(under[1], kAlbums * kPerAlbum - 499);
}
