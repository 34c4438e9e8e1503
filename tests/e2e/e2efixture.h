#pragma once
// Whole syncs on real parts: the program's own services on a temporary home, a library file the
// test writes over 1-second m4a and mp3 tracks that ffmpeg makes, two exFAT cards (mkfs.exfat on
// loop devices, mounted with exfat-fuse) in the test's private mount namespace, UDisks2 and logind
// stood in for by python3-dbusmock on a private system bus, every question answered with its
// first button.
//
// The card images live in a folder named "quiven-e2e-<pid>", so that the cleanup test of this
// folder can find a loop device left behind by a test that crashed.

#include "app/wiring/services.h"
#include "fixture.h"
#include "support/cards.h"
#include "support/logindmock.h"
#include "support/testhome.h"
#include "support/udisksmock.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <memory>

namespace e2e {

struct Track {
    int id;
    QString albumArtist; // the sort key's first letter chooses the card
    QString album;
    QString title;
    QString extension; // "m4a" or "mp3"
};

// About twelve tracks whose artists start with letters across the alphabet.
QList<Track> defaultTracks();

// The library's record of a track whose file is at the path.
fixture::Track trackRecord(const Track& t, const QString& path);

// A second of sound at path ("m4a" or "mp3"), encoded by ffmpeg once per kind and process and
// copied from there.
bool makeTrackFile(const QString& path, const QString& extension, QString* error);

// Every file below a folder: its path below the folder -> the MD5 of its bytes.
QMap<QString, QByteArray> contentsOf(const QString& folder);

// One file of a tree: its path below the tree's root, and its size (-1 for a folder).
using Tree = QMap<QString, qint64>;
Tree treeOf(const QString& root);

class E2eHarness {
public:
    // ui: the interface the program talks to (the real windows' port); unset, the fake one of
    // `tc`, which stays the log window either way.
    explicit E2eHarness(app::ServicesOptions shell = {}, core::UiPort* ui = nullptr);
    ~E2eHarness();

    // Why this machine cannot run whole syncs on cards (empty when it can).
    QString unavailable() const { return unavailable_; }

    core::AppContext& ctx() { return *tc.ctx; }
    core::Settings& settings() { return tc.ctx->settings(); }
    app::Services& services() { return *services_; }
    syncengine::SyncEngine& engine() { return services_->syncEngine(); }

    // Makes the tracks with ffmpeg under Music/Media, writes the library file with one synced
    // playlist of all of them ("Road") and the further playlists (the sync folder "Quiven" has the
    // id 00000000000000B0), and loads it.
    bool writeLibrary(const QList<Track>& tracks, const QList<fixture::Playlist>& more = {});
    // Writes the library file with these records and playlists (folders, nesting and Locations as
    // given; the files must exist) and loads it, as writeLibrary does.
    bool writeLibrary(const QList<fixture::Track>& records, const QList<fixture::Playlist>& playlists);
    QString libraryPath() const { return libraryPath_; }
    QString sourceOf(const Track& track) const;
    // The library's record of a track, as writeLibrary writes it.
    fixture::Track recordOf(const Track& track) const;
    // Where writeLibrary makes the tracks (before it is called): Music/Media of the home by
    // default, a card's folder for a library kept on the card.
    void setMusicFolder(const QString& folder) { music_ = folder; }
    // The tracks (by id) the synced playlist holds (before writeLibrary); empty: every track.
    void setSyncedTracks(const QList<int>& ids) { synced_ = ids; }
    // The folder a track's artist folder lies in, when not the music folder (before writeLibrary).
    void setFolderOf(int id, const QString& folder) { folders_.insert(id, folder); }
    QString musicFolder() const { return music_; }
    // The folder of the card images (its name lets the cleanup test find a crashed test's cards).
    QString imageFolder() const { return imageFolder_; }

    // Makes and mounts a card for a side (its volume name "CARD1" or "CARD2") and, with choose,
    // makes it the side's chosen card, as the drive choice does.
    bool insertCard(int side, int sizeMiB = 32, bool choose = true);
    testsupport::Card* card(int side) { return side == 2 ? card2_.get() : card1_.get(); }
    QString root(int side) const;
    // Mounts a side's card again where an eject left it unmounted.
    bool ensureMounted(int side);

    // Presses GO and waits until the sync has ended on the main thread.
    bool runSync();
    // Waits until GO would start a sync: no size calculation gathering, queued or running, and
    // no sync still ending. False (with the failure recorded) after a minute.
    bool readyForGo();

    // Rows of a side database: key -> columns.
    QMap<QString, QVariantMap> rows(int side);
    // What the log window was told, one line each.
    std::string logLines() const;

    testsupport::TestHome& home() { return tc.home; }
    testsupport::TestContext tc;
    std::unique_ptr<testsupport::UDisksMock> udisks;
    std::unique_ptr<testsupport::LogindMock> logind;

private:
    QString unavailable_;
    QString imageFolder_;
    QString music_, libraryPath_;
    QList<int> synced_;
    QMap<int, QString> folders_;
    std::unique_ptr<testsupport::Card> card1_, card2_;
    std::unique_ptr<app::Services> services_;
};

// Idle again: not syncing, no card in use, the rows gone, the inhibitor given back.
void expectIdle(E2eHarness& h);

// A harness with the library loaded, ready for cards that stay mounted between syncs; false (with
// the failure recorded) when this machine cannot run it.
bool readyForCards(E2eHarness& h, const QList<Track>& tracks, const QList<fixture::Playlist>& more = {});

} // namespace e2e
