/*
 * Builds a complete scan environment in a temporary home and lets a test drive it from files on
 * disk to database rows. A test writes music files, describes them as tracks, writes and loads the
 * library file, runs a scan and reads the items table back as maps. Scans run on their own serial
 * queues while the calling thread keeps processing events. Settings, drives and counters are
 * shared by reference with the objects built here, so a change made between or during scans
 * reaches them without rebuilding.
 */
#include "scanfixture.h"

#include "library/libraryxmlreader.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QUrl>

ScanFixture::ScanFixture() {
    music = tc.home.path() + QStringLiteral("/Music/Media");
    QDir().mkpath(music);
    libraryPath = tc.home.path() + QStringLiteral("/Music/Library.xml");
    settings().getDef();
    settings().set(core::keys::Card1DriveName, QStringLiteral("CARD1"));
    settings().set(core::keys::Card2DriveName, QStringLiteral("CARD2"));
    settings().set(core::keys::Capitalizeint, qint64(0));
    settings().set(core::keys::CollectAlbumArt, false);

    // The opener looks at nativeOverride and libraryPath when it is called, so a test can set the
    // override after construction.
    lib = std::make_unique<library::Library>(ctx(), libraryDoubles.collaborators(),
                                             [this](QString* error) -> library::NativeLibraryPtr {
                                                 if (nativeOverride)
                                                     return nativeOverride;
                                                 return library::XmlNativeLibrary::open(libraryPath, error);
                                             });
    libraryDoubles.attachTo(*lib);
    sanitiser = std::make_shared<library::NameSanitiser>(settings());
    sanitiser->attachCardRoots(drives);
    // The lambda holds its own shared pointer, so the sanitiser lives as long as the databases'
    // callback does.
    db = std::make_unique<core::SideDatabases>(
        ctx(), [] {}, [s = sanitiser](const QString& p) { return s->stripSpecialCharacters(p, true); });
    throttle = std::make_unique<library::ScanThrottle>([this] { return cpuCount.load(); },
                                                       [this] { return slowWaitTimer.load(); });
    thumbnails = std::make_unique<media::Thumbnails>(ctx().locations().scripts());
    scan = std::make_unique<library::LibraryScan>(*lib, *db, sanitiser, *throttle, drives, picture,
                                                  thumbnails.get());
    freshDatabases();
}

// The scan goes first because it was built on references to the library and the databases. Events
// still queued are then delivered while the context, drives and other members exist, as those are
// destroyed only after this body.
ScanFixture::~ScanFixture() {
    scan.reset();
    db.reset();
    lib.reset();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

// Read from the settings on each call, so a changed drive name shows at once. Any side other than
// 1 gives card 2.
QString ScanFixture::root(int side) const {
    return tc.ctx->settings().get(core::keys::PathPartOfDriveName) +
           tc.ctx->settings().get(core::cardKeys(side == 1 ? 1 : 2).driveName);
}

QString ScanFixture::musicFile(const QString& relative, qint64 size) {
    const QString path = music + QLatin1Char('/') + relative;
    QDir().mkpath(QFileInfo(path).path());
    // Resizing sets the length without writing content. A failure is recorded in the test, but the
    // path is still returned.
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || !f.resize(size))
        ADD_FAILURE() << "cannot write " << path.toStdString();
    return path;
}

QString ScanFixture::fileUrl(const QString& path) {
    // Slashes are exempt from encoding so the path keeps its separators, while "Song 0001.mp3"
    // becomes "Song%200001.mp3".
    return QStringLiteral("file://") + QString::fromLatin1(QUrl::toPercentEncoding(path, "/"));
}

fixture::Track ScanFixture::track(int id, const QString& artist, const QString& album, const QString& name,
                                  const QString& location) {
    fixture::Track t;
    t.id = id;
    t.name = name;
    t.artist = t.albumArtist = artist;
    t.album = album;
    t.location = location;
    return t;
}

void ScanFixture::writeLibrary(const QList<fixture::Track>& tracks,
                               const QList<QPair<QString, QList<int>>>& playlists,
                               const QList<QPair<QString, QList<int>>>& topLevel) {
    // A failed assertion leaves only this function; the calling test carries on.
    ASSERT_TRUE(fixture::writeFile(
        libraryPath, fixture::libraryXml(tracks, fixture::syncFolderPlaylists(playlists, topLevel))));
}

bool ScanFixture::loadXml() {
    return fixture::loadLibraryFile(*lib, libraryPath);
}

bool ScanFixture::openNative() {
    settings().set(core::keys::NativeAccess, true);
    lib->access.dropNativeLibrary();
    return lib->access.openNativeLibrary(false);
}

void ScanFixture::freshDatabases() {
    db->deleteDB();
    ASSERT_TRUE(db->openDB(1));
    ASSERT_TRUE(db->openDB(2));
}

namespace {
void runOn(platform::SerialQueue& queue, std::function<void()> work) {
    // The flag is shared because a timed-out wait returns while the work may still be running and
    // will set it later.
    auto done = std::make_shared<std::atomic<bool>>(false);
    queue.async([work = std::move(work), done] {
        work();
        done->store(true);
    });
    EXPECT_TRUE(testsupport::processEventsUntil([&] { return done->load(); }, 120000));
    // Let what the scan queued on the main thread run (the player's picture after a scan).
    QCoreApplication::processEvents();
}
} // namespace

void ScanFixture::runLibraryScan() {
    runOn(ctx().queues().scanItunes(), [this] { scan->buildDatabaseFromiTunes(1, 1, true); });
}

void ScanFixture::runAdditionalScan(int side) {
    runOn(ctx().queues().scanAdditional(),
          [this, side] { scan->buildDatabaseFromAdditionalMusicOnSide(side, side, true); });
}

QMap<QString, QVariantMap> ScanFixture::rows(int side) {
    QMap<QString, QVariantMap> out;
    db->inDatabase(side, [&](platform::SqliteConnection& c) {
        platform::SqliteResult r = c.executeQuery(QStringLiteral("select * from items"));
        while (r.next()) {
            QVariantMap row;
            for (int i = 0; i < r.columnCount(); ++i)
                row.insert(r.columnName(i), r.value(i));
            // Keyed and sorted by the key column, so results compare equal whatever order rows
            // were inserted in; a repeated key would keep only the last row.
            out.insert(row.value(QStringLiteral("key")).toString(), row);
        }
    });
    return out;
}

bool ScanFixture::logged(const QString& text) const {
    for (const QString& line : tc.ui.logLines())
        if (line.contains(text))
            return true;
    return false;
}
