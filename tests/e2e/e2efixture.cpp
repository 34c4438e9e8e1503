#include "e2efixture.h"

#include "core/syncstate.h"
#include "platform/bookmarkdata.h"
#include "platform/logging.h"
#include "platform/mainthread.h"
#include "sync/sizecalculation.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <unistd.h>

namespace e2e {

namespace {

QString S(const char* s) {
    return QString::fromUtf8(s);
}

bool encodeTrack(const QString& path, const QString& extension, QString* error) {
    QProcess ffmpeg;
    QStringList args{S("-nostdin"), S("-v"),    S("error"), S("-y"),
                     S("-f"),       S("lavfi"), S("-i"),    S("sine=frequency=440:duration=1")};
    args << S("-c:a") << (extension == QLatin1String("mp3") ? S("libmp3lame") : S("aac")) << path;
    ffmpeg.start(S("/usr/bin/ffmpeg"), args);
    if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitStatus() != QProcess::NormalExit ||
        ffmpeg.exitCode() != 0) {
        *error = S("ffmpeg: ") + QString::fromLocal8Bit(ffmpeg.readAllStandardError());
        return false;
    }
    return true;
}

} // namespace

// Every track is the same second of sound, so each kind is encoded once per process and copied:
// a start of ffmpeg loads its hundred libraries, which was most of the CPU time of these tests.
bool makeTrackFile(const QString& path, const QString& extension, QString* error) {
    QDir().mkpath(QFileInfo(path).path());
    static QTemporaryDir models;
    if (!models.isValid())
        return encodeTrack(path, extension, error);
    const QString model = models.path() + S("/model.") + extension;
    if (!QFileInfo::exists(model) && !encodeTrack(model, extension, error)) {
        // What a failed encoder left behind must not serve as the model of a later track.
        QFile::remove(model);
        return false;
    }
    if (!QFile::copy(model, path)) {
        *error = S("cannot copy ") + model + S(" to ") + path;
        return false;
    }
    return true;
}

QList<Track> defaultTracks() {
    return {
        {101, S("Abba"), S("Arrival"), S("Dancing Queen"), S("m4a")},
        {102, S("Beatles"), S("Help"), S("Yesterday"), S("mp3")},
        {103, S("Cure"), S("Disintegration"), S("Lullaby"), S("m4a")},
        {104, S("Doors"), S("Strange Days"), S("People Are Strange"), S("mp3")},
        {105, S("Eagles"), S("Desperado"), S("Tequila Sunrise"), S("m4a")},
        {106, S("Muse"), S("Absolution"), S("Hysteria"), S("mp3")},
        {107, S("Nirvana"), S("Nevermind"), S("Lithium"), S("m4a")},
        {108, S("Oasis"), S("Definitely Maybe"), S("Supersonic"), S("mp3")},
        {109, S("Queen"), S("Jazz"), S("Mustapha"), S("m4a")},
        {110, S("Radiohead"), S("OK Computer"), S("Airbag"), S("mp3")},
        {111, S("Wings"), S("Band on the Run"), S("Jet"), S("m4a")},
        {112, S("Zappa"), S("Apostrophe"), S("Cosmik Debris"), S("mp3")},
    };
}

QMap<QString, QByteArray> contentsOf(const QString& folder) {
    QMap<QString, QByteArray> out;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        out.insert(it.filePath().mid(folder.size() + 1), testsupport::md5OfFile(it.filePath()));
    }
    return out;
}

Tree treeOf(const QString& root) {
    Tree tree;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        tree.insert(info.filePath().mid(root.size() + 1), info.isDir() ? -1 : info.size());
    }
    return tree;
}

E2eHarness::E2eHarness(app::ServicesOptions shell, core::UiPort* ui) {
    if (ui) {
        // Nothing has used the fake's context yet, and a context saves nothing when it goes.
        tc.ctx = std::make_unique<core::AppContext>(tc.home.locations(), core::LaunchValues{}, ui);
        tc.ctx->setLogWindow(&tc.ui);
    }
    // Debug logging for a run by hand: the channels show why a sync ended where it did.
    if (qEnvironmentVariableIsSet("QUIVEN_TEST_DEBUG_LOG"))
        platform::setDebugLogging(true);
    unavailable_ = testsupport::cardsUnavailableReason();
    if (!QFileInfo::exists(S("/usr/bin/ffmpeg")))
        unavailable_ = S("no /usr/bin/ffmpeg");
    imageFolder_ = tc.home.path() + S("/quiven-e2e-%1").arg(::getpid());
    QDir().mkpath(imageFolder_);
    music_ = tc.home.path() + S("/Music/Media");
    libraryPath_ = tc.home.path() + S("/Music/Library.xml");

    // The system bus the program asks for UDisks2 (the eject) and logind (the sleep inhibitor).
    udisks = std::make_unique<testsupport::UDisksMock>();
    if (udisks->ok())
        logind = std::make_unique<testsupport::LogindMock>(udisks->address());

    core::Settings& s = settings();
    s.getDef();
    s.set(core::keys::PathPartOfDriveName, tc.home.path() + S("/media/"));
    s.set(core::keys::Card1DriveName, S("CARD1"));
    s.set(core::keys::Card2DriveName, S("CARD2"));
    s.set(core::keys::DAPDirectory, S("Music"));
    s.set(core::keys::CollectAlbumArt, false);
    s.set(core::keys::Autodisconnect, true);
    s.set(core::keys::WaitForAllBeforeEject, false);
    s.set(core::keys::SingleThreaded, true);
    ctx().syncState().sizesReady().store(true);
    services_ = std::make_unique<app::Services>(ctx(), std::move(shell));
}

E2eHarness::~E2eHarness() {
    services_.reset();
    // Work posted to the main thread names the fake interface: let it run while it exists.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    card1_.reset();
    card2_.reset();
    QDir(imageFolder_).removeRecursively();
}

QString E2eHarness::sourceOf(const Track& t) const {
    return folders_.value(t.id, music_) + QLatin1Char('/') + t.albumArtist + QLatin1Char('/') + t.album + QLatin1Char('/') +
           t.title + QLatin1Char('.') + t.extension;
}

fixture::Track trackRecord(const Track& t, const QString& path) {
    fixture::Track r;
    r.id = t.id;
    r.name = t.title;
    r.artist = r.albumArtist = t.albumArtist;
    r.album = t.album;
    r.kind = t.extension == QLatin1String("mp3") ? S("MPEG audio file") : S("AAC audio file");
    r.location = S("file://") + QString::fromLatin1(QUrl::toPercentEncoding(path, "/"));
    return r;
}

fixture::Track E2eHarness::recordOf(const Track& t) const {
    return trackRecord(t, sourceOf(t));
}

bool E2eHarness::writeLibrary(const QList<Track>& tracks, const QList<fixture::Playlist>& more) {
    QList<fixture::Track> records;
    QList<int> ids;
    for (const Track& t : tracks) {
        const QString path = sourceOf(t);
        QString error;
        if (!QFileInfo::exists(path) && !makeTrackFile(path, t.extension, &error)) {
            ADD_FAILURE() << error.toStdString();
            return false;
        }
        records << recordOf(t);
        ids << t.id;
    }
    // The library's own music playlist holds every track, as in any library the Music app writes.
    QList<fixture::Playlist> playlists{
        {S("Music"), S("00000000000000A0"), QString(), false, true, ids},
        {S("Quiven"), S("00000000000000B0"), QString(), true, false, {}},
        {S("Road"), S("0000000000000101"), S("00000000000000B0"), false, false, synced_.isEmpty() ? ids : synced_},
    };
    playlists << more;
    return writeLibrary(records, playlists);
}

bool E2eHarness::writeLibrary(const QList<fixture::Track>& records, const QList<fixture::Playlist>& playlists) {
    QDir().mkpath(QFileInfo(libraryPath_).path());
    if (!fixture::writeFile(libraryPath_,
                            fixture::libraryXml(records, playlists, S("file://") + music_ + S("/"))))
        return false;
    settings().set(core::keys::NativeAccess, false);
    settings().set(core::keys::DefaultLibrary, libraryPath_);
    library::Library& lib = services_->library();
    lib.source.setLibraryXmlPath(libraryPath_);
    const library::LibraryModelPtr before = lib.source.libraryXmlDictionary();
    // Shared with the callback: should the wait below run out, a load that ends later writes
    // into these, not into a stack frame that is gone.
    auto finished = std::make_shared<std::atomic<bool>>(false);
    auto loaded = std::make_shared<std::atomic<bool>>(false);
    lib.access.loadItunesDataFromLocation(libraryPath_, [finished, loaded](bool ok) {
        *loaded = ok;
        *finished = true;
    });
    if (!testsupport::processEventsUntil([&] { return finished->load(); }, 120000))
        return false;
    if (loaded->load())
        return true;
    // The library monitor saw the file change and began a load of its own after this one: the
    // newer load's result is the one taken in, and this one reports false. What counts is whether
    // the file just written is now the library in use.
    testsupport::processEventsUntil([&] { return !lib.access.readingLibrary(); }, 120000);
    return lib.source.libraryXmlDictionary() != before && lib.source.libraryXmlDictionary() != nullptr;
}

QString E2eHarness::root(int side) const {
    return tc.home.path() + S("/media/CARD%1").arg(side);
}

bool E2eHarness::ensureMounted(int side) {
    testsupport::Card* c = card(side);
    if (!c)
        return false;
    // The eject unmounted it behind the card's back: the card still names its mount point.
    if (c->isMounted() && QStorageInfo(root(side)).rootPath() != root(side))
        c->unmount();
    if (c->isMounted())
        return true;
    if (!c->mount(root(side))) {
        ADD_FAILURE() << c->error().toStdString();
        return false;
    }
    return true;
}

bool E2eHarness::insertCard(int side, int sizeMiB, bool choose) {
    auto& slot = side == 2 ? card2_ : card1_;
    if (!slot) {
        slot = std::make_unique<testsupport::Card>(
            imageFolder_, testsupport::Card::exfat(S("CARD%1").arg(side), {}, sizeMiB));
        if (!slot->ok()) {
            ADD_FAILURE() << slot->error().toStdString();
            return false;
        }
    }
    if (!ensureMounted(side))
        return false;
    if (udisks && udisks->ok())
        udisks->addCard(slot->mountPoint(), slot->device());
    if (!choose)
        return true;
    const auto bookmark = platform::makeVolumeBookmarkData(root(side), slot->uuid());
    if (!bookmark) {
        ADD_FAILURE() << "no bookmark for " << root(side).toStdString();
        return false;
    }
    settings().set(core::cardKeys(side).driveNameAccessData, *bookmark);
    return true;
}

bool E2eHarness::readyForGo() {
    // A size calculation asked for by the last sync's library reload (or a card's arrival) holds
    // a GO back until it has run; the test waits for it here, as a person waits for the GO button
    // to come back, so that its own waits for the sync start from the press.
    core::SyncState& state = ctx().syncState();
    syncengine::SizeCalculation& sizes = services_->sizeCalculation();
    if (testsupport::processEventsUntil(
            [&] {
                return !sizes.busy() && !state.sizesCalculating().load() &&
                       !state.sizeTaskRunning().load() && !state.isSyncing() && !engine().syncInFlight() &&
                       !engine().startWaiting();
            },
            60000))
        return true;
    ADD_FAILURE() << "the size calculation or the last sync did not end";
    return false;
}

bool E2eHarness::runSync() {
    // The question before the card work is answered "Continue", as the first button is; in
    // card-reader mode it is asked for each card.
    tc.ui.scriptPreviewAnswers(
        {testsupport::FakeUi::PreviewAnswer::Continue, testsupport::FakeUi::PreviewAnswer::Continue});
    if (!readyForGo())
        return false;
    engine().getiTunesData();
    // A calculation asked for after the wait above (a reload finishing, a card's arrival) puts
    // the start off until it has run; the sync is over only when it has begun and ended.
    return testsupport::processEventsUntil(
        [this] { return !engine().syncInFlight() && !engine().startWaiting(); }, 120000);
}

QMap<QString, QVariantMap> E2eHarness::rows(int side) {
    QMap<QString, QVariantMap> out;
    services_->sideDatabases().inDatabase(side, [&](platform::SqliteConnection& db) {
        platform::SqliteResult r = db.executeQuery(S("select * from items"));
        while (r.next()) {
            QVariantMap row;
            for (const char* column :
                 {"key", "filepath", "sourceFile", "DAPsize", "OSXsize", "isOnDAP", "isDirectory"})
                row.insert(S(column), r.value(S(column)));
            out.insert(row.value(S("key")).toString(), row);
        }
    });
    return out;
}

std::string E2eHarness::logLines() const {
    return tc.ui.logLines().join(QLatin1Char('\n')).toStdString();
}

void expectIdle(E2eHarness& h) {
    core::SyncState& state = h.ctx().syncState();
    EXPECT_FALSE(state.isSyncing());
    EXPECT_FALSE(state.cardInUse(1).load());
    EXPECT_FALSE(state.cardInUse(2).load());
    EXPECT_TRUE(h.rows(1).isEmpty());
    EXPECT_TRUE(h.rows(2).isEmpty());
    EXPECT_TRUE(testsupport::processEventsUntil([&h] { return h.logind->inhibitors().isEmpty(); }))
        << h.logind->inhibitors().join(QLatin1Char(',')).toStdString();
}

bool readyForCards(E2eHarness& h, const QList<Track>& tracks, const QList<fixture::Playlist>& more) {
    if (!h.unavailable().isEmpty()) {
        ADD_FAILURE() << h.unavailable().toStdString();
        return false;
    }
    if (!h.udisks->ok() || !h.logind || !h.logind->ok()) {
        ADD_FAILURE() << "no private system bus";
        return false;
    }
    // The cards stay mounted between syncs: these syncs are about what lands on them, and an
    // eject that a loaded machine finishes only after the next sync began would pull the card.
    h.settings().set(core::keys::Autodisconnect, false);
    return h.writeLibrary(tracks, more);
}

} // namespace e2e
