#pragma once
// The playlist files of a sync: at the end of each card's work, one file per synced playlist and
// then one per album of the playlist "Vizi Albums", placed on the card or the MTP storage.
//
// Each run goes in two passes over its entries (name, folder chain, tracks). Pass 1 writes every
// file into the "playlists" cache folder, below "side1/" or "side2/": the two cards may be written
// at once, and an MTP copy may only be queued for a batch that reads the file later, so neither
// side may ever replace the other's files. Then the user's "processplaylists.scpt" may edit them,
// and pass 2 places each where the player expects it. The album run differs from the playlists'
// run only in the points its parameters name.
//
// Everything runs on the card's worker; the interface is changed by hand-overs to the main thread.

#include "core/appcontext.h"
#include "core/scriptruns.h"
#include "library/namesanitiser.h"
#include "library/playlists.h"
#include "library/tracklists.h"
#include "media/playlistfile.h"
#include "player/drives.h"
#include "player/mtp/mtptransfers.h"

#include <QSet>
#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace media {

// What became of an MTP copy or delete: the transfers' own outcome. Only a copy done or recorded
// for the batch is counted.
using MtpPlacement = player::mtp::MtpTransferOutcome;

using PlaylistClock = std::chrono::steady_clock;

class PlaylistWriter;

// What the sync lends the writer to place a run's files and count its failures. The writer calls
// it on the card's worker.
class PlaylistCardWrites {
public:
    virtual ~PlaylistCardWrites() = default;
    // The sync's copy of one file to a card (the destination's folder exists); it reports its
    // own failures.
    virtual void copyFileUsingFinderFunctionFrom(const QString& source, const QString& destination,
                                                 int side) = 0;
    // Counts a failure of the sync, logs it, and may halt the sync; it may wait for an alert, so
    // it is called on the worker.
    virtual void reportError(int error, const QString& operation, int side) = 0;
    // The MTP transport's copy, which replaces a file already there only once the new one has
    // arrived.
    virtual MtpPlacement copyFileUsingMTPFrom(const QString& source, const QString& destination,
                                              int side) = 0;
    // How many files of the library the side's database places below the folder (any case);
    // nullopt when it cannot tell. The playlist folder is emptied only when this answers 0.
    virtual std::optional<qint64> libraryFilesBelow(int side, const QString& folder) = 0;
    // The number mark the sync gave a track's file name because another track wanted its place
    // (" (2)"), by the track's source; empty for a track under its own name. Called on several
    // threads at once.
    virtual QString numberMarkOf(const QString& source) {
        Q_UNUSED(source);
        return {};
    }
    // The tracks the card holds as the sync placed them, by source, each with its path below the
    // card's root: the playlists name these and no others of the card, each by the path it was
    // placed at. None when the sync knows nothing of the card (its changes did not begin): its
    // tracks are then named as the library names them. It may wait for the card's changes to end.
    virtual std::optional<QHash<QString, QString>> placedTracks(int card) = 0;
    // Whether the sync changed a card in this sync: the side's playlists are then written even
    // after a stop (or a failure that halted the sync), so that none names a file the sync moved
    // or deleted.
    virtual bool playlistsDueAfterStop(int side) = 0;
};

// The writer alone, with no sync attached: it copies to a card itself, through the path guard;
// a failure is written to the log window only; nothing is placed on an MTP player (logged); what
// the library holds below a folder is unknown, so no playlist folder is emptied.
class UnattachedPlaylistCardWrites final : public PlaylistCardWrites {
public:
    explicit UnattachedPlaylistCardWrites(PlaylistWriter& writer) : writer_(writer) {}
    void copyFileUsingFinderFunctionFrom(const QString& source, const QString& destination,
                                         int side) override;
    void reportError(int error, const QString& operation, int side) override;
    MtpPlacement copyFileUsingMTPFrom(const QString&, const QString&, int) override {
        return MtpPlacement::Skipped;
    }
    std::optional<qint64> libraryFilesBelow(int, const QString&) override { return std::nullopt; }
    std::optional<QHash<QString, QString>> placedTracks(int) override { return std::nullopt; }
    bool playlistsDueAfterStop(int) override { return false; }

private:
    PlaylistWriter& writer_;
};

// What the tests fix of a run; unset, the program's own.
struct PlaylistSeams {
    // The naming of a run. Unset: the library's naming and the drives' prefixes.
    std::function<PlaylistNaming()> namingForRun;
    // The clock of the time estimate. Unset: the steady clock.
    std::function<PlaylistClock::time_point()> clock;
};

class PlaylistWriter {
public:
    PlaylistWriter(core::AppContext& ctx, library::Playlists& playlists, library::TrackLists& tracks,
                   player::Drives& drives, std::shared_ptr<const library::NameSanitiser> sanitiser,
                   core::ScriptRuns& scripts, PlaylistSeams seams = {});

    // The sync's card copies, error reports, MTP transfers and side databases. Attached on the
    // main thread before any run, detached before they go; until then (and after), the writer
    // works alone (UnattachedPlaylistCardWrites).
    void attach(PlaylistCardWrites& writes) { writes_.store(&writes); }
    void detach() { writes_.store(&unattached_); }

    // The writer's own copy of a playlist file to a card, through the guard of the side's run
    // that is placing it, a failure reported through reportError. For a PlaylistCardWrites
    // without a copy of its own: called only from its copyFileUsingFinderFunctionFrom, on the
    // side's worker.
    void copyToCardThroughGuard(const QString& source, const QString& destination, int side);

    // root: the side's root (a card's mount path, or the MTP storage's name); side: 1 or 2.
    // Writes and places the synced playlists, then the album playlists.
    void savePlaylistsToDrive(const QString& root, int side);
    // Writes and places the album playlists alone (the last step of the call above). `taken`: the
    // places on the card (as core::cardNameKey gives them) the playlists took in the same sync.
    void saveAlbumPlaylistsToDrive(const QString& root, int side, const QSet<QString>& taken = {});

    // Every file savePlaylistsToDrive(root, side) would place, named as it names them (cleaned
    // paths below the root): the synced playlists and the album playlists, with the settings and
    // the library as they are now. None when a stop is requested. The sync keeps these files on
    // the player until their new versions replace them.
    std::optional<QStringList> playlistFiles(const QString& root, int side) const;

    // The naming a run uses when no seam fixes it.
    PlaylistNaming naming() const;

    // Where a playlist goes on the player: the root, or the playlist folder with the folder chain,
    // a suffix per card when the playlists are split. The product's word is taken out of the
    // folder, the chain and the name; the root names a volume or storage as it is.
    static QString destination(const QString& root, const PlaylistSettings& s, const QString& chain,
                               const QString& name, int side);
    // The temporary file of a playlist of that side.
    QString temporaryFile(int side, const QString& chain, const QString& name, const QString& type) const;

    // The estimate of a run that has done `done` of `total` in `elapsedSeconds` ("" for none done).
    static QString timeRemainingText(double elapsedSeconds, qint64 done, qint64 total, bool detailed);

private:
    friend class UnattachedPlaylistCardWrites; // its failures go to the writer's log window
    struct Run;
    struct Entries;
    Run beginRun(const QString& root, int side, bool albums) const;
    // The synced playlists as the library lists them now; none when the side's run stops.
    std::optional<Entries> syncedEntries(int side) const;
    // The extension of a run's files, and an entry's file name.
    static QString fileType(const PlaylistSettings& s);
    static QString cleanedName(const Run& run, const QString& name);
    // The file names of a list's entries: each cleaned, and where the card would take two of them
    // for one file (its names compared as core::cardNameKey compares them, in one folder chain),
    // or one for a place in the run's `taken`, numbered as a file manager numbers a copy. Stable
    // from one sync to the next. The places given go to `claimed`.
    static QStringList fileNames(const Run& run, const Entries& entries, QSet<QString>* claimed);
    // Where an entry of a run goes on the player; none for a file that is written but never
    // placed. Both the placing and playlistFiles name the files here.
    static std::optional<QString> placement(const Run& run, const QString& chain, const QString& name);
    // False when a stop ended the run.
    bool runPasses(Run& run);
    void placeOnCard(Run& run, const QString& temp, const QString& dest);
    void placeOverMtp(Run& run, const QString& temp, const QString& dest);
    void checkPlaylistFolder(Run& run);
    void report(int error, const QString& operation, int side);
    PlaylistCardWrites& writes() const { return *writes_.load(); }
    PlaylistClock::time_point now() const;
    // A stop requested (for playlistFiles); for a side's run, one that ends the run: a run due
    // after a stop goes on unless the program is quitting.
    bool stopping() const;
    bool stopping(int side) const;

    core::AppContext& ctx_;
    library::Playlists& playlists_;
    library::TrackLists& tracks_;
    player::Drives& drives_;
    std::shared_ptr<const library::NameSanitiser> sanitiser_;
    core::ScriptRuns& scripts_;
    PlaylistSeams seams_;
    UnattachedPlaylistCardWrites unattached_{*this};
    // Read on the cards' workers; never null.
    std::atomic<PlaylistCardWrites*> writes_{&unattached_};
    // The guard of the run of each side whose card copy is under way; only that side's worker
    // touches its slot.
    const player::SideGuard* placing_[2] = {nullptr, nullptr};
    // Per side, while its run is one the sync needs even after a stop; only that side's worker
    // sets its slot.
    std::atomic<bool> dueAfterStop_[2] = {false, false};
};

} // namespace media
