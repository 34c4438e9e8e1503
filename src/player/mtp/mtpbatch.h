#pragma once
// Batch mode: the copies and deletes of a sync are appended to one command file, and at the end
// of the card's work one client process reads the whole file ("aft-mtp-cli -i"), watched for a
// stop request and for a client that stops reading, its progress shown from its output.

#include "core/appcontext.h"
#include "player/mtp/mtprunner.h"
#include "player/mtp/mtpshared.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace player::mtp {

// What the run asks of the music it sends: the client reads the music files itself, so the
// folder they all lie in must be readable. Main thread.
class BatchMusic {
public:
    virtual ~BatchMusic() = default;
    // The common folder of the synced music; empty when there is none.
    virtual QString commonMusicRoot() = 0;
    // Makes sure the music folder may be read by the client (the answer is not used).
    virtual void askForLibraryPermissionOverride(const QString& folder) = 0;
};

// No music to read (tools and tests that send only files of their own): nothing is asked.
class NoBatchMusic final : public BatchMusic {
public:
    QString commonMusicRoot() override { return {}; }
    void askForLibraryPermissionOverride(const QString&) override {}
};

// The waits of a run, in seconds. Tests shrink them.
struct MtpBatchTiming {
    double stallLimit = 900.0; // the client read no command for longer than this: it hangs
    double stallCheckInterval = 3.0;
    double cycle = 0.25;    // how often the run looks at the stop request while the client is silent
    double slotWait = 60.0; // how long the run waits for a listing's client to finish
};

enum class MtpBatchOutcome {
    NotRun,     // MTP or batch mode off, or a stop requested before the start: nothing happened
    Completed,  // the client read every command and ended with status 0
    Failed,     // the client ended by itself with a non-zero status, or was killed (a quit)
    Stopped,    // a stop request ended the client
    Stalled,    // the client stopped reading its commands and was ended, with the alert
    NotStarted, // no client started: none found, the slot stayed taken, or no batch file
};

// What the last complete line of a piece of the client's output says of the transfer under way.
struct MtpBatchProgress {
    qint64 done = 0;
    qint64 total = 0;
    QString a, b, c; // the last three parts of the file's path
};

class MtpBatch {
public:
    MtpBatch(core::AppContext& ctx, MtpShared& shared, MtpRunner& runner, BatchMusic& music,
             MtpBatchTiming timing = {});

    // "mtpstack.txt" in the "mtpcommands" folder of the caches.
    QString batchFilePath() const;

    // Appends a command to the batch file: the storage line when it differs from the last one
    // written, the folder lines when the folder key differs from the last one, then the action
    // line. A file begun afresh always names its storage and folder first. False when the file
    // cannot be written (logged).
    // tag: what the caller calls the action (a copy's destination), given back by
    // lastUndeliveredCopies.
    bool appendCommand(const QString& storageLine, const QString& folderKey, const QStringList& folderLines,
                       const QString& actionLine, const QString& tag = QString());
    // Whether the batch file holds a copy or a delete not yet run.
    bool hasCommands();

    // Removes the batch file and forgets the lines it established: what is in it is never run.
    // The converted files kept for its copies go too. The sync calls it at its start; every run
    // calls it at its end.
    void discardBatchFile();

    // Runs the batch file through one client on the "mtp" queue and waits for it. Called by the
    // card workers once the card's changes are recorded; never on the main thread.
    MtpBatchOutcome executeCachedMTP();
    // The copies and deletes (the put and rm lines) of the last run's batch, and how many of them
    // it did not carry out: every one when no client ran, those the client neither confirmed nor
    // failed with an expected error line otherwise. Read once executeCachedMTP has returned.
    qint64 lastBatchActions() const { return lastActions_.load(); }
    qint64 lastBatchUndone() const { return lastUndone_.load(); }
    // The tags of the last run's copies the client did not report carried out: the playlists
    // must not name them.
    QStringList lastUndeliveredCopies() const;

    // The progress of a piece of the client's output: only its last complete line is read.
    static std::optional<MtpBatchProgress> progressFromPiece(const QString& piece);
    // The progress text; without a number of files to copy (playlists only) it names the file.
    static QString progressText(qint64 filesStarted, qint64 filesToCopy, const MtpBatchProgress& progress);
    // Whether the client counts as hung: whole seconds since it last read beyond the limit.
    static bool stalled(double secondsSinceRead, double limit);
    // The client's error lines that a completed batch may still show: "could not find NAME in
    // path" for the `rm` of a playlist file (".m3u", ".m3u8" or the playlist type's extension)
    // that the batch text itself holds. A playlist is deleted before it is written afresh, and
    // the player may never have had it.
    static QSet<QString> expectedErrorLines(const QString& batchText, const QString& playlistType);

    // The copies and deletes of a batch text: its put and rm lines.
    static qint64 actionCount(const QString& batchText);

private:
    MtpBatchOutcome run();
    bool appendExit();

    core::AppContext& ctx_;
    MtpShared& shared_;
    MtpRunner& runner_;
    BatchMusic& music_;
    // The view posted by a run asks the music access only while the batch exists.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    MtpBatchTiming timing_;

    std::atomic<qint64> lastActions_{0};
    std::atomic<qint64> lastUndone_{0};

    // The appends and the run's removal of the file.
    std::mutex fileMutex_;
    // `lastBatchStorageLine` and `lastBatchFolderLine`: what the current batch file has already
    // established, so that a run of commands in one place writes the place once.
    QString lastBatchStorageLine_;
    QString lastBatchFolderLine_;
    // One entry per put and rm line of the current batch file, in order: its tag, and whether it
    // is a copy.
    struct Action {
        QString tag;
        bool copy;
    };
    std::vector<Action> actions_;
    mutable std::mutex resultMutex_;
    QStringList lastUndelivered_;
};

} // namespace player::mtp
