#pragma once
// The scans that enter what a sync carries into the side databases: the tracks of the synced
// playlists with their album covers, and the files of the additional music folder. Each row goes
// into the database of its own card, under its place on the player.
//
// The library scan lives in itunesscan.cpp, the additional folder's in additionalscan.cpp, what
// both use in libraryscan.cpp and scanshared.h.
//
// The scans run on worker queues ("scan.itunes" and "scan.additional" in a sync, "dwnld" for the
// artwork embedding). They wait for the main thread only to ask for access to a new music
// location; every display update is queued without waiting.

#include "core/sidedatabases.h"
#include "library/destinations.h"
#include "library/library.h"
#include "library/namesanitiser.h"
#include "library/scanpacing.h"

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace library {

// The two cover makers, which the media layer provides. Both leave a JPEG at the path when they
// succeed and nothing otherwise.
class CoverMaker {
public:
    virtual ~CoverMaker() = default;
    // Copies the cover embedded in the track with the user's ffmpeg, as a JPEG no wider than the
    // width.
    virtual void genberateThubnailUsingFFMEGForTrack(const QString& trackPath, const QString& savePath,
                                                     int width) = 0;
    // Writes the picture, given as the library holds it (encoded image data; empty for none), as
    // a JPEG no wider than the width.
    virtual void generateThumbnailForImage(const QByteArray& image, const QString& path, int width) = 0;
};

// What the scans need of the player's drives; the application supplies them at start-up.
class ScanDrives {
public:
    virtual ~ScanDrives() = default;
    // The root under which a side's files lie on the player (a mounted volume's path, an MTP
    // storage's name, or a text that stands for a missing card).
    virtual QString dapMountedDrive(int side) = 0;
    // Touches the player's drives so they do not fall asleep during a long scan.
    virtual void pollDAPToKeepAlive() = 0;
    // Access to the additional music folder (side 100) and its release.
    virtual bool unlockSandboxDrive(int side) = 0;
    virtual void quivenLockSandboxDrive(int side) = 0;
};

// The main window's picture of the player, redrawn once a scan has shown its end (main thread).
class ScanPlayerPicture {
public:
    virtual ~ScanPlayerPicture() = default;
    virtual void updateDapIcon() = 0;
};

// Access to the additional music folder from its stored bookmark alone, for a scan run without
// the player's drives (tools, tests): the folder's URL is set from the bookmark, or emptied when
// there is none or it no longer resolves.
bool unlockAdditionalFolderFromBookmark(Library& library);

// The album-art cache's folder name for an artist or an album: the name's letters and a digest of
// the name, so that two names sharing their ASCII letters (or having none) never share a cover.
QString albumArtFolderName(const QString& name);
// The cache's cover for a track of that artist and album, named by the texts of the track's record
// (after the naming settings, such as a leading "The" ignored). The embedding walk finds each
// track's cover by these names too, so that it hands the script the very file the scan made.
QString albumArtCacheFile(const QString& artCache, const QString& artist, const QString& album);

// The library's share of a sync, as the sync engine drives it: the tracks and the additional
// music folder entered into the side databases. The engine's tests stand in their own scans.
class SyncScans {
public:
    virtual ~SyncScans() = default;
    // Both enter every item into the database of its own card; they return when done or stopped.
    virtual void buildDatabaseFromiTunes(int side, int withSide, bool keepAlive) = 0;
    virtual void buildDatabaseFromAdditionalMusicOnSide(int side, int withSide, bool keepAlive) = 0;
    // The bytes of music in the additional folder; 0 when there is none.
    virtual qint64 sizeOfAdditionalMusic() = 0;
};

class LibraryScan final : public SyncScans {
public:
    LibraryScan(Library& library, core::SideDatabases& databases,
                std::shared_ptr<const NameSanitiser> sanitiser, ScanThrottle& throttle, ScanDrives& drives,
                ScanPlayerPicture& picture, CoverMaker* covers);
    // Ends running scans as a stop would and waits for them (see shutDown).
    ~LibraryScan();
    LibraryScan(const LibraryScan&) = delete;
    LibraryScan& operator=(const LibraryScan&) = delete;

    // The library scan. The two numbers are not read: every row goes to its own track's card.
    // Returns when the scan has ended; never call it on the main thread.
    void buildDatabaseFromiTunes(int side, int withSide, bool keepAlive) override;

    // The additional-folder scan. With `side` 1 the start of the scan is shown; the second
    // number is not read. Stores the folder's total size in `sizeOfAdditionalItems`.
    void buildDatabaseFromAdditionalMusicOnSide(int side, int withSide, bool keepAlive) override;
    // The total size of every file in the additional folder; 0 without a folder or access.
    qint64 sizeOfAdditionalMusic() override;

    // A file of the additional folder is entered only when it is larger than this.
    static constexpr qint64 additionalMinimumSize = 256;
    // The player's drives are polled at most this often during a scan.
    static constexpr int keepAliveSeconds = 20;

    // Ends running scans at their next track or file, as a stop does (both databases emptied),
    // makes later calls return at once, wakes every pause of the throttle (the program is
    // ending), and waits until the scan queues hold no more scan work.
    // On the main thread it keeps serving the main thread's work meanwhile, since a scan may be
    // waiting for it.
    void shutDown();

private:
    struct Run;
    struct AdditionalRun;
    struct AccessGuard;
    struct Running;
    struct TrackAhead;
    class TracksAhead;

    bool stopRequested() const;
    void enterScan();
    void leaveScan();
    // Polls the player's drives (with keepAlive) when keepAliveSeconds have passed since lastPoll.
    void keepDrivesAwake(ScanClock::time_point& lastPoll, bool keepAlive);

    // The library scan's steps: the settings it runs with and its row batch; one playlist's tracks
    // (false when a stop came); the rows written and the end shown.
    void beginLibraryScan(Run& run, bool keepAlive);
    bool scanPlaylist(Run& run, const QString& id);
    void endLibraryScan(Run& run);
    void stopScan(Run& run, bool xmlMode);
    // One track's rows and cover. `ahead`, when given, is what was worked out and read of the
    // track ahead of the scan (prepareTrack); nullptr works everything out here.
    void scanTrack(Run& run, const TrackRecord& record, const TrackAhead* ahead);

    // A track whose Location names no file here (none at all, a web address, another computer's
    // path): what the card holds where it was last placed stays, as for a track whose file went
    // missing. Whether the card holds such a place.
    bool keepLastPlaces(Run& run, const TrackRecord& record, int card, const QString& root);
    // A copy of the source named "NAME 1.EXT" beside it, noted for the end of the sync; `found`,
    // when given, is whether it exists as looked at ahead of the scan.
    void noteDuplicate(Run& run, const QString& sourcePath, std::optional<bool> found);
    // False when the folder of that "NAME 1.EXT" holds no such name at all, as its listing (made
    // once per folder and thread of the scan, from its second track there on) shows; true
    // otherwise, the file itself then being looked at.
    enum class NumberedNames : quint8 { NotListed, None, Some };
    static bool mayHoldNumberedName(QHash<QString, NumberedNames>& folders, const QString& duplicate);
    // Asks for access to the music folder the source lies in, and counts it granted.
    void grantMusicFolder(const QString& sourcePath);
    // The track's key on the card: its destination, with the converted extension when the track
    // is converted, whose recorded sizes then replace the file's.
    QString keyOnCard(Run& run, const QString& destination, const QString& sourcePath, qint64 fileSize,
                      QVariant* sizeToCopy, QVariant* sourceSize);
    // One entry of the additional folder; false ends the walk (a stop).
    bool scanAdditionalFile(AdditionalRun& run, const QString& path);
    // trackDate: the track's "Date Modified", a cover older than it being made again.
    void albumArt(Run& run, const TrackRecord& record, const QDateTime& trackDate,
                  const std::optional<QString>& trackPath, int card, const QString& cardRoot,
                  const QString& destination, const TrackAhead* ahead);
    void pace(Run& run, const TrackRecord& record);
    QString cardRoot(int card) const;
    // Whether a row, as it would be stored, lies under its card root; counted and reported, with
    // what the row is, when it does not.
    bool acceptRow(const QString& key, const QString& target, const QString& root,
                   const QString& lowerCaseRoot, const std::function<QString()>& what);
    QByteArray libraryArtwork(Run& run, const QString& location) const;

    bool unlockAdditionalFolder();
    void lockAdditionalFolder();
    QString additionalFolderPath() const;
    // Runs f for every entry below the folder; false when the folder cannot be listed. f answers
    // false to end the walk.
    bool walkFolder(const QString& folder, const std::function<bool(const QString& path)>& f);

    // Shows a step of the scan on the status board (from the scan's own thread); a scan that finds
    // itself on the main thread shows nothing and says so.
    void show(const std::function<void(core::StatusBoard&)>& update, int line) const;

    Library& library_;
    core::SideDatabases& databases_;
    std::shared_ptr<const NameSanitiser> sanitiser_;
    ScanThrottle& throttle_;
    ScanDrives& drives_;
    ScanPlayerPicture& picture_;
    CoverMaker* covers_;

    std::atomic<bool> cancelled_{false};
    std::mutex mutex_;
    std::condition_variable idle_;
    int running_ = 0;
    QSet<platform::SerialQueue*> queuesUsed_;
    // Work queued on the main thread checks it, so none runs once this object is gone.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace library
