#include "sync/changemarking.h"

#include "core/appcontext.h"
#include "core/cardnames.h"
#include "core/helpers.h"
#include "core/log.h"
#include "core/sidedatabases.h"
#include "core/syncerrors.h"
#include "library/transcoderules.h"
#include "platform/foundationtext.h"
#include "platform/logging.h"
#include "platform/sqlitedb.h"
#include "player/drivenames.h"
#include "player/playerfiles.h"
#include "sync/cardpanel.h"
#include "sync/sharedplaces.h"
#include "sync/syncports.h"

#include <QElapsedTimer>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace syncengine {

using platform::LogChannel;
using platform::LogLevel;
using platform::logTo;
using platform::SqliteConnection;
using platform::SqliteResult;

namespace {

// Every flag set rewrites the row's entry in idx_items, which holds the flags, and every statement
// reads the whole table (no index serves these conditions): each rule of an operation is one
// condition of a single statement, so the table is read once and each row rewritten once.
// Library files not on the card, and those whose file on the card has another size than a copy
// would write.
const QString kMarkNew = QStringLiteral(
    "update `items` set MustUpdate=1 where sourceFile<>'' and isDirectory=0 and (DAPSize is NULL or DAPSize "
    "<> OSXSize)");
// A track whose file on the card was found to hold other music.
const QString kReplaceOtherMusic = QStringLiteral(
    "update `items` set MustUpdate=1 where key=? and sourceFile<>'' and isDirectory=0 and MustMove=0");
// Card-only files (an empty or a NULL source) and tombstones. The debug log counts the rows of
// each rule, one statement per rule; without it one statement marks the rows of all three.
const QString kDeleteEmptySource =
    QStringLiteral("update `items` set MustDelete=1 where trim(sourceFile)='' and isDirectory=0");
const QString kDeleteNullSource =
    QStringLiteral("update `items` set MustDelete=1 where sourceFile is NULL and isDirectory=0");
const QString kDeleteTombstones =
    QStringLiteral("update `items` set MustDelete=1 where tombStone =1 and isDirectory=0");
const QString kMarkDeleted = QStringLiteral(
    "update `items` set MustDelete=1 where isDirectory=0 and (trim(sourceFile)='' or sourceFile is NULL or "
    "tombStone =1)");
const QString kKeepPlaylists =
    QStringLiteral("update `items` set MustDelete=0 where MustDelete=1 and (filePath like ?) and  (filePath "
                   "like ?) and isDirectory=0");
// A card-only file at the place of a playlist this sync writes again.
const QString kKeepRewrittenPlaylist =
    QStringLiteral("update `items` set MustDelete=0 where MustDelete=1 and key=? and (sourceFile is NULL or "
                   "trim(sourceFile)='') and isDirectory=0");

// Library files sharing a size with another library file can never be told apart by size, so
// every row of their source files stays out of the pairing. The shared sizes and their source
// files are found here from the candidates the pairing reads anyway (library rows up for a copy
// or a delete): the same decision as a grouping and two nested IN lists over the table, which
// cost a lookup per row on top of three reads of it. Only when some size is shared are the
// library rows read again, for the rows of those sources. Both columns hold texts (every writer
// binds texts), compared by their bytes as SQLite compares them; a NULL size pairs with nothing,
// and a row without a key counts for no group.
const QString kLibrarySources =
    QStringLiteral("select rowid, sourceFile from `items` where sourceFile<>'' and isDirectory=0");
// The marks go in batches of rows (see MarkBatch): a statement per row costs more than the row's
// write.
constexpr int kMarkBatch = 64;
QString batchPlaces() {
    QStringList places;
    for (int i = 0; i < kMarkBatch; ++i)
        places << QStringLiteral("?");
    return places.join(QLatin1Char(','));
}
const QString kIgnoreMove =
    QStringLiteral("update `items` set IgnoreMove=1 where rowid in (%1)").arg(batchPlaces());
// Every candidate of the move search at once: a library row with the size a copy would write, a
// card-only row with the size of its file, read once for both passes. Only what the passes
// compare is read, and the rows are grouped by size here (sorting them in the statement would
// carry every row through SQLite's sorter); the path of the few rows that pair is read after.
// Columns: the size text, rowid, card-only, the two sizes, whether the row may pair (IgnoreMove
// is 0), the source, whether the row has a key.
const QString kMoveCandidates = QStringLiteral(
    "SELECT case when sourceFile<>'' then albumartist else DAPsizeText end as sizeKey, rowid, (sourceFile is "
    "NULL or sourceFile=''), OSXsize, DAPsize, IgnoreMove=0, sourceFile, key is not NULL FROM items where "
    "(MustDelete=1 or MustUpdate=1) and isDirectory=0");
// The same, with a card-only row a candidate only below the music folder: a file elsewhere on
// the card is never moved into it.
const QString kMoveCandidatesInFolder = QStringLiteral(
    "SELECT case when sourceFile<>'' then albumartist else DAPsizeText end as sizeKey, rowid, (sourceFile is "
    "NULL or sourceFile=''), OSXsize, DAPsize, IgnoreMove=0, sourceFile, key is not NULL FROM items where "
    "(MustDelete=1 or MustUpdate=1) and isDirectory=0 and (sourceFile<>'' or key like ? escape '\\')");
const QString kCandidatePath = QStringLiteral("select filePath from `items` where rowid=?");
// The rows are found by the rowid the candidates came with (a key would cost a search of the
// key's index first); a row without a key is left alone, as a search by its key found nothing.
// The card rows of the moves go in batches; each was read with its size in this transaction.
const QString kDropMovedCardRows =
    QStringLiteral("delete from `items` where rowid in (%1) and key is not NULL and (sourceFile='' or "
                   "sourceFile is NULL) and isDirectory=0")
        .arg(batchPlaces());
const QString kMarkMove =
    QStringLiteral("update `items` set MustMove=1,mustUpdate=0,mustDelete=0, moveSource=? "
                   "where rowid=? and key is not NULL and albumartist=? and isDirectory=0");

// A track whose music file could not be read has a row without a size: whatever the card holds
// at its place stays, and nothing is copied for it.
const QString kKeepUnreadable = QStringLiteral(
    "update `items` set MustUpdate=0,MustDelete=0,MustMove=0 where sourceFile<>'' and OSXsize is NULL and "
    "isDirectory=0 and (MustUpdate=1 or MustDelete=1 or MustMove=1)");
// Read as they lie: the gather looks at each folder and file once whatever the list repeats, and a
// DISTINCT sorts every source through a temporary tree first (seven times the plain read).
const QString kRowSources =
    QStringLiteral("select sourceFile from `items` where sourceFile<>'' and isDirectory=0");
// Rows whose action would remove or replace a file on the card: a delete, a move (its source is
// the card's file, its destination may be taken), a copy over a file that is there.
const QString kDestructiveRows = QStringLiteral(
    "select key, filePath, moveSource, MustMove, sourceFile, MustUpdate from `items` where isDirectory=0 and "
    "(MustDelete=1 or MustMove=1 or (MustUpdate=1 and DAPsize is not NULL))");
const QString kKeepRow =
    QStringLiteral("update `items` set MustUpdate=0,MustDelete=0,MustMove=0 where key=? and isDirectory=0");
// A move whose source is the library's own file: the track is copied from the library instead.
const QString kMoveBecomesCopy = QStringLiteral(
    "update `items` set MustMove=0,MustUpdate=1 where key=? and sourceFile<>'' and isDirectory=0");

const QString kDropOutsideFolder = QStringLiteral("delete from `items` where key not like ? escape '\\'");
// An MTP storage whose root is the music folder: the rows the phone's own files may be told from.
// A library file found on the player (not a tombstone) marks its folder as one the sync writes;
// a file without a source, or a tombstone, is a candidate for a delete there.
const QString kStorageRows = QStringLiteral(
    "select rowid, key, isDirectory, (sourceFile<>'' and tombStone=0), isOnDAP from `items`");
const QString kDropRows = QStringLiteral("delete from `items` where rowid in (%1)").arg(batchPlaces());

const QString kDropLeftoverDeletes = QStringLiteral("delete FROM items WHERE mustDelete=1");
const QString kFolders = QStringLiteral("select key,filepath FROM items WHERE isDirectory=1");
// A folder holds a file when some file's key begins with the folder's key: the first file key at
// or after the folder's lies before the folder's upper bound. The keys of the files are read once,
// in key order (an index holds them, so the table itself is not read), and each folder is a
// search in them: a query per folder cost a search of the index each, and a card holds a folder
// for nearly every album.
const QString kFileKeysInOrder =
    QStringLiteral("select key from `items` where isDirectory=0 and key is not NULL order by key");
// The empty folders are marked in batches too.
const QString kMarkFolders =
    QStringLiteral("update `items` set mustDelete = 1 where key in (%1)").arg(batchPlaces());

// Many single-row writes in a row commit once.
struct Transaction {
    explicit Transaction(SqliteConnection& db) : db(db) { open = db.executeUpdate(QStringLiteral("BEGIN")); }
    ~Transaction() {
        if (open)
            db.executeUpdate(QStringLiteral("COMMIT"));
    }
    SqliteConnection& db;
    bool open;
};

// Rows of one statement of kMarkBatch places, written a full batch at a time; finish() writes the
// rest, the last row repeated in the places left (a row twice in the list is one row).
class MarkBatch {
public:
    MarkBatch(SqliteConnection& db, const QString& statement) : db_(db), statement_(statement) {}
    template <typename Row>
    void add(Row&& row) {
        rows_.emplace_back(std::forward<Row>(row));
        if (rows_.size() == size_t(kMarkBatch)) {
            db_.executeUpdate(statement_, rows_);
            rows_.clear();
        }
    }
    void finish() {
        if (rows_.empty())
            return;
        rows_.resize(kMarkBatch, rows_.back());
        db_.executeUpdate(statement_, rows_);
        rows_.clear();
    }

private:
    SqliteConnection& db_;
    const QString& statement_;
    platform::SqlArgs rows_;
};

QString escapeLike(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c == QLatin1Char('\\') || c == QLatin1Char('%') || c == QLatin1Char('_'))
            out += QLatin1Char('\\');
        out += c;
    }
    return out;
}

QString pathOf(SqliteConnection& db, qint64 rowid) {
    SqliteResult r = db.executeQuery(kCandidatePath, {rowid});
    return r.next() ? r.text(0) : QString();
}

} // namespace

// The rows of the move search. The texts of all rows lie in one buffer, told apart by offsets:
// no allocation per row.
struct MoveRows {
    // A size as the database holds it (an integer, a real or, from an odd writer, a text), taken
    // as a number; a missing size, or one that spells no number, equals nothing.
    struct Size {
        double value = 0;
        bool known = false;
        bool present = false; // a value at all, NULL or not a number aside

        static Size at(const SqliteResult& r, int column) {
            Size out;
            const QVariant v = r.value(column);
            out.present = v.isValid() && !v.isNull();
            if (v.isValid())
                out.value = v.toDouble(&out.known);
            return out;
        }
        bool same(const Size& other) const { return known && other.known && value == other.value; }
    };
    struct Text {
        size_t at = 0, size = 0;
        bool null = true;
    };
    struct Row {
        Text size;   // the size text the rows are grouped by
        Text source; // a library row's source file
        qint64 rowid;
        Size osxSize, dapSize;
        bool cardOnly; // no source file: a file found only on the card
        bool ignored;  // IgnoreMove: out of the pairing
        bool keyed;
    };
    std::string bytes;
    std::vector<Row> rows;

    Text add(QByteArrayView text, bool null) {
        Text t{bytes.size(), size_t(text.size()), null};
        bytes.append(text.data(), size_t(text.size()));
        return t;
    }
    QByteArrayView bytesOf(const Text& t) const { return {bytes.data() + t.at, qsizetype(t.size)}; }
};

// Every candidate of the move search, in one read of the table.
static MoveRows readMoveRows(SqliteConnection& db, const QString& pattern) {
    MoveRows out;
    SqliteResult r = pattern.isEmpty() ? db.executeQuery(kMoveCandidates)
                                       : db.executeQuery(kMoveCandidatesInFolder, {pattern});
    while (r.next()) {
        MoveRows::Row row;
        row.size = out.add(r.bytes(0), r.isNull(0));
        row.rowid = r.longLongInt(1);
        row.cardOnly = r.longLongInt(2) == 1;
        row.osxSize = MoveRows::Size::at(r, 3);
        row.dapSize = MoveRows::Size::at(r, 4);
        row.ignored = r.longLongInt(5) != 1;
        row.source = row.cardOnly ? MoveRows::Text{} : out.add(r.bytes(6), r.isNull(6));
        row.keyed = r.longLongInt(7) == 1;
        out.rows.push_back(row);
    }
    return out;
}

ChangeMarking::ChangeMarking(core::AppContext& ctx, core::SideDatabases& databases,
                             player::DriveNames& drives, LibraryFilesOnCards& kept)
    : ctx_(ctx), databases_(databases), drives_(drives), kept_(kept) {}

QString ChangeMarking::musicFolderPattern(const QString& musicFolderOnCard) {
    if (musicFolderOnCard.isEmpty())
        return QString();
    return escapeLike(core::cardNameKey(musicFolderOnCard)) + QStringLiteral("/%");
}

QString ChangeMarking::musicFolderPatternOf(int side) const {
    // The library's rows were named by the destinations and the sanitiser: the folder in the
    // setting's own spelling ("/Music/", "Música", ...) may name no folder they are in.
    return musicFolderPattern(core::musicFolderOnCard(
        drives_.dapMountedDrive(side), ctx_.settings().get(core::keys::DAPDirectory),
        [this](const QString& path) { return databases_.sanitised(path); }));
}

ChangeMarking::~ChangeMarking() {
    for (std::future<KeptGather>& ahead : keptAhead_)
        if (ahead.valid())
            ahead.wait();
}

ChangeMarking::KeptGather ChangeMarking::gatherKept() {
    KeptGather out;
    out.files = kept_.gather(
        [this] {
            // The sync's own sources: the additional music folder's files are no tracks of the
            // library.
            QStringList sources;
            for (int side : {1, 2})
                databases_.inDatabase(side, [&](SqliteConnection& db) {
                    SqliteResult r = db.executeQuery(kRowSources);
                    while (r.next())
                        sources << r.text(0);
                });
            return sources;
        },
        &out.gathered);
    return out;
}

void ChangeMarking::gatherKeptAhead(int side) {
    std::future<KeptGather>& ahead = keptAhead_[size_t(side - 1)];
    // One left from an earlier marking that did not get as far as the moves (a stop) answers for
    // what was there then: it is finished and dropped.
    if (ahead.valid()) {
        ahead.wait();
        ahead = {};
    }
    try {
        ahead = std::async(std::launch::async, [this] { return gatherKept(); });
    } catch (const std::system_error&) {
        // No thread to be had: keptFiles gathers where it is asked.
        ahead = {};
    }
}

std::shared_ptr<const LibraryFilesOnCards::Files> ChangeMarking::keptFiles(int side) {
    // The rows' sources the gather read ahead are those of now: the statements in between change
    // no row's source.
    std::future<KeptGather>& ahead = keptAhead_[size_t(side - 1)];
    const KeptGather kept = ahead.valid() ? ahead.get() : gatherKept();
    const std::shared_ptr<const LibraryFilesOnCards::Files>& files = kept.files;
    const bool gathered = kept.gathered;
    if (gathered && !files->isEmpty())
        core::LogToWindow(
            ctx_.logWindow(),
            QStringLiteral("%lld music files of the library lie on the player's cards: the sync "
                           "keeps every one of them as it is."),
            qint64(files->count));
    else if (gathered)
        logTo(LogChannel::Sync, LogLevel::Info,
              QStringLiteral("No music file of the library lies on the cards"));
    return files;
}

QString ChangeMarking::prefixUpperBound(const QString& prefix) {
    // SQLite compares texts by their UTF-8 bytes, which is the order of code points: the first
    // text after all those that begin with the prefix is the prefix with its last code point
    // raised by one (a highest code point is dropped and the one before it raised instead).
    // A text without surrogates whose last character is raised within the basic plane: the
    // same result without the round trip through code points (one per folder of a card).
    if (!prefix.isEmpty()) {
        const char16_t last = prefix.back().unicode();
        if (last < 0xD7FF || (last >= 0xE000 && last < 0xFFFF)) {
            bool surrogates = false;
            for (const QChar c : prefix)
                surrogates = surrogates || c.isSurrogate();
            if (!surrogates) {
                QString out = prefix;
                out.back() = QChar(char16_t(last + 1));
                return out;
            }
        }
    }
    QList<uint> points = prefix.toUcs4();
    while (!points.isEmpty()) {
        uint last = points.takeLast();
        if (last >= 0x10FFFF)
            continue;
        ++last;
        if (last >= 0xD800 && last <= 0xDFFF) // no code point in UTF-8 lies between these
            last = 0xE000;
        points.append(last);
        return QString::fromUcs4(reinterpret_cast<const char32_t*>(points.constData()), points.size());
    }
    return QString();
}

void ChangeMarking::abortOnStop() {
    // Outside any unit of work: emptying waits for both sides' queues, and the other side's
    // marking may be holding its queue while it waits for this one.
    databases_.emptyDatabases();
    logTo(LogChannel::Sync, LogLevel::Info, QStringLiteral("Must Stop is set - aborting"));
}

bool ChangeMarking::mayRun(int side) {
    if (side != 1 && side != 2)
        return false;
    core::SyncState& state = ctx_.syncState();
    if (state.mustStop()) {
        abortOnStop();
        return false;
    }
    const qint64 failures = databases_.failureCount(side);
    if (failures > 0) {
        // Rows the scans could not record would read as "not in the library" and their files on
        // the player would be deleted.
        core::LogToWindow(ctx_.logWindow(),
                          QStringLiteral("The database of card %d failed to record %lld changes; the sync "
                                         "stops before deciding what to change on the player."),
                          side, failures);
        platform::systemLog(QStringLiteral("Side %d database failures: %lld; sync halted before marking"),
                            side, failures);
        state.setMustStop(true);
        abortOnStop();
        return false;
    }
    return true;
}

void ChangeMarking::showProgress(const QString& text) {
    if (offMainThread(__LINE__))
        ctx_.board().setProgressText(text);
}

void ChangeMarking::markNewItemsInDatabase(int side) {
    if (!mayRun(side))
        return;
    logTo(LogChannel::Sync, LogLevel::Info,
          QStringLiteral("Marking items in the database as new where necessary"));
    gatherKeptAhead(side);
    databases_.inDatabase(side, [](SqliteConnection& db) { db.executeUpdate(kMarkNew); });
    replaceOtherMusic(side);
}

void ChangeMarking::replaceOtherMusic(int side) {
    // The mark of one number tells the form of them all: the sanitiser leaves the digits alone.
    const auto sanitise = [this](const QString& text) { return databases_.sanitised(text); };
    NumberMarks marks;
    for (const QString& mark : {core::cardNameKey(core::numberMark(2, sanitise)), core::numberMark(2, nullptr),
                                QStringLiteral(" 2")}) {
        const qsizetype two = mark.indexOf(QLatin1Char('2'));
        const NumberMarkForm form{mark.left(two), mark.mid(two + 1)};
        if (two >= 0 && std::none_of(marks.begin(), marks.end(), [&form](const NumberMarkForm& m) {
                return m.before == form.before && m.after == form.after;
            }))
            marks << form;
    }
    std::vector<PlaceToCompare> places;
    databases_.inDatabase(side, [&](SqliteConnection& db) {
        places = placesToCompare(db, marks);
        // A place another track held when it was last placed or kept, with no number in sight: the
        // track that held it moved elsewhere or left, and one of the same size came.
        bool recorded = false;
        for (core::SideDatabases::OtherOwner& o : databases_.placesWithOtherOwner(side, db, &recorded))
            if (std::none_of(places.begin(), places.end(), [&o](const PlaceToCompare& p) { return p.key == o.key; }))
                places.push_back({std::move(o.key), std::move(o.cardPath), std::move(o.source)});
        // Nothing to compare: the marking changes no row here, so what stays is known now, in the
        // same unit as the read (no other work comes in between).
        if (places.empty() && !recorded)
            databases_.recordKeptOwners(side, db);
    });
    if (places.empty())
        return;
    const core::Settings& settings = ctx_.settings();
    const bool mtp = settings.get(core::keys::Mtpdevice);
    const bool converting = settings.get(core::keys::CompressTarget);
    const QString typeOfTranscode = settings.get(core::keys::TypeOfTranscode);
    // The files are read outside any unit of work: the side's queue is not held for the reads.
    QStringList replaced;
    for (const PlaceToCompare& place : places) {
        if (ctx_.syncState().mustStop())
            return;
        const QString source = core::SyncErrors::fileWithoutFile(place.source);
        // A converted copy has no bytes of its source to compare; its size stays the rule.
        if (converting && library::validFileForCompression(source, typeOfTranscode))
            continue;
        ContentMatch match = ContentMatch::Different;
        if (contentCheck_)
            match = contentCheck_(side, place.cardPath, source);
        else if (!mtp)
            match = sameContent(place.cardPath, source);
        if (match == ContentMatch::Same)
            continue;
        logTo(LogChannel::Sync, LogLevel::Info,
              QStringLiteral("%{public}@ may hold another track's music than %{public}@: it is copied again"),
              place.cardPath, place.source);
        replaced << place.key;
    }
    databases_.inDatabase(side, [&](SqliteConnection& db) {
        Transaction transaction(db);
        for (const QString& key : replaced)
            db.executeUpdate(kReplaceOtherMusic, {key});
        // What stays holds its own track's music now.
        databases_.recordKeptOwners(side, db);
    });
}

void ChangeMarking::markDeletedItemsInDatabase(int side) {
    if (!mayRun(side))
        return;
    logTo(LogChannel::Sync, LogLevel::Info,
          QStringLiteral("Marking items in the database for deletion where necessary"));
    core::Settings& settings = ctx_.settings();
    const QString playlistFolder = settings.get(core::keys::PlaylistFolder);
    const qint64 action = settings.get(core::keys::PlaylistFolderAction);
    QString playlistPrefix;
    if (!playlistFolder.isEmpty() && (action == 1 || action == 3)) {
        // Playlists are written to card 1, or to card 2 when card 2 takes every track; whichever
        // side is being marked.
        const int playlistCard = settings.get(core::keys::Cutoff) == 0 ? 2 : 1;
        playlistPrefix =
            drives_.dapMountedDrive(playlistCard) + QLatin1Char('/') + playlistFolder + QLatin1Char('/');
    }
    // Deleted here, the playlists would be written again only at the very end of the card's
    // work: a stop, a quit or a pulled card in between would leave the player without them.
    const QStringList rewritten = playlistFilesRewritten(side);
    databases_.inDatabase(side, [&](SqliteConnection& db) {
        logTo(LogChannel::Sync, LogLevel::Info,
              QStringLiteral("Marking database items for delete on side %d"), side);
        // The marks and the playlist exceptions commit together: a crash or a stop leaves the
        // table as it was before the operation or as the operation leaves it, never with the
        // playlists marked that the exceptions keep.
        Transaction transaction(db);
        if (!platform::debugLoggingEnabled()) {
            db.executeUpdate(kMarkDeleted);
        } else {
            struct Step {
                const QString& sql;
                const char* done;
                const char* failed;
            };
            const Step steps[] = {
                {kDeleteEmptySource, "%d items marked for deletion on card %d based on ''",
                 "Error making deleted items based on ''"},
                {kDeleteNullSource, "%d items marked for deletion on card %d based on NULL",
                 "Error making deleted items based on NULL"},
                {kDeleteTombstones, "%d items marked for deletion on card %d based on tombStones",
                 "Error making deleted items based on tombStones"},
            };
            for (const Step& step : steps) {
                if (db.executeUpdate(step.sql))
                    logTo(LogChannel::Sync, LogLevel::Info, QString::fromLatin1(step.done), db.changes(),
                          side);
                else
                    logTo(LogChannel::Sync, LogLevel::Error, QString::fromLatin1(step.failed));
            }
        }
        if (!rewritten.isEmpty()) {
            int kept = 0;
            for (const QString& path : rewritten)
                if (db.executeUpdate(kKeepRewrittenPlaylist, {core::cardNameKey(path)}))
                    kept += db.changes();
            logTo(LogChannel::Sync, LogLevel::Info,
                  QStringLiteral("%d playlist files on card %d stay until this sync writes them again"), kept,
                  side);
        }
        if (playlistPrefix.isEmpty())
            return;
        db.executeUpdate(kKeepPlaylists, {playlistPrefix + QLatin1Char('%'), QStringLiteral("%.m3u%")});
        logTo(LogChannel::Sync, LogLevel::Info, QStringLiteral("%d items restored as a result of playlists"),
              db.changes());
    });
}

QStringList ChangeMarking::playlistFilesRewritten(int side) {
    if (!playlistFiles_)
        return {};
    // The sides the card workers write playlists to: card 1, unless card 2 takes every track (a
    // sync of card 2 alone); card 2 as well when each card gets its own playlists.
    const core::Settings& settings = ctx_.settings();
    const qint64 cutoff = settings.get(core::keys::Cutoff);
    const bool split = settings.get(core::keys::SplitPlaylists);
    const bool written = side == 1 ? cutoff != 0 : (cutoff == 0 || (split && cutoff > 0 && cutoff < 26));
    if (!written)
        return {};
    return playlistFiles_(drives_.dapMountedDrive(side), side).value_or(QStringList());
}

void ChangeMarking::markMovedItemsInDatabase(int side) {
    core::Settings& settings = ctx_.settings();
    // A transcoded copy has another size than the file it came from, and MTP players cannot
    // move: size pairing would only pair wrong files there.
    if (!settings.get(core::keys::FindMovedFiles) || settings.get(core::keys::CompressTarget) ||
        settings.get(core::keys::Mtpdevice))
        return;
    if (!mayRun(side))
        return;
    logTo(LogChannel::Sync, LogLevel::Info,
          QStringLiteral("Marking items in the database for movement where necessary"));
    const QString pattern = musicFolderPatternOf(side);
    const std::shared_ptr<const LibraryFilesOnCards::Files> keep = keptFiles(side);
    databases_.inDatabase(side, [&](SqliteConnection& db) {
        showProgress(QStringLiteral("Resolving differences between the DAP and music library...."));
        showProgress(QStringLiteral("Checking for duplicate music file sizes...."));
        // Both passes commit once: a crash or a stop leaves the table as it was before the
        // operation or as the operation leaves it.
        Transaction transaction(db);
        MoveRows candidates = readMoveRows(db, pattern);
        ignoreSharedSizes(db, candidates);
        showProgress(QStringLiteral("Checking for moved files..."));
        showProgress(QStringLiteral("Looking for mislabelled DAP songs based on file size...."));
        const int moves = pairMoves(db, candidates, *keep);
        logTo(LogChannel::Sync, LogLevel::Info, QStringLiteral("%d moved files found on side %d"), moves,
              side);
        showProgress(QString());
    });
}

void ChangeMarking::ignoreSharedSizes(SqliteConnection& db, MoveRows& candidates) {
    // The library rows among the candidates, by size: those with a key are counted.
    QHash<QByteArrayView, int> perSize;
    perSize.reserve(qsizetype(candidates.rows.size()));
    for (const MoveRows::Row& row : candidates.rows)
        if (!row.cardOnly && !row.size.null && row.keyed)
            ++perSize[candidates.bytesOf(row.size)];
    QSet<QByteArrayView> shared;
    for (const MoveRows::Row& row : candidates.rows)
        if (!row.cardOnly && !row.size.null && perSize.value(candidates.bytesOf(row.size)) > 1)
            shared.insert(candidates.bytesOf(row.source));
    if (shared.isEmpty())
        return;
    // Every row of a shared source, candidate or not; the rowids are gathered before the first
    // mark, so the read never steps over rows being written.
    std::vector<qint64> rowids;
    {
        SqliteResult r = db.executeQuery(kLibrarySources);
        while (r.next())
            if (shared.contains(r.bytes(1)))
                rowids.push_back(r.longLongInt(0));
    }
    MarkBatch marks(db, kIgnoreMove);
    for (const qint64 rowid : rowids)
        marks.add(rowid);
    marks.finish();
    // The candidates just marked are out of the pairing, as a read after the marks would find.
    std::sort(rowids.begin(), rowids.end());
    for (MoveRows::Row& row : candidates.rows)
        if (!row.ignored && std::binary_search(rowids.begin(), rowids.end(), row.rowid))
            row.ignored = true;
}

int ChangeMarking::pairMoves(SqliteConnection& db, const MoveRows& candidates,
                             const LibraryFilesOnCards::Files& keep) {
    // A size group becomes a run of rows; a row without a size text, or out of the pairing,
    // belongs to no group. Only which rows share a size matters: each row is in one group, and a
    // group's pairing touches only its own rows. The order is kept in indexes, which move
    // cheaply, not in the rows.
    std::vector<quint32> order;
    order.reserve(candidates.rows.size());
    for (quint32 i = 0; i < candidates.rows.size(); ++i)
        if (!candidates.rows[i].ignored && !candidates.rows[i].size.null)
            order.push_back(i);
    auto sizeOf = [&candidates](quint32 i) { return candidates.bytesOf(candidates.rows[i].size); };
    std::sort(order.begin(), order.end(), [&sizeOf](quint32 x, quint32 y) {
        const QByteArrayView a = sizeOf(x), b = sizeOf(y);
        return a != b ? a < b : x < y;
    });
    auto row = [&](size_t at) -> const MoveRows::Row& { return candidates.rows[order[at]]; };
    const core::SyncState& state = ctx_.syncState();
    QElapsedTimer sinceStart;
    sinceStart.start();
    qint64 lastShown = -1;
    int moves = 0;
    MarkBatch dropped(db, kDropMovedCardRows);
    for (size_t first = 0; first < order.size();) {
        size_t end = first + 1;
        while (end < order.size() && sizeOf(order[end]) == sizeOf(order[first]))
            ++end;
        const size_t count = end - first;
        const size_t group = first;
        first = end;
        if (count < 2)
            continue;
        if (state.mustStop())
            break;
        const qint64 elapsed = sinceStart.elapsed();
        if (elapsed > 1000 && (lastShown < 0 || elapsed - lastShown >= 1000)) {
            lastShown = elapsed;
            showProgress(drives_.displayPath(pathOf(db, row(group).rowid)));
        }
        if (count != 2)
            continue;
        const MoveRows::Row& a = row(group);
        const MoveRows::Row& b = row(group + 1);
        if (a.cardOnly == b.cardOnly)
            continue;
        const MoveRows::Row& card = a.cardOnly ? a : b;
        const MoveRows::Row& library = a.cardOnly ? b : a;
        if (!library.osxSize.same(card.dapSize))
            continue;
        // A library row with a file of its own on the card (of another size) is an overwrite of
        // that file: a move onto it could only fail, and leave the stale file for good.
        if (library.dapSize.present)
            continue;
        // The library's own music file, kept on the card, is never taken away from where the
        // library finds it.
        const QString cardPath = pathOf(db, card.rowid);
        if (keep.contains(cardPath))
            continue;
        // The card's file is no longer deleted; the library row now moves it into place. Each row
        // is in one group only, so no later group reads a card row dropped here.
        dropped.add(card.rowid);
        db.executeUpdate(kMarkMove,
                         {cardPath, library.rowid, QString::fromUtf8(candidates.bytesOf(card.size))});
        ++moves;
    }
    dropped.finish();
    return moves;
}

void ChangeMarking::keepLibraryFiles(int side) {
    if (!mayRun(side))
        return;
    const std::shared_ptr<const LibraryFilesOnCards::Files> onCards = keptFiles(side);
    int unreadable = 0;
    QStringList kept, copied;
    struct Blocked {
        QString source, path, row; // row: the source as the row holds it
    };
    QList<Blocked> blocked;
    databases_.inDatabase(side, [&](SqliteConnection& db) {
        if (db.executeUpdate(kKeepUnreadable))
            unreadable = db.changes();
        if (onCards->isEmpty())
            return;
        {
            SqliteResult r = db.executeQuery(kDestructiveRows);
            while (r.next()) {
                const bool move = r.longLongInt(3) == 1;
                const QString source = r.text(4);
                if (onCards->contains(r.text(1))) {
                    kept << r.text(0);
                    // A track of its own whose place is the library's file: it cannot go there.
                    if (!source.isEmpty() && (move || r.longLongInt(5) == 1))
                        blocked.append({core::SyncErrors::fileWithoutFile(source), r.text(1), source});
                } else if (move && onCards->contains(core::SyncErrors::fileWithoutFile(r.text(2)))) {
                    copied << r.text(0);
                }
            }
        }
        Transaction transaction(db);
        for (const QString& key : kept)
            db.executeUpdate(kKeepRow, {key});
        for (const QString& key : copied)
            db.executeUpdate(kMoveBecomesCopy, {key});
    });
    if (unreadable > 0)
        logTo(LogChannel::Sync, LogLevel::Info,
              QStringLiteral("%d tracks whose music could not be read keep what card %d holds"), unreadable,
              side);
    if (!kept.isEmpty() || !copied.isEmpty())
        logTo(LogChannel::Sync, LogLevel::Info,
              QStringLiteral(
                  "%lld changes on card %d left the library's own files alone; %lld moves became copies"),
              qint64(kept.size()), side, qint64(copied.size()));
    for (const Blocked& b : blocked) {
        // Not delivered: an error of the sync, which then does not count as a successful one.
        ctx_.syncState().syncErrorCount().fetch_add(1);
        core::LogToWindow(ctx_.logWindow(),
                          QStringLiteral("%@ is not copied to %@: a music file of the library lies there."),
                          b.source, b.path);
        // The file at its place is another's: the playlists must not name it for this track.
        ctx_.trackOutcomes().notPlaced(side, b.row, QStringLiteral("a music file of the library lies at its place"));
    }
}

void ChangeMarking::removeIrrelevantItemsFromDatabase(int side) {
    if (side < 1 || side > 2)
        return;
    const bool mtp = ctx_.settings().get(core::keys::Mtpdevice);
    if (ctx_.settings().get(core::keys::DAPDirectory).isEmpty() && !mtp)
        return;
    // Everything below the music folder: a sibling such as "Music2" is outside, and "%" or "_" in
    // a name match only themselves. The folder's own row goes too, so the folder is never removed
    // as empty.
    const QString pattern = musicFolderPatternOf(side);
    if (!mayRun(side))
        return;
    if (pattern.isEmpty()) {
        if (mtp)
            keepPhoneFiles(side);
        return;
    }
    logTo(LogChannel::Sync, LogLevel::Info, QStringLiteral("Removing non relevant items"));
    databases_.inDatabase(side, [&](SqliteConnection& db) {
        logTo(LogChannel::Sync, LogLevel::Info,
              QStringLiteral("Removing irrelevant items from DB on side %d"), side);
        db.executeUpdate(kDropOutsideFolder, {pattern});
    });
}

void ChangeMarking::keepPhoneFiles(int side) {
    // An Android player's storage is the phone's: the camera's pictures, downloads, recordings,
    // ringtones and the apps' folders lie there beside the music, and the library knows none of
    // them. With the storage root as the music folder, the only files a sync may take for the
    // player's own are those in a folder that holds a track it placed there, and the playlists
    // it writes at the root or in the playlist folder; the root itself holds the person's files
    // as well, and no folder goes as empty.
    const QString root = drives_.dapMountedDrive(side);
    const QString rootKey = core::cardNameKey(root);
    const QString playlistFolder = ctx_.settings().get(core::keys::PlaylistFolder);
    const QString playlistFolderKey =
        playlistFolder.isEmpty() ? QString() : core::cardNameKey(root + QLatin1Char('/') + playlistFolder) + QLatin1Char('/');
    QStringList playlistEndings{QStringLiteral(".m3u"), QStringLiteral(".m3u8")};
    if (const QString type = ctx_.settings().get(core::keys::PlaylistType); !type.isEmpty())
        playlistEndings << core::cardNameKey(QLatin1Char('.') + type);
    auto isPlaylist = [&](const QString& key) {
        for (const QString& ending : playlistEndings)
            if (key.endsWith(ending))
                return true;
        return false;
    };
    qint64 left = 0;
    databases_.inDatabase(side, [&](SqliteConnection& db) {
        struct Row {
            qint64 rowid;
            QString key, parent;
        };
        std::vector<Row> candidates;
        std::vector<qint64> folders;
        QSet<QString> placedFolders;
        {
            SqliteResult r = db.executeQuery(kStorageRows);
            while (r.next()) {
                if (r.longLongInt(2) == 1) {
                    folders.push_back(r.longLongInt(0));
                    continue;
                }
                const QString key = r.text(1);
                const QString parent = key.left(std::max<qsizetype>(0, key.lastIndexOf(QLatin1Char('/'))));
                if (r.longLongInt(3) != 1)
                    candidates.push_back({r.longLongInt(0), key, parent});
                else if (r.longLongInt(4) == 1)
                    placedFolders.insert(parent);
            }
        }
        Transaction transaction(db);
        MarkBatch dropped(db, kDropRows);
        for (const qint64 rowid : folders)
            dropped.add(rowid);
        for (const Row& row : candidates) {
            const bool playlist = isPlaylist(row.key) &&
                                  (row.parent == rootKey ||
                                   (!playlistFolderKey.isEmpty() && row.key.startsWith(playlistFolderKey)));
            const bool synced = row.parent != rootKey && placedFolders.contains(row.parent);
            if (!playlist && !synced) {
                dropped.add(row.rowid);
                ++left;
            }
        }
        dropped.finish();
    });
    logTo(LogChannel::Sync, LogLevel::Info,
          QStringLiteral("The storage root is the music folder of card %d: %lld files outside the folders "
                         "of its tracks stay as they are"),
          side, left);
}

void ChangeMarking::updateDeleteEmptyFolders(int side) {
    if (!mayRun(side))
        return;
    logTo(LogChannel::Sync, LogLevel::Info, QStringLiteral("Deleting empty folders..."));
    const core::SyncState& state = ctx_.syncState();
    databases_.inDatabase(side, [&](SqliteConnection& db) {
        showProgress(QStringLiteral("Checking for empty folders to delete...."));
        // One commit for the drop and the folder marks.
        Transaction transaction(db);
        db.executeUpdate(kDropLeftoverDeletes);
        // Each folder by its key, as SQLite orders and compares texts: by their UTF-8 bytes, and
        // the first text after all those that begin with it.
        struct Folder {
            QString key;
            QByteArray low, high; // high empty: no text lies after all those beginning with low
        };
        std::vector<Folder> folders;
        {
            SqliteResult r = db.executeQuery(kFolders);
            while (r.next()) {
                // A file's key must begin with the folder's key as it is, without a separator: a
                // folder "ab" beside a folder "abc" that holds files is kept.
                Folder f;
                f.key = core::cardNameKey(r.text(0));
                f.low = f.key.toUtf8();
                f.high = prefixUpperBound(f.key).toUtf8();
                folders.push_back(std::move(f));
            }
        }
        std::sort(folders.begin(), folders.end(),
                  [](const Folder& a, const Folder& b) { return a.low < b.low; });
        // The keys of the files go by once, in key order, beside the folders in the same order: a
        // folder holds a file when the first file key at or after its own lies before its upper
        // bound. The empty ones are written after the read: a mark rewrites the folder's entry in
        // the index the read steps through.
        QStringList empty;
        {
            SqliteResult r = db.executeQuery(kFileKeysInOrder);
            bool more = r.next();
            for (const Folder& folder : folders) {
                if (state.mustStop())
                    break;
                while (more && r.bytes(0) < QByteArrayView(folder.low))
                    more = r.next();
                const bool holdsFile =
                    more && (folder.high.isEmpty() || r.bytes(0) < QByteArrayView(folder.high));
                if (!holdsFile)
                    empty << folder.key;
            }
        }
        MarkBatch marks(db, kMarkFolders);
        for (const QString& key : empty)
            marks.add(key);
        marks.finish();
        showProgress(QString());
    });
}

} // namespace syncengine
