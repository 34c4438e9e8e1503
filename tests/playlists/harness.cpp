/*
 * Builds a playlist writer on the scan fixture and runs its calls on the side's worker queue while
 * the test thread serves events. A call goes through start(), which puts a fresh flag in the
 * side's slot, and waitDone(), which processes events until that flag is set or the limit passes.
 * Tests load a library and change settings before they start a call.
 */
#include "support/settingnames.h"
#include "harness.h"

#include <QCoreApplication>
#include <QDir>

PlaylistFixture::PlaylistFixture() {
    // Plain files to read in the tests: no mark, forward slashes, the path lines only.
    for (const auto& [key, value] : {std::pair<const char*, QVariant>{"byteOrderMark", false},
                                     {"slashMode", QStringLiteral("/")},
                                     {"playListFormat", 1},
                                     {"playlistFolder", QString()},
                                     {"playlistFolderAction", 1},
                                     {"DAPDirectory", QString()},
                                     {"trialrun", false},
                                     {"mtpdevice", false},
                                     {"splitPlaylists", false}})
        settings().setAnyValue(testsupport::settingNamed(key), value);
    drives = std::make_unique<player::Drives>(ctx(), nullptr, desktop);
    scripts = std::make_unique<core::ScriptRuns>(ctx().locations().scripts());
    // Both flags begin as true, so done() has something to load and the destructor's waits end at
    // once for a side that was never started.
    for (auto& f : finished_)
        f = std::make_shared<std::atomic<bool>>(true);
    makeWriter();
}

PlaylistFixture::~PlaylistFixture() {
    // A call still running ends at its next look at the stop; the script runs end with it.
    ctx().syncState().setMustStop(true);
    scripts->cancelAll();
    // The queued lambda uses this fixture and its writer, so both sides are waited for before
    // anything is torn down.
    waitDone(1);
    waitDone(2);
    writer.reset();
    scripts.reset();
    drives.reset();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

void PlaylistFixture::makeWriter() {
    writer = std::make_unique<media::PlaylistWriter>(ctx(), lib->playlists, lib->tracks, *drives, sanitiser,
                                                     *scripts, seams);
    writer->attach(*this);
}

void PlaylistFixture::start(int side) {
    // The lambda shares ownership of its flag, so a later start() for the same side fills the slot
    // anew and an earlier call cannot mark the new one finished.
    auto finished = std::make_shared<std::atomic<bool>>(false);
    finished_[side == 2 ? 1 : 0] = finished;
    platform::SerialQueue& queue = side == 2 ? ctx().queues().task3() : ctx().queues().task2();
    // The card's mount path, or the MTP storage's name, as the sync hands it over.
    const QString root = drives->names.dapMountedDrive(side);
    queue.async([this, root, side, finished] {
        writer->savePlaylistsToDrive(root, side);
        finished->store(true);
    });
}

bool PlaylistFixture::waitDone(int side, int limitMs) {
    const bool ok = testsupport::processEventsUntil([this, side] { return done(side); }, limitMs);
    // The display changes the call handed over reach the fake interface.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    return ok;
}

void PlaylistFixture::save(int side) {
    start(side);
    EXPECT_TRUE(waitDone(side));
}

void PlaylistFixture::saveBoth() {
    // Both calls are queued before the first wait, so they can overlap; two save() calls would run
    // in turn.
    start(1);
    start(2);
    EXPECT_TRUE(waitDone(1));
    EXPECT_TRUE(waitDone(2));
}

QByteArray PlaylistFixture::read(const QString& path) {
    QFile f(path);
    // A file that cannot be opened reads the same as an empty one.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void PlaylistFixture::installScript(const QByteArray& body) {
    const QString folder = ctx().locations().scripts();
    QDir().mkpath(folder);
    QFile f(folder + QStringLiteral("/processplaylists.scpt"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("#!/bin/sh\n" + body);
    f.close();
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

void PlaylistFixture::useSteppingClock(double stepSeconds) {
    const qint64 step = qint64(stepSeconds * 1000);
    seams.clock = [this, step] {
        // fetch_add returns the old value, so the step is added again: with 15 s the readings are
        // 15000, 30000 and so on. The atomic keeps readings from both workers distinct.
        return media::PlaylistClock::time_point(std::chrono::milliseconds(clockMs_.fetch_add(step) + step));
    };
    makeWriter();
}

void PlaylistFixture::useLibrary(const QList<fixture::Track>& tracks, QList<fixture::Playlist> playlists,
                                 const std::function<void(QByteArray&)>& edit) {
    const QString folder = QStringLiteral("00000000000000B0");
    for (fixture::Playlist& p : playlists)
        if (p.parent.isEmpty())
            p.parent = folder;
    // Added after the loop, or the folder's own empty parent would be filled with its own id.
    playlists.prepend(fixture::Playlist{QStringLiteral("Quiven"), folder, QString(), true, false, {}});
    QByteArray xml = fixture::libraryXml(tracks, playlists);
    if (edit)
        edit(xml);
    ASSERT_TRUE(fixture::writeFile(libraryPath, xml));
    ASSERT_TRUE(loadXml());
}

fixture::Track PlaylistFixture::song(int id, const QString& artist, const QString& album, const QString& name,
                                     const QString& extension) const {
    // For example, "Mia", "Alpha", "mango" gives the music folder plus /Mia/Alpha/mango.mp3.
    return track(id, artist, album, name,
                 fileUrl(music + QLatin1Char('/') + artist + QLatin1Char('/') + album + QLatin1Char('/') +
                         name + QLatin1Char('.') + extension));
}
