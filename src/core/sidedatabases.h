#pragma once
// The two side databases: one SQLite file per side (1 = card 1, the left; 2 = card 2, the right)
// with the one table `items`, in which a sync enters every file that should be on a card and
// every file that is on it, and then marks with SQL what to copy, move and delete. The tables live
// for one sync: every sync start deletes and re-creates both files.
//
// Every statement runs as one unit of work on the side's own connection queue while its caller
// waits. The side's handle is swapped under a lock, so the settings handlers may reset the
// databases while a sync writes into them: a writer keeps the connection it took alive, and work
// given to a closed side does nothing and says so in the log.
//
// Nothing here stops a sync on its own; but a row that failed to go in would later read as "not in
// the library" and get the player's file deleted. Every failed write and every unit refused by a
// closed side is therefore counted per side (and written to the system log), and the sync looks
// at failureCount() before it marks anything.

#include "core/sourcestamp.h"
#include "platform/sqlitedb.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QString>
#include <QVariant>

#include <array>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace core {

class AppContext;

// One pending change of a side as the change preview shows it.
struct ChangePreviewRow {
    qint64 row = 0;
    QString path;      // the last parts of the path on the player ("from -> to" for a move)
    QString operation; // "Delete from DAP", "Copy to DAP", "Rename/Move", "Force Update" or ""
    QString size;      // as the database renders the size column, "1234567.0" for a real

    // The size text read as a whole number of bytes the way the preview shows it: the leading
    // integer part, so "1234567.0" is 1234567 rather than a failed conversion.
    qint64 sizeValue() const;
};

// One file or folder found on the player, as the player scans hand them over.
struct DapRow {
    QString path;
    std::optional<qint64> size; // bytes; none stores NULL (and "0" as the size text)
    double date = 0;            // seconds since 1970; 0 when unknown
    int isDirectory = 0;
};

class SideDatabases {
public:
    class UpsertBatch;

    // The path form of the name sanitiser, applied to the library, image and additional paths
    // before they become keys. Identity until the naming code supplies the real one.
    using PathSanitiser = std::function<QString(const QString&)>;

    // saveDef stores the settings (the reset changes the library date and must save it).
    SideDatabases(AppContext& ctx, std::function<void()> saveDef, PathSanitiser sanitiser = {});
    ~SideDatabases();
    SideDatabases(const SideDatabases&) = delete;
    SideDatabases& operator=(const SideDatabases&) = delete;

    // Set at start-up, before any scan writes.
    void setPathSanitiser(PathSanitiser sanitiser);
    // A path as the library's rows hold it (their keys are its cardNameKey).
    QString sanitised(const QString& path) const;
    // A destination as a library row stores it: sanitised, and the key made of that. A scan works
    // it out ahead, on threads of its own, and hands it with the row whose path it was made of.
    struct StoredPath {
        QString target, key;
    };
    StoredPath storedPath(const QString& path) const;

    // The file of a side in the support folder; empty for a side other than 1 or 2, or when the
    // player code cannot be part of a file name.
    QString databasePath(int side) const;
    bool isOpen(int side) const;

    // Failed writes and refused work of a side since its files were last rebuilt (deleteDB).
    int failureCount(int side) const;

    // Opens the side unless it is open; creates the support folder first. Answers whether the
    // side is open afterwards: a file that is not a database does not open.
    bool openDB(int side);
    void createTable(int side);
    void closeDB(int side);
    // Closes both sides, deletes both files, creates them afresh with the table and its index,
    // and leaves both closed. The failure counts start again from 0.
    void deleteDB();
    // Clears the action flags of every row and marks every row as a tombstone.
    bool zeroDatabase(int side);
    // Deletes every row of both sides and compacts both files. Without compact the rows go but the
    // files keep their size: for files deleted right after, where rewriting them is wasted. The
    // sides' index is there again afterwards.
    void emptyDatabases(bool compact = true);
    // Rebuilds both databases empty and makes the next sync treat the library as changed.
    void resetDBSilent();
    // The table's second index: dropped from the open sides while the scans enter their rows and
    // the marking sets its flags, and built again from the whole table when a side's changes are
    // to be shown (restoreIndexForChanges) or once it is emptied. Kept up to date row by row it
    // costs the scans' writes about a third of their time: every row's key and path go into it,
    // and the second scan's upsert of a row rewrites its entry (the flag it sets is in it); the
    // marking's flag updates rewrite an entry for every row they touch, which slowed the marking
    // of a large library. Built at once it is one sort. It serves no statement of the
    // scans or the marking (their lookups are by key or row, which the primary key and the rowid
    // serve) and orders nothing, so what they read is the same either way. A side whose index
    // could not be built again still answers every statement the same.
    void deferIndex();
    void restoreIndex();
    // Builds the side's index again when the side has a change to make: the list of changes the
    // user is shown is read a row at a time in key order, counting the changes before each, which
    // the index lets SQLite do without reading the rows (three times as fast for a large list). A
    // side with nothing to change gets it back when it is emptied.
    // When the changes are few, it also builds an index of the rows that have an action
    // (idx_actions), there from then on until the side is emptied (a side at rest has its table
    // and idx_items only). The steps that read one action's rows (the counts shown for the
    // permission, the moves, deletes, copies and folder removals) find them through it: each of
    // those was a pass over the whole table, for nothing in a sync with nothing to do. It is not
    // kept during the marking, whose flag updates it would slow.
    void restoreIndexForChanges(int side);
    // resetDBSilent, then, when the user asked for it (a sender), tells the user.
    void clearDatabase(bool sender);

    // Runs one unit of work on the side's connection queue and waits for it. False, with a log
    // line, when the side is not open; that refusal counts as a failure of the side. Never call it
    // from a unit already running on the same side: take the connection that unit was given instead.
    bool inDatabase(int side, const std::function<void(platform::SqliteConnection&)>& work);

    // A file or folder found on the player.
    void insertItemFromDap(const QString& path, const QVariant& size, const QDateTime& date, int side,
                           int isDirectory);
    // Many of them in one unit of work and one transaction, each row as insertItemFromDap stores
    // it: a scan of a large card spends its time on commits otherwise. Answers whether every row
    // was written (refused rows and failed writes are logged; failures are counted).
    bool insertItemsFromDap(int side, const std::vector<DapRow>& rows);
    // An album's cover image, to be copied from the album-art cache.
    void insertItemFromImages(const QString& path, const QVariant& size, const QDateTime& date,
                              const QString& source, int side);
    // A library track.
    void insertItemFromiTunes(const QString& path, const QString& source, const QString& key,
                              const QVariant& size, const QVariant& originalSize, const QDateTime& date,
                              const QString& uuid, int side, const QByteArray& sandboxBookmark,
                              const QString& trackName, const QString& artistName, const QString& albumName,
                              const QString& playlistName, qint64 sampledAt, const SourceStamp& scanned = {});
    // A file of the additional music folder.
    void insertItemFromAdditional(const QString& path, const QString& source, const QVariant& size,
                                  const QDateTime& date, int side, const SourceStamp& scanned = {});

    // Two files the scans want at one place on a card never share it: a library or additional
    // row whose key a row of another source already holds is kept aside by the upsert, and once
    // both scans have ended this gives each source of such a place a file of its own. By the
    // sources' order, which does not change from one sync to the next: the first keeps the place,
    // the others get the first free numbered name (" (2)" before the extension, then " (3)"...),
    // each said in the log window. Only the sync's worker calls it, before the marking.
    void resolveSharedNames(int side);
    // Where one playlist file names the tracks of both cards in one form (playlists not split,
    // and the two cards' names in the lines alike), a line names a file by its path below the
    // card's root (given for each card) alone: a
    // track of card 2 at the path a track of card 1 holds would be played for both. Called after
    // resolveSharedNames, this gives such a card 2 track the first numbered name that neither
    // card holds, as resolveSharedNames does on one card, and says so in the log window. Card 1
    // keeps its names, so a name that moved stays where it went in the next sync.
    void separateCardsPaths(const QString& root1, const QString& root2);
    // The mark resolveSharedNames or separateCardsPaths gave a source's name (" (2)"), or an
    // empty text: the playlist writer names a track by the file that holds it. A source the
    // library spells otherwise than its file (noteSourceFoundAt) has its file's mark.
    QString numberMarkOf(const QString& source) const;
    // The library scan found a track's file under another spelling than the library's (the other
    // Unicode normal form); its rows name the file. Forgotten with the marks.
    void noteSourceFoundAt(const QString& librarySource, const QString& file);
    // Those sources: the library's spelling -> the file's.
    QHash<QString, QString> sourcesFoundElsewhere() const;

    // Record a copy or a delete on the player. They run on the connection of the unit of work
    // the copy and delete executors already hold on the side's queue.
    void setOnDap(const QString& path, const QVariant& size, int side, platform::SqliteConnection& db);
    void setOffDap(const QString& path, int side, platform::SqliteConnection& db);

    // Which track's music the files of the card hold, kept from one sync to the next (the copies,
    // moves and deletes above keep it up to date): the files the marking would keep by their
    // size whose place another track held when it was last placed or kept. Each may hold that
    // other track's music.
    struct OtherOwner {
        QString key, cardPath, source; // the row's key, its file on the card, its track's source
    };
    // *recorded, when given: whether the record already says of every such file what
    // recordKeptOwners would write (it then need not run unless the marking changes a row).
    std::vector<OtherOwner> placesWithOtherOwner(int side, platform::SqliteConnection& db,
                                                 bool* recorded = nullptr);
    // Where the track of this persistent ID was last placed or kept on the side's card (its file
    // there, as the row named it, and the track's source then): a track whose Location names no
    // file here any more keeps what the card holds, as one whose file went missing does.
    struct LastPlace {
        QString cardPath, source;
    };
    std::vector<LastPlace> lastPlacesOf(int side, const QString& persistentId);
    // Whether the file of the row's key holds another source's music by the record: a
    // replacement that did not land leaves the file of the track that held the place before.
    bool holdsOtherMusic(int side, platform::SqliteConnection& db, const QString& key, const QString& source);
    // Once the marking has decided which files stay as they are: each holds its track's music.
    void recordKeptOwners(int side, platform::SqliteConnection& db);

    // Copies recorded for the MTP batch that the player did not get (their destinations): a file
    // that was not on the player before is not there now either.
    void markNotDelivered(int side, const QStringList& destinations);
    // The change preview: how many pending changes a side has, and one of them by its number in
    // key order.
    qint64 changesTableCountForSide(int side);
    ChangePreviewRow changesTableDataForRow(qint64 row, int side);

    // The size as the size text of a row: the whole bytes, cut towards zero ("%lld").
    static QString sizeText(const QVariant& size);
    // A date as stored: seconds since 1970 as a real, 0 when missing.
    static double dateValue(const QDateTime& date);
    // The statements every connection runs once when it opens (the pragmas).
    static const QStringList& setupPragmas();
    // The player code as one file-name component: "/" and NUL replaced by "_"; "." and ".."
    // refused (nullopt).
    static std::optional<QString> dapCodeComponent(const QString& code);

private:
    // One library, image or additional upsert as it will run: the statement, its values, and the
    // key and target path it stores (sanitised). Nullopt, logged, when a path, source or key is
    // missing.
    struct Upsert {
        int side = 0;
        const QString* sql = nullptr;
        platform::SqlArgs args; // the key first, the target path second
        QString key, target;
        QString source; // a library or additional row's; such a row never takes another's place
    };
    std::optional<Upsert> iTunesUpsert(const QString& path, const QString& source, const QString& key,
                                       const QVariant& size, const QVariant& originalSize,
                                       const QDateTime& date, const QString& uuid, int side,
                                       const QByteArray& sandboxBookmark, const QString& trackName,
                                       const QString& artistName, const QString& albumName,
                                       const QString& playlistName, const SourceStamp& scanned,
                                       const StoredPath* stored = nullptr) const;
    std::optional<Upsert> imagesUpsert(const QString& path, const QVariant& size, const QDateTime& date,
                                       const QString& source, int side) const;
    std::optional<Upsert> additionalUpsert(const QString& path, const QString& source, const QVariant& size,
                                           const QDateTime& date, int side, const SourceStamp& scanned) const;
    // Nullopt, logged, for a path that is missing or too short.
    static std::optional<Upsert> dapUpsert(const DapRow& row, int side);

    struct Side {
        mutable std::mutex mutex; // guards the two fields below, never held while work runs
        std::shared_ptr<platform::SqliteQueue> queue;
        bool open = false;
        std::atomic<int> failures{0};
        std::atomic<bool> ownersKept{false}; // the record of whose music each file holds is at hand
    };
    // That record: a file beside the side's, which the start of a sync does not remake.
    QString ownersPath(int side) const;
    void attachOwners(int side, platform::SqliteQueue& queue);
    bool ownersKept(int side) const;
    static void ownerUpdate(platform::SqliteConnection& db, const QString& sql, const platform::SqlArgs& args);

    // Builds the index on the connection unless it is there.
    static void makeIndex(int side, platform::SqliteConnection& db);

    Side* sideFor(int side);
    const Side* sideFor(int side) const;
    std::shared_ptr<platform::SqliteQueue> takeQueue(int side) const;
    struct SourceRow {
        QString key, target, text;
        double date;
    };
    // The key, sanitised destination, size text and date of a library, image or additional row;
    // nullopt, logged, when a path, source or key is missing.
    // `stored`, when given, is storedPath(path), worked out ahead.
    std::optional<SourceRow> sourceRow(const char* writer, const QString& path, const QString& source,
                                       const QString& key, const QVariant& size, const QDateTime& date,
                                       const StoredPath* stored = nullptr) const;
    // Statements whose outcome nobody examines, in one unit of work.
    void runStatements(int side, std::initializer_list<QString> statements);
    // The path check of the player's rows, logged; and the values of one row's upsert.
    static bool acceptDapPath(const QString& path);
    static platform::SqlArgs dapArgs(const QString& path, const QVariant& size, double date, int isDirectory);
    // One upsert as its own unit of work on the side's queue.
    void runUpsert(const Upsert& upsert);
    // Counts a failure of the side and writes it to the system log.
    void noteFailure(int side, const QString& what);
    // A write whose outcome matters: a failure is counted.
    bool checkedUpdate(int side, platform::SqliteConnection& db, const QString& sql,
                       const platform::SqlArgs& args);
    // Upserts in one savepoint on the connection of a unit of work already running on the side:
    // a transaction of their own, or nested in one a caller holds. Answers whether all went in.
    bool writeUpserts(int side, platform::SqliteConnection& db, const std::vector<Upsert>& rows);

    AppContext& ctx_;
    std::function<void()> saveDef_;
    PathSanitiser sanitiser_;
    std::array<Side, 2> sides_;
    // The rows kept aside because their place was taken, per side; and the marks given. The rows
    // are written on the side's queue, the marks read by the playlist writer on a card's worker.
    mutable std::mutex sharedNamesMutex_;
    std::array<std::vector<Upsert>, 2> heldBack_;
    QHash<QString, QString> numberMarks_;
    QHash<QString, QString> filesFoundAt_; // the library's spelling of a source -> its file
    void forgetSharedNames(int side);
    // One open, close or delete at a time. Held while a side's queue closes its connection, so a
    // unit of work must never open, close or delete a database.
    std::recursive_mutex lifecycle_;
};

// The upserts of a long scan, written in transactions. A row waits in the batch until enough
// rows of its side are gathered, and these are then written together in one unit of work on the
// side's queue and one transaction: a scan of tens of thousands of tracks would otherwise spend
// its time handing single statements to the queue and committing each. The rows are the same as
// the single upserts store; their keys and target paths are worked out when they are gathered.
//
// The rows of a full batch are handed to the side's queue and written while the scan goes on;
// flush writes the rest and returns once all is written. A scan that gathers rows faster than its
// side writes them waits while two batches of that side are still unwritten: rows piled up behind
// a busy queue would take fresh memory for each batch (for a large library, tens of megabytes,
// each page of them a fault), where a written batch gives its room back to the next one.
//
// A scan that stops discards what it gathered before it empties the databases (rows already
// handed over are written before the emptying, which is queued behind them).
class SideDatabases::UpsertBatch {
public:
    // Answers whether a row may be stored, given its side, key and target path as they would be
    // stored; a row it refuses is dropped.
    using Filter = std::function<bool(int side, const QString& key, const QString& target)>;

    explicit UpsertBatch(SideDatabases& databases, int rowsPerTransaction = 2000);
    ~UpsertBatch();
    UpsertBatch(const UpsertBatch&) = delete;
    UpsertBatch& operator=(const UpsertBatch&) = delete;

    void setFilter(Filter filter) { filter_ = std::move(filter); }

    // As the single upserts of the same names; false when the row was not gathered. `stored`,
    // when given, is the databases' storedPath(path), worked out ahead.
    bool insertItemFromiTunes(const QString& path, const QString& source, const QString& key,
                              const QVariant& size, const QVariant& originalSize, const QDateTime& date,
                              const QString& uuid, int side, const QByteArray& sandboxBookmark,
                              const QString& trackName, const QString& artistName, const QString& albumName,
                              const QString& playlistName, qint64 sampledAt, const SourceStamp& scanned = {},
                              const StoredPath* stored = nullptr);
    bool insertItemFromImages(const QString& path, const QVariant& size, const QDateTime& date,
                              const QString& source, int side);
    bool insertItemFromAdditional(const QString& path, const QString& source, const QVariant& size,
                                  const QDateTime& date, int side, const SourceStamp& scanned = {});
    // A file or folder found on the player, as insertItemFromDap stores it.
    bool insertItemFromDap(const DapRow& row, int side);

    // Hands the rows gathered so far to their sides' queues without waiting for them.
    void send();
    void flush();
    void discard();

private:
    // The batches a side's queue has not finished, and the lists of rows it has finished with,
    // kept with their room for the next batches. Shared with the queued work, which may end after
    // the batch is gone.
    struct InFlight {
        std::mutex mutex;
        std::condition_variable done;
        std::array<int, 2> pending{};
        std::vector<std::vector<Upsert>> written;
    };
    // Batches of a side handed over and not yet written, beyond which the scan waits.
    static constexpr int kMostPending = 2;

    bool add(std::optional<Upsert> upsert);
    void write(int side);

    SideDatabases& databases_;
    int limit_;
    Filter filter_;
    std::array<std::vector<Upsert>, 2> rows_;
    std::shared_ptr<InFlight> inFlight_ = std::make_shared<InFlight>();
};

} // namespace core
