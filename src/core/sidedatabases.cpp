#include "core/sidedatabases.h"

#include "core/appcontext.h"
#include "core/cardnames.h"
#include "core/log.h"
#include "core/workqueues.h"
#include "platform/logging.h"
#include "platform/mainthread.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimeZone>

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

namespace core {

using platform::LogChannel;
using platform::LogLevel;
using platform::logTo;
using platform::SqlArgs;
using platform::SqliteConnection;
using platform::SqliteResult;

namespace {

// Read-write, created when missing, and without SQLite's per-connection mutex: the side's serial
// queue is what keeps each connection on one thread at a time.
constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
static_assert(kOpenFlags == 0x8006);

// The rows are rebuilt at every sync start, so durability buys nothing: no syncs to disk and the
// rollback journal in memory keep each single-row commit cheap. The connection also keeps its file
// lock until it closes instead of taking and dropping it (and re-reading the file header) for
// every single-row commit; only one connection per file is ever open, as the open and close are
// serialised, and nothing outside reads the files while a side is open.
// The page cache holds the whole table of a large library (20,000 tracks make about 22 MB on a
// side): with SQLite's default of 2 MB every marking statement and every batch of upserts read
// most pages back from the file. The cache is a ceiling; a small library uses only what it has.
// Each marking statement touches most of the table, so its commit writes most pages back to the
// file, one write call per page: pages of 16 KiB instead of the default 4 KiB make a quarter of
// the calls for the same bytes. A commit of a single row writes a larger page, which only the
// sync's per-file writes do. The size takes effect when a side's file is made, which is every
// sync, as the sides are rebuilt.
const QStringList kSetupPragmas = {
    QStringLiteral("PRAGMA page_size=16384"), QStringLiteral("PRAGMA synchronous=OFF"),
    QStringLiteral("PRAGMA journal_mode=MEMORY"), QStringLiteral("PRAGMA locking_mode=EXCLUSIVE"),
    QStringLiteral("PRAGMA cache_size=-65536")};

// The size text that pairs moves has a column per scan: `albumartist` holds the library's size,
// `DAPsizeText` the card's. The two scans run at once, and a row that both enter (a track already
// on the card) would otherwise hold whichever size came last. `moveSource` holds the card's file
// that a move takes into place, so that the row keeps its library source for a copy instead.
// `scannedSize` and `scannedTime` (nanoseconds) are the source file as the library scan found it
// (for a converted track, the file before conversion), NULL for rows that never had one: the copy
// refuses a source that has changed since. Apart from those columns, the statement texts are kept
// exactly as the rest of the sync and earlier files know them, but for one condition: a library
// or additional row never takes over the row of another source (the scans' rows of one place
// would otherwise be one file on the card; see resolveSharedNames).
const QString kCreateTable = QStringLiteral(
    R"sql(CREATE TABLE `items` (     `key`    TEXT PRIMARY KEY, `filepath`    TEXT,   `sourceFile` TEXT DEFAULT '', `UUID`    TEXT,  `songname`    TEXT,  `albumartist`    TEXT,     `DAPsize`    NUMERIC,     `OSXsize`    REAL,`OSXOsize`    REAL,     `DAPdate`    NUMERIC,     `OSXdate`    NUMERIC,     `MustUpdate` INTEGER DEFAULT 0, `MustMove` INTEGER DEFAULT 0, `IgnoreMove` INTEGER DEFAULT 0,     `MustDelete`    INTEGER DEFAULT 0 , `isOnDAP` INTEGER  DEFAULT 0, `SandBoxBookMark` BLOB,`tombStone` INTEGER DEFAULT 0,`isDirectory` INTEGER DEFAULT 0,trackName TEXT,albumName TEXT,artistName TEXT,playlistName TEXT,DAPsizeText TEXT,moveSource TEXT,scannedSize INTEGER,scannedTime INTEGER);)sql");
const QString kCreateIndex = QStringLiteral(
    R"sql(CREATE INDEX idx_items ON items (key,filepath,isDirectory,isOnDap,MustDelete,MustUpdate,MustMove,tombStone))sql");
// The rows that have an action, and only those (see SideDatabases::restoreIndexForChanges). Its
// key is the same for every row, so it holds them in the table's order: a statement that reads
// them through it gets its rows in the order a pass over the table would give.
const QString kCreateActionsIndex = QStringLiteral(
    "CREATE INDEX IF NOT EXISTS idx_actions ON items ((0)) WHERE MustUpdate=1 OR MustMove=1 OR MustDelete=1");
const QString kDropActionsIndex = QStringLiteral("DROP INDEX IF EXISTS idx_actions");
// The changes are few when they are at most one in this many of the rows.
constexpr qint64 kFewChanges = 10;
const QString kDropIndex = QStringLiteral("DROP INDEX IF EXISTS idx_items");
const QString kIndexPresent =
    QStringLiteral("select 1 from sqlite_master where type='index' and name='idx_items'");
const QString kZeroFlags =
    QStringLiteral(R"sql(update `items` set MustDelete=0,MustUpdate=0,MustMove=0,tombStone=1)sql");
const QString kInsertFromDap = QStringLiteral(
    R"sql(insert into `items`(key,filepath, DAPsize, DAPdate,isOnDAP,songname,DAPsizeText,isDirectory) values(?,?,?,?,1,?,?,?) ON CONFLICT(key) DO update set DAPsize=?, DAPDate=?, isOnDAP=1, songname=?, DAPsizeText=?)sql");
const QString kInsertFromiTunes = QStringLiteral(
    R"sql(insert into `items`(key,filepath, OSXsize, OSXOsize, OSXdate,UUID,sourceFile,tombStone,SandBoxBookMark,songname,albumartist,trackName,albumName,artistName,playlistName,scannedSize,scannedTime) values(?,?,?,?,?,?,?,0,?,?,?,?,?,?,?,?,?) ON CONFLICT(key) DO update set OSXsize=?,OSXOsize=?, OSXDate=?, UUID=?,sourceFile=?,tombStone=0,SandBoxBookMark=?,songname=?,albumartist=?,scannedSize=?,scannedTime=? WHERE items.sourceFile IS NULL OR trim(items.sourceFile)='' OR items.sourceFile=excluded.sourceFile)sql");
const QString kInsertFromImages = QStringLiteral(
    R"sql(insert into `items`(key,filepath, OSXsize,OSXOsize ,OSXdate,sourceFile,tombStone,songname,albumartist) values(?,?,?,?,?,?,0,?,?) ON CONFLICT(key)DO UPDATE set OSXsize=?, OSXDate=?, sourceFile=?,tombStone=0,songname=?,albumartist=? )sql");
const QString kInsertFromAdditional = QStringLiteral(
    R"sql(insert into `items`(key,filepath, OSXsize,OSXOsize, OSXdate,sourceFile,tombStone,songname,albumartist,scannedSize,scannedTime) values(?,?,?,?,?,?,0,?,?,?,?) ON CONFLICT(key) DO UPDATE  set OSXsize=?, OSXOsize=?, OSXDate=?,sourceFile=?,tombStone=0,songname=?,albumartist=?,scannedSize=?,scannedTime=? WHERE items.sourceFile IS NULL OR trim(items.sourceFile)='' OR items.sourceFile=excluded.sourceFile)sql");
const QString kSetOnDap = QStringLiteral(R"sql(update `items` set isOnDAP=1, DAPSize=? where key=?)sql");
// A copy that never arrived: only a file that was not on the player before the sync (the scan
// gave it no size text) is gone; a replacement that failed leaves the old file.
const QString kNotDelivered = QStringLiteral(
    R"sql(update `items` set isOnDAP=0, DAPSize=NULL where key=? and DAPsizeText is NULL and isDirectory=0)sql");
const QString kSetOffDap = QStringLiteral(R"sql(delete from `items` where key=?)sql");
// The rows the user is shown as changes.
const QString kChangeCondition =
    QStringLiteral(R"sql((MustUpdate=1 or MustMove=1 or MustDelete=1) and tombStone=0)sql");
const QString kCountChanges = QStringLiteral("select count(*) from `items` where ") + kChangeCondition;
const QString kChangeRow = QStringLiteral("select * from `items` where ") + kChangeCondition +
                           QStringLiteral(" order by `key` LIMIT 1 OFFSET ?");
// kCountChanges, and every row.
const QString kChangesAndRows = QStringLiteral("select count(*) filter (where ") + kChangeCondition +
                                QStringLiteral("), count(*) from `items`");
const QString kDeleteAll = QStringLiteral("DELETE FROM `items`");
// The places of rows kept aside (resolveSharedNames): who holds a place, the library's columns
// of a place copied to a numbered one, and a place given up by the source that held it.
const QString kPlaceHolder = QStringLiteral(R"sql(select sourceFile, filepath from `items` where key=?)sql");
const QString kCopyToNumbered = QStringLiteral(
    R"sql(insert into `items`(key,filepath,OSXsize,OSXOsize,OSXdate,UUID,sourceFile,tombStone,SandBoxBookMark,songname,albumartist,trackName,albumName,artistName,playlistName,scannedSize,scannedTime) select ?,?,OSXsize,OSXOsize,OSXdate,UUID,sourceFile,0,SandBoxBookMark,songname,albumartist,trackName,albumName,artistName,playlistName,scannedSize,scannedTime from `items` where key=? ON CONFLICT(key) DO UPDATE set OSXsize=excluded.OSXsize,OSXOsize=excluded.OSXOsize,OSXdate=excluded.OSXdate,UUID=excluded.UUID,sourceFile=excluded.sourceFile,tombStone=0,SandBoxBookMark=excluded.SandBoxBookMark,songname=excluded.songname,albumartist=excluded.albumartist,scannedSize=excluded.scannedSize,scannedTime=excluded.scannedTime WHERE items.sourceFile IS NULL OR trim(items.sourceFile)='')sql");
const QString kGiveUpPlace = QStringLiteral(
    R"sql(update `items` set sourceFile='',UUID=NULL,SandBoxBookMark=NULL,scannedSize=NULL,scannedTime=NULL,filepath=case when isOnDAP=1 then filepath else ? end where key=?)sql");
// A place given up that no file on the card holds: nothing is left there to delete.
const QString kDropEmptyPlace = QStringLiteral(
    R"sql(delete from `items` where key=? and (isOnDAP is NULL or isOnDAP=0) and (sourceFile is NULL or trim(sourceFile)=''))sql");
const QString kVacuum = QStringLiteral("VACUUM");
// Which track's music each file of the card holds, as the syncs that placed or kept it found:
// the rows of `items` go at the end of every sync, and a place whose track changed since (one
// track left it and another of the same size came) would otherwise pass the size rule with the
// other track's music. Kept apart from `items`, so the emptying at the end of a sync keeps it.
// It lives in a file of its own, attached to the side's connection: the side's file itself is
// made afresh at the start of every sync. Its loss costs only the check it makes possible.
const QString kAttachOwners = QStringLiteral("ATTACH DATABASE ? AS owners");
// The cache size of the main file does not carry over to an attached one: with SQLite's default
// of 2 MB the record of a large card (some 8 MB for 20,000 files) was read back from its file for
// every lookup of the marking's read of it.
// A new record takes the main file's page size: the first sync of a card writes a row for each of
// its files, in no order of their keys, and small pages split again and again under that (a fifth
// of the write). A record made before keeps the size it has.
const QStringList kOwnersSetup = {
    QStringLiteral("PRAGMA owners.page_size=16384"),
    QStringLiteral("PRAGMA owners.synchronous=OFF"),
    QStringLiteral("PRAGMA owners.journal_mode=MEMORY"),
    QStringLiteral("PRAGMA owners.cache_size=-65536"),
    QStringLiteral(R"sql(CREATE TABLE IF NOT EXISTS owners.`placeOwners` (`key` TEXT PRIMARY KEY, `sourceFile` TEXT, `UUID` TEXT, `filepath` TEXT))sql"),
    QStringLiteral(R"sql(CREATE INDEX IF NOT EXISTS owners.idx_owners_uuid ON `placeOwners` (UUID))sql")};
const QString kOwnerPlaced = QStringLiteral(
    R"sql(insert into owners.`placeOwners`(key,sourceFile,UUID,filepath) select key,sourceFile,UUID,filepath from `items` where key=? and trim(sourceFile)<>'' ON CONFLICT(key) DO UPDATE set sourceFile=excluded.sourceFile,UUID=excluded.UUID,filepath=excluded.filepath)sql");
const QString kOwnerGone = QStringLiteral(R"sql(delete from owners.`placeOwners` where key=?)sql");
// The files the marking keeps as they are (on the card, of the size a copy would write, no
// action), each holding its row's track's music by then.
const QString kOwnersKept = QStringLiteral(
    R"sql(insert into owners.`placeOwners`(key,sourceFile,UUID,filepath) select key,sourceFile,UUID,filepath from `items` where isDirectory=0 and isOnDAP=1 and MustUpdate=0 and MustMove=0 and trim(sourceFile)<>'' and DAPsize=OSXsize ON CONFLICT(key) DO UPDATE set sourceFile=excluded.sourceFile,UUID=excluded.UUID,filepath=excluded.filepath where placeOwners.sourceFile IS NOT excluded.sourceFile or placeOwners.UUID IS NOT excluded.UUID or placeOwners.filepath IS NOT excluded.filepath)sql");
const QString kAnyOwner = QStringLiteral(R"sql(select 1 from owners.`placeOwners` limit 1)sql");
const QString kOwnerIsOther =
    QStringLiteral(R"sql(select 1 from owners.`placeOwners` where key=? and sourceFile<>?)sql");
// Where a track (by its persistent ID) was last placed or kept, with the source it had then.
const QString kOwnedBy = QStringLiteral(
    R"sql(select filepath, sourceFile from owners.`placeOwners` where UUID=? and filepath is not NULL)sql");
// The files kOwnersKept would write a record of that it does not hold as they are (none, or
// another), and whether the place's record names another source: one read of the kept rows
// tells both, and a sync that changes nothing then writes nothing.
const QString kOwnersToRecord = QStringLiteral(
    R"sql(select i.key, i.filepath, i.sourceFile, (o.key is not NULL and o.sourceFile<>i.sourceFile) from `items` i left join owners.`placeOwners` o on o.key=i.key where i.isDirectory=0 and i.isOnDAP=1 and i.MustUpdate=0 and i.MustMove=0 and trim(i.sourceFile)<>'' and i.DAPsize=i.OSXsize and (o.key is NULL or o.sourceFile is not i.sourceFile or o.UUID is not i.UUID or o.filepath is not i.filepath))sql");

// The scan's view of a source as the two columns store it: NULL when it is not known.
QVariant stampSize(const SourceStamp& stamp) {
    return stamp.known() ? QVariant(stamp.size) : QVariant();
}
QVariant stampTime(const SourceStamp& stamp) {
    return stamp.known() ? QVariant(stamp.modified) : QVariant();
}

// The preview shows at most the last three parts of a path: artist, album and file.
QString shortPreviewPath(const QString& filepath) {
    const QStringList parts = filepath.split(QLatin1Char('/'));
    if (parts.size() > 3)
        return parts.mid(parts.size() - 3).join(QLatin1Char('/'));
    if (parts.size() == 3)
        return parts.mid(1).join(QLatin1Char('/'));
    return filepath;
}

} // namespace

qint64 ChangePreviewRow::sizeValue() const {
    // Leading white space, an optional sign, then digits up to the first other character.
    qint64 value = 0;
    int i = 0;
    while (i < size.size() && size.at(i).isSpace())
        ++i;
    bool negative = false;
    if (i < size.size() && (size.at(i) == QLatin1Char('-') || size.at(i) == QLatin1Char('+')))
        negative = size.at(i++) == QLatin1Char('-');
    for (; i < size.size() && size.at(i) >= QLatin1Char('0') && size.at(i) <= QLatin1Char('9'); ++i) {
        const int digit = size.at(i).unicode() - '0';
        if (value > (std::numeric_limits<qint64>::max() - digit) / 10)
            return negative ? std::numeric_limits<qint64>::min() : std::numeric_limits<qint64>::max();
        value = value * 10 + digit;
    }
    return negative ? -value : value;
}

const QStringList& SideDatabases::setupPragmas() {
    return kSetupPragmas;
}

SideDatabases::SideDatabases(AppContext& ctx, std::function<void()> saveDef, PathSanitiser sanitiser)
    : ctx_(ctx), saveDef_(std::move(saveDef)), sanitiser_(std::move(sanitiser)) {}

SideDatabases::~SideDatabases() {
    closeDB(1);
    closeDB(2);
}

void SideDatabases::setPathSanitiser(PathSanitiser sanitiser) {
    sanitiser_ = std::move(sanitiser);
}

SideDatabases::Side* SideDatabases::sideFor(int side) {
    return side == 1 || side == 2 ? &sides_[size_t(side - 1)] : nullptr;
}

const SideDatabases::Side* SideDatabases::sideFor(int side) const {
    return side == 1 || side == 2 ? &sides_[size_t(side - 1)] : nullptr;
}

std::optional<QString> SideDatabases::dapCodeComponent(const QString& code) {
    QString component = code;
    component.replace(QLatin1Char('/'), QLatin1Char('_'));
    component.replace(QChar(0), QLatin1Char('_'));
    if (component == QLatin1String(".") || component == QLatin1String(".."))
        return std::nullopt;
    return component;
}

QString SideDatabases::databasePath(int side) const {
    if (!sideFor(side))
        return QString();
    const QString base = side == 1 ? QStringLiteral("quivenleft") : QStringLiteral("quivenright");
    QString name = base + QStringLiteral(".sqlite");
    if (ctx_.settings().get(keys::MultiDAP)) {
        const std::optional<QString> code = dapCodeComponent(ctx_.settings().dapCode());
        if (!code)
            return QString();
        // An empty code gives "quivenleft..sqlite": that is the name earlier files were given.
        name = base + QLatin1Char('.') + *code + QStringLiteral(".sqlite");
    }
    return ctx_.locations().applicationSupport() + QLatin1Char('/') + name;
}

bool SideDatabases::isOpen(int side) const {
    const Side* s = sideFor(side);
    if (!s)
        return false;
    std::lock_guard lock(s->mutex);
    return s->open;
}

std::shared_ptr<platform::SqliteQueue> SideDatabases::takeQueue(int side) const {
    const Side* s = sideFor(side);
    if (!s)
        return nullptr;
    std::lock_guard lock(s->mutex);
    return s->open ? s->queue : nullptr;
}

bool SideDatabases::openDB(int side) {
    Side* s = sideFor(side);
    if (!s)
        return false;
    std::lock_guard life(lifecycle_);
    {
        std::lock_guard lock(s->mutex);
        if (s->open)
            return true;
    }
    const QString path = databasePath(side);
    std::shared_ptr<platform::SqliteQueue> queue;
    if (path.isEmpty()) {
        logTo(LogChannel::General, LogLevel::Error, "The player code %@ cannot be part of a database name",
              ctx_.settings().dapCode());
    } else {
        logTo(LogChannel::General, LogLevel::Info, "Opening database at %{public}@", path);
        // Nothing else may have created the support folder yet; without it every insert of the
        // sync would silently do nothing and the sync would find nothing to do.
        QDir().mkpath(QFileInfo(path).absolutePath());
        queue = platform::SqliteQueue::open(path, kOpenFlags, kSetupPragmas,
                                            QString::fromLatin1(WorkQueues::labelPrefix) +
                                                QStringLiteral("sidedb%1").arg(side));
    }
    std::shared_ptr<platform::SqliteQueue> previous;
    {
        std::lock_guard lock(s->mutex);
        previous = std::move(s->queue);
        s->queue = queue;
        s->open = queue != nullptr;
    }
    previous.reset(); // outside the lock: closing it waits for work still running on it
    if (queue)
        attachOwners(side, *queue);
    else
        s->ownersKept.store(false);
    if (!queue)
        logTo(LogChannel::General, LogLevel::Error,
              side == 1 ? "Could not open left hand db." : "Could not open right hand db.");
    return queue != nullptr;
}

QString SideDatabases::ownersPath(int side) const {
    const QString path = databasePath(side);
    return path.isEmpty() ? path : path + QStringLiteral("-owners");
}

void SideDatabases::attachOwners(int side, platform::SqliteQueue& queue) {
    const QString file = ownersPath(side);
    bool attached = false;
    queue.inDatabase([&](SqliteConnection& db) {
        // A file that cannot be read as one (cut short by a crash: it is written without syncs)
        // is made afresh once; without it the sync goes on as before it was kept.
        for (int attempt = 0; attempt < 2 && !attached; ++attempt) {
            attached = db.executeUpdate(kAttachOwners, {file});
            for (const QString& sql : kOwnersSetup)
                attached = attached && db.executeUpdate(sql);
            if (!attached) {
                logTo(LogChannel::General, LogLevel::Error, "The record of the card's files at %{public}@: %{public}@",
                      file, db.lastErrorMessage());
                db.executeUpdate(QStringLiteral("DETACH DATABASE owners"));
                QFile::remove(file);
            }
        }
    });
    if (Side* s = sideFor(side))
        s->ownersKept.store(attached);
}

void SideDatabases::closeDB(int side) {
    Side* s = sideFor(side);
    if (!s)
        return;
    std::lock_guard life(lifecycle_);
    std::shared_ptr<platform::SqliteQueue> queue;
    {
        std::lock_guard lock(s->mutex);
        if (!s->open)
            return;
        s->open = false; // from here on new work is refused
        queue = s->queue;
    }
    // Work already taken runs to its end first: the queue closes the connection after it.
    queue->close();
}

int SideDatabases::failureCount(int side) const {
    const Side* s = sideFor(side);
    return s ? s->failures.load() : 0;
}

void SideDatabases::noteFailure(int side, const QString& what) {
    if (Side* s = sideFor(side))
        s->failures.fetch_add(1);
    platform::systemLog(QStringLiteral("Database error on side %d: %@"), side, what);
}

bool SideDatabases::inDatabase(int side, const std::function<void(SqliteConnection&)>& work) {
    const std::shared_ptr<platform::SqliteQueue> queue = takeQueue(side);
    if (!queue) {
        logTo(LogChannel::General, LogLevel::Error, "Database work on side %d skipped: the side is not open",
              side);
        if (sideFor(side))
            noteFailure(side, QStringLiteral("work refused, the side is not open"));
        return false;
    }
    if (!queue->inDatabase(work)) {
        noteFailure(side, QStringLiteral("work refused, the database is closed"));
        return false;
    }
    return true;
}

bool SideDatabases::checkedUpdate(int side, SqliteConnection& db, const QString& sql, const SqlArgs& args) {
    if (db.executeUpdate(sql, args))
        return true;
    noteFailure(side, db.lastErrorMessage());
    return false;
}

bool SideDatabases::writeUpserts(int side, SqliteConnection& db, const std::vector<Upsert>& rows) {
    bool all = checkedUpdate(side, db, QStringLiteral("SAVEPOINT scanrows"), {});
    for (const Upsert& u : rows) {
        const bool written = checkedUpdate(side, db, *u.sql, u.args);
        all = written && all;
        // Nothing changed: another source holds the place. The row waits for resolveSharedNames.
        if (written && !u.source.isEmpty() && db.changes() == 0) {
            std::lock_guard lock(sharedNamesMutex_);
            heldBack_[size_t(side - 1)].push_back(u);
        }
    }
    return checkedUpdate(side, db, QStringLiteral("RELEASE scanrows"), {}) && all;
}

void SideDatabases::forgetSharedNames(int side) {
    std::lock_guard lock(sharedNamesMutex_);
    heldBack_[size_t(side - 1)].clear();
    if (heldBack_[0].empty() && heldBack_[1].empty()) {
        numberMarks_.clear();
        filesFoundAt_.clear();
    }
}

QString SideDatabases::numberMarkOf(const QString& source) const {
    std::lock_guard lock(sharedNamesMutex_);
    if (const auto mark = numberMarks_.constFind(source); mark != numberMarks_.constEnd())
        return *mark;
    const auto file = filesFoundAt_.constFind(source);
    return file == filesFoundAt_.constEnd() ? QString() : numberMarks_.value(*file);
}

void SideDatabases::noteSourceFoundAt(const QString& librarySource, const QString& file) {
    std::lock_guard lock(sharedNamesMutex_);
    filesFoundAt_.insert(librarySource, file);
}

QHash<QString, QString> SideDatabases::sourcesFoundElsewhere() const {
    std::lock_guard lock(sharedNamesMutex_);
    return filesFoundAt_;
}

void SideDatabases::resolveSharedNames(int side) {
    if (!sideFor(side))
        return;
    std::vector<Upsert> rows;
    {
        std::lock_guard lock(sharedNamesMutex_);
        rows.swap(heldBack_[size_t(side - 1)]);
    }
    if (rows.empty())
        return;
    // By place, each place's rows in the order they came; the places in the order of their keys.
    std::map<QString, std::vector<const Upsert*>> places;
    for (const Upsert& u : rows)
        places[u.key].push_back(&u);
    const auto sanitise = [this](const QString& text) { return sanitised(text); };
    struct Moved {
        QString place, kept, source, numbered;
    };
    std::vector<Moved> moved;
    inDatabase(side, [&](SqliteConnection& db) {
        checkedUpdate(side, db, QStringLiteral("SAVEPOINT sharednames"), {});
        // A numbered place is free when no row stands there, or only the card's own file.
        auto freeFor = [&](const QString& key, const QString& source) {
            SqliteResult r = db.executeQuery(kPlaceHolder, {key});
            const QString holder = r.next() ? r.text(0).trimmed() : QString();
            return holder.isEmpty() || holder == source;
        };
        for (const auto& [key, waiting] : places) {
            struct Member {
                QString source, target;
                const Upsert* row; // null for the source already in the place
            };
            std::vector<Member> members;
            {
                SqliteResult r = db.executeQuery(kPlaceHolder, {key});
                if (r.next() && !r.text(0).trimmed().isEmpty())
                    members.push_back({r.text(0), r.text(1), nullptr});
            }
            for (const Upsert* u : waiting)
                if (std::none_of(members.begin(), members.end(),
                                 [u](const Member& m) { return m.source == u->source; }))
                    members.push_back({u->source, u->target, u});
            std::stable_sort(members.begin(), members.end(),
                             [](const Member& a, const Member& b) { return a.source < b.source; });
            // Every member but the first goes to a numbered place of its own; the one in the place
            // leaves it before the first takes it.
            for (size_t i = 1; i < members.size(); ++i) {
                const Member& m = members[i];
                int number = 2;
                QString mark = numberMark(number, sanitise);
                while (!freeFor(cardNameKey(withNumberMark(key, mark)), m.source))
                    mark = numberMark(++number, sanitise);
                const QString numberedKey = cardNameKey(withNumberMark(key, mark));
                const QString numberedTarget = withNumberMark(m.target, mark);
                if (m.row) {
                    platform::SqlArgs args = m.row->args;
                    args[0] = numberedKey;
                    args[1] = numberedTarget;
                    checkedUpdate(side, db, *m.row->sql, args);
                } else {
                    checkedUpdate(side, db, kCopyToNumbered, {numberedKey, numberedTarget, key});
                }
                {
                    std::lock_guard lock(sharedNamesMutex_);
                    numberMarks_.insert(m.source, mark);
                }
                moved.push_back({members.front().target, members.front().source, m.source, numberedTarget});
            }
            const Member& first = members.front();
            if (first.row) {
                checkedUpdate(side, db, kGiveUpPlace, {first.target, key});
                checkedUpdate(side, db, *first.row->sql, first.row->args);
            }
        }
        checkedUpdate(side, db, QStringLiteral("RELEASE sharednames"), {});
    });
    for (const Moved& m : moved)
        core::LogToWindow(ctx_.logWindow(),
                          QStringLiteral("Two tracks would be one file on the player, %@: %@ is copied "
                                         "there, and %@ is copied to %@."),
                          m.place, m.kept, m.source, m.numbered);
}

void SideDatabases::separateCardsPaths(const QString& root1, const QString& root2) {
    if (!sideFor(1) || !sideFor(2))
        return;
    // Tracks only: a cover or a file of the additional folder is never named by a playlist, and
    // an album on both cards has a cover of the same name on each.
    const QString tracks = QStringLiteral(
        "select key, filepath, sourceFile from `items` where UUID is not null and UUID<>'' and "
        "trim(sourceFile)<>''");
    // A key holds the card's root: the cards are compared by the paths below their roots.
    const QString top1 = cardNameKey(root1 + QLatin1Char('/'));
    const QString top2 = cardNameKey(root2 + QLatin1Char('/'));
    const auto below = [](const QString& key, const QString& top) {
        return key.startsWith(top) ? key.mid(top.size()) : QString();
    };
    QHash<QString, QString> cardOne; // the path below the root -> the source
    inDatabase(1, [&](SqliteConnection& db) {
        SqliteResult r = db.executeQuery(tracks);
        while (r.next())
            if (const QString path = below(r.text(0), top1); !path.isEmpty())
                cardOne.insert(path, r.text(2));
    });
    if (cardOne.isEmpty())
        return;
    const auto sanitise = [this](const QString& text) { return sanitised(text); };
    struct Moved {
        QString place, kept, source, numbered;
    };
    std::vector<Moved> moved;
    inDatabase(2, [&](SqliteConnection& db) {
        struct Row {
            QString key, target, source;
        };
        std::vector<Row> apart;
        {
            SqliteResult r = db.executeQuery(tracks);
            while (r.next()) {
                const auto one = cardOne.constFind(below(r.text(0), top2));
                if (one == cardOne.constEnd() || *one == r.text(2))
                    continue;
                // A track already numbered on its card keeps that name: its mark is what the lines
                // carry, and one name holds one mark.
                if (!numberMarkOf(r.text(2)).isEmpty())
                    continue;
                apart.push_back({r.text(0), r.text(1), r.text(2)});
            }
        }
        if (apart.empty())
            return;
        checkedUpdate(2, db, QStringLiteral("SAVEPOINT cardspaths"), {});
        auto freeFor = [&](const QString& key, const QString& source) {
            const auto one = cardOne.constFind(below(key, top2));
            if (one != cardOne.constEnd() && *one != source)
                return false;
            SqliteResult r = db.executeQuery(kPlaceHolder, {key});
            const QString holder = r.next() ? r.text(0).trimmed() : QString();
            return holder.isEmpty() || holder == source;
        };
        for (const Row& row : apart) {
            int number = 2;
            QString mark = numberMark(number, sanitise);
            while (!freeFor(cardNameKey(withNumberMark(row.key, mark)), row.source))
                mark = numberMark(++number, sanitise);
            const QString numberedKey = cardNameKey(withNumberMark(row.key, mark));
            const QString numberedTarget = withNumberMark(row.target, mark);
            checkedUpdate(2, db, kCopyToNumbered, {numberedKey, numberedTarget, row.key});
            checkedUpdate(2, db, kGiveUpPlace, {row.target, row.key});
            checkedUpdate(2, db, kDropEmptyPlace, {row.key});
            {
                std::lock_guard lock(sharedNamesMutex_);
                numberMarks_.insert(row.source, mark);
            }
            moved.push_back({row.target, cardOne.value(below(row.key, top2)), row.source, numberedTarget});
        }
        checkedUpdate(2, db, QStringLiteral("RELEASE cardspaths"), {});
    });
    for (const Moved& m : moved)
        core::LogToWindow(ctx_.logWindow(),
                          QStringLiteral("Two tracks would have one line in the playlists, %@: %@ is copied "
                                         "there on the first card, and %@ is copied to %@ on the second."),
                          m.place, m.kept, m.source, m.numbered);
}

void SideDatabases::runStatements(int side, std::initializer_list<QString> statements) {
    inDatabase(side, [&](SqliteConnection& db) {
        for (const QString& sql : statements)
            db.executeUpdate(sql);
    });
}

void SideDatabases::createTable(int side) {
    // On a file that already has the table both statements fail and nothing changes.
    runStatements(side, {kCreateTable, kCreateIndex});
}

void SideDatabases::deleteDB() {
    std::lock_guard life(lifecycle_);
    closeDB(1);
    closeDB(2);
    // The files are rebuilt: what failed in them before is gone with them.
    for (Side& s : sides_)
        s.failures.store(0);
    forgetSharedNames(1);
    forgetSharedNames(2);
    for (int side : {1, 2}) {
        const QString path = databasePath(side);
        if (!path.isEmpty())
            QFile::remove(path); // a missing file is fine; one that stays keeps its table
    }
    openDB(1);
    openDB(2);
    createTable(1);
    createTable(2);
    closeDB(1);
    closeDB(2);
}

bool SideDatabases::zeroDatabase(int side) {
    // Answers whether the flags were really cleared: a sync that went on over stale flags would
    // act on the previous sync's decisions.
    bool cleared = false;
    const bool ran = inDatabase(side, [this, side, &cleared](SqliteConnection& db) {
        logTo(LogChannel::Sync, LogLevel::Info, "Clearing flags in the database");
        cleared = db.executeUpdate(kZeroFlags);
        if (!cleared) {
            logTo(LogChannel::Sync, LogLevel::Error, "Database error");
            noteFailure(side, db.lastErrorMessage());
        }
        logTo(LogChannel::Sync, LogLevel::Info, "Done clearing flags in the database");
    });
    return ran && cleared;
}

void SideDatabases::deferIndex() {
    for (int side : {1, 2})
        if (const auto queue = takeQueue(side))
            queue->inDatabase([](SqliteConnection& db) {
                db.executeUpdate(kDropIndex);
                db.executeUpdate(kDropActionsIndex);
            });
}

void SideDatabases::makeIndex(int side, SqliteConnection& db) {
    bool present = false;
    {
        SqliteResult r = db.executeQuery(kIndexPresent);
        present = r.next();
    }
    // The statement that made it with the table, so that the side's schema reads the same.
    if (!present && !db.executeUpdate(kCreateIndex))
        logTo(LogChannel::General, LogLevel::Error, "The index of side %d was not built: %{public}@", side,
              db.lastErrorMessage());
}

void SideDatabases::restoreIndex() {
    for (int side : {1, 2})
        if (const auto queue = takeQueue(side))
            queue->inDatabase([side](SqliteConnection& db) {
                db.executeUpdate(kDropActionsIndex);
                makeIndex(side, db);
            });
}

void SideDatabases::restoreIndexForChanges(int side) {
    const auto queue = takeQueue(side);
    if (!queue)
        return;
    queue->inDatabase([side](SqliteConnection& db) {
        SqliteResult r = db.executeQuery(kChangesAndRows);
        const bool read = r.next();
        const qint64 changes = read ? r.longLongInt(0) : 0;
        const qint64 rows = read ? r.longLongInt(1) : 0;
        r.close();
        // A row read through the index costs a look-up in the table: once the changes are a
        // good part of the rows, a pass over the table reads them faster.
        if (read && changes * kFewChanges <= rows && !db.executeUpdate(kCreateActionsIndex))
            logTo(LogChannel::General, LogLevel::Error,
                  "The index of the actions of side %d was not built: %{public}@", side,
                  db.lastErrorMessage());
        if (changes > 0)
            makeIndex(side, db);
    });
}

void SideDatabases::emptyDatabases(bool compact) {
    for (int side : {1, 2}) {
        if (compact)
            runStatements(side, {kDeleteAll, kVacuum});
        else
            runStatements(side, {kDeleteAll});
        // After the rows handed over before the emptying were written: none of them stays aside.
        forgetSharedNames(side);
    }
    // Built over no rows, it costs nothing; a side at rest reads as it was made.
    restoreIndex();
}

void SideDatabases::resetDBSilent() {
    {
        std::lock_guard life(lifecycle_);
        closeDB(1);
        closeDB(2);
        // A clean start forgets whose music the cards' files hold: the size rule alone decides
        // until a sync has placed or kept them again.
        for (int side : {1, 2})
            if (const QString owners = ownersPath(side); !owners.isEmpty())
                QFile::remove(owners);
        deleteDB();
    }
    // A library date just after 1970 makes the next sync see the library as changed and scan
    // everything afresh. The save runs outside the lock: it may wait for the main thread.
    ctx_.settings().set(keys::LastiTunesXMLFileDate,
                             QDateTime::fromSecsSinceEpoch(1, QTimeZone::utc()));
    if (saveDef_)
        saveDef_();
    openDB(1);
    openDB(2);
}

void SideDatabases::clearDatabase(bool sender) {
    resetDBSilent();
    if (!sender || !ctx_.ui())
        return;
    Alert alert;
    alert.message = QStringLiteral("Database Cleared");
    alert.informativeText = QStringLiteral(
        "Database has been cleared. Quiven will do a full scan of your DAP the next time it syncs...");
    alert.buttons = {QStringLiteral("Okay")};
    UiPort* ui = ctx_.ui();
    platform::mainSync([&] { ui->runAlert(alert); });
}

QString SideDatabases::sizeText(const QVariant& size) {
    if (!size.isValid() || size.isNull())
        return QStringLiteral("0");
    const int type = size.typeId();
    if (type == QMetaType::Double || type == QMetaType::Float) {
        // Whole bytes cut towards zero; QVariant's own conversion would round 1234567.9 up.
        const double d = size.toDouble();
        if (std::isnan(d))
            return QStringLiteral("0");
        if (d >= 9223372036854775807.0)
            return QString::number(std::numeric_limits<qint64>::max());
        if (d <= -9223372036854775808.0)
            return QString::number(std::numeric_limits<qint64>::min());
        return QString::number(static_cast<qint64>(d));
    }
    return QString::number(size.toLongLong());
}

double SideDatabases::dateValue(const QDateTime& date) {
    return date.isValid() ? double(date.toMSecsSinceEpoch()) / 1000.0 : 0.0;
}

QString SideDatabases::sanitised(const QString& path) const {
    return sanitiser_ ? sanitiser_(path) : path;
}

SideDatabases::StoredPath SideDatabases::storedPath(const QString& path) const {
    StoredPath stored{sanitised(path), QString()};
    stored.key = cardNameKey(stored.target);
    return stored;
}

void SideDatabases::runUpsert(const Upsert& upsert) {
    inDatabase(upsert.side, [&](SqliteConnection& db) { writeUpserts(upsert.side, db, {upsert}); });
}

bool SideDatabases::acceptDapPath(const QString& path) {
    if (path.isNull()) {
        logTo(LogChannel::General, LogLevel::Error, "Aborting insert item from DAP since the path is nil");
        return false;
    }
    if (path.size() < 3) {
        logTo(LogChannel::General, LogLevel::Error,
              "Aborting insert item from DAP since the path is lesss than 3 characters");
        return false;
    }
    return true;
}

SqlArgs SideDatabases::dapArgs(const QString& path, const QVariant& size, double date, int isDirectory) {
    const QString text = sizeText(size);
    return {cardNameKey(path), path, size, date, text, text, isDirectory, size, date, text, text};
}

void SideDatabases::insertItemFromDap(const QString& path, const QVariant& size, const QDateTime& date,
                                      int side, int isDirectory) {
    if (acceptDapPath(path))
        runUpsert(
            Upsert{side, &kInsertFromDap, dapArgs(path, size, dateValue(date), isDirectory), {}, {}, {}});
}

std::optional<SideDatabases::Upsert> SideDatabases::dapUpsert(const DapRow& row, int side) {
    if (!acceptDapPath(row.path))
        return std::nullopt;
    return Upsert{side,
                  &kInsertFromDap,
                  dapArgs(row.path, row.size ? QVariant(*row.size) : QVariant(), row.date, row.isDirectory),
                  {},
                  {},
                  {}};
}

bool SideDatabases::insertItemsFromDap(int side, const std::vector<DapRow>& rows) {
    if (!sideFor(side) || rows.empty())
        return rows.empty();
    std::vector<Upsert> upserts;
    upserts.reserve(rows.size());
    for (const DapRow& row : rows)
        if (auto u = dapUpsert(row, side))
            upserts.push_back(std::move(*u));
    bool all = upserts.size() == rows.size();
    const bool ran =
        inDatabase(side, [&](SqliteConnection& db) { all = writeUpserts(side, db, upserts) && all; });
    return ran && all;
}

std::optional<SideDatabases::SourceRow> SideDatabases::sourceRow(const char* writer, const QString& path,
                                                                 const QString& source, const QString& key,
                                                                 const QVariant& size, const QDateTime& date,
                                                                 const StoredPath* stored) const {
    // A row without a destination or a source could never be copied; a NULL key would not even
    // conflict with itself.
    if (path.isEmpty() || source.isEmpty() || key.isEmpty()) {
        logTo(LogChannel::General, LogLevel::Error,
              "Aborting insert item from %@ since the path, source or key is empty",
              QString::fromLatin1(writer));
        return std::nullopt;
    }
    // The key is most often the destination itself, which then is sanitised once (or was ahead,
    // with its key).
    const QString target = stored ? stored->target : sanitised(path);
    const QString storedKey = key != path ? cardNameKey(sanitised(key))
                              : stored    ? stored->key
                                          : cardNameKey(target);
    return SourceRow{storedKey, target, sizeText(size), dateValue(date)};
}

std::optional<SideDatabases::Upsert> SideDatabases::imagesUpsert(const QString& path, const QVariant& size,
                                                                 const QDateTime& date, const QString& source,
                                                                 int side) const {
    const auto r = sourceRow("images", path, source, path, size, date);
    if (!r)
        return std::nullopt;
    return Upsert{side,
                  &kInsertFromImages,
                  {r->key, r->target, size, size, r->date, source, r->text, r->text, size, r->date, source,
                   r->text, r->text},
                  r->key,
                  r->target,
                  {}};
}

std::optional<SideDatabases::Upsert>
SideDatabases::iTunesUpsert(const QString& path, const QString& source, const QString& key,
                            const QVariant& size, const QVariant& originalSize, const QDateTime& date,
                            const QString& uuid, int side, const QByteArray& sandboxBookmark,
                            const QString& trackName, const QString& artistName, const QString& albumName,
                            const QString& playlistName, const SourceStamp& scanned,
                            const StoredPath* stored) const {
    const auto r = sourceRow("the library", path, source, key, size, date, stored);
    if (!r)
        return std::nullopt;
    const QVariant scannedSize = stampSize(scanned), scannedTime = stampTime(scanned);
    // The names go in the table's column order: track, album, artist, playlist.
    return Upsert{side,
                  &kInsertFromiTunes,
                  {r->key,          r->target,   size,    originalSize, r->date,    uuid,       source,
                   sandboxBookmark, r->text,     r->text, trackName,    albumName,  artistName, playlistName,
                   scannedSize,     scannedTime, size,    originalSize, r->date,    uuid,       source,
                   sandboxBookmark, r->text,     r->text, scannedSize,  scannedTime},
                  r->key,
                  r->target,
                  source};
}

std::optional<SideDatabases::Upsert>
SideDatabases::additionalUpsert(const QString& path, const QString& source, const QVariant& size,
                                const QDateTime& date, int side, const SourceStamp& scanned) const {
    const auto r = sourceRow("the additional folder", path, source, path, size, date);
    if (!r)
        return std::nullopt;
    const QVariant scannedSize = stampSize(scanned), scannedTime = stampTime(scanned);
    return Upsert{side,
                  &kInsertFromAdditional,
                  {r->key, r->target, size, size, r->date, source, r->text, r->text, scannedSize, scannedTime,
                   size, size, r->date, source, r->text, r->text, scannedSize, scannedTime},
                  r->key,
                  r->target,
                  source};
}

void SideDatabases::insertItemFromImages(const QString& path, const QVariant& size, const QDateTime& date,
                                         const QString& source, int side) {
    if (const auto u = imagesUpsert(path, size, date, source, side))
        runUpsert(*u);
}

void SideDatabases::insertItemFromiTunes(const QString& path, const QString& source, const QString& key,
                                         const QVariant& size, const QVariant& originalSize,
                                         const QDateTime& date, const QString& uuid, int side,
                                         const QByteArray& sandboxBookmark, const QString& trackName,
                                         const QString& artistName, const QString& albumName,
                                         const QString& playlistName, qint64 sampledAt,
                                         const SourceStamp& scanned) {
    Q_UNUSED(sampledAt);
    const auto u = iTunesUpsert(path, source, key, size, originalSize, date, uuid, side, sandboxBookmark,
                                trackName, artistName, albumName, playlistName, scanned);
    if (!u)
        return;
    runUpsert(*u);
    logTo(LogChannel::Sync, LogLevel::Info, "Done inserting");
}

void SideDatabases::insertItemFromAdditional(const QString& path, const QString& source, const QVariant& size,
                                             const QDateTime& date, int side, const SourceStamp& scanned) {
    if (const auto u = additionalUpsert(path, source, size, date, side, scanned))
        runUpsert(*u);
}

void SideDatabases::setOnDap(const QString& path, const QVariant& size, int side, SqliteConnection& db) {
    logTo(LogChannel::Sync, LogLevel::Info, "Marking an item as being on the DAP: %{public}@", path);
    const QString key = cardNameKey(path);
    checkedUpdate(side, db, kSetOnDap, {size, key});
    if (ownersKept(side))
        ownerUpdate(db, kOwnerPlaced, {key});
}

void SideDatabases::markNotDelivered(int side, const QStringList& destinations) {
    inDatabase(side, [&](SqliteConnection& db) {
        for (const QString& path : destinations) {
            const QString key = cardNameKey(path);
            checkedUpdate(side, db, kNotDelivered, {key});
            // Whatever stands there now (an older file, or none), whose music it is is unknown.
            if (ownersKept(side))
                ownerUpdate(db, kOwnerGone, {key});
        }
    });
}

void SideDatabases::setOffDap(const QString& path, int side, SqliteConnection& db) {
    logTo(LogChannel::Sync, LogLevel::Info,
          "Removing an item from DB as its deleted from the DAP: %{public}@", path);
    const QString key = cardNameKey(path);
    checkedUpdate(side, db, kSetOffDap, {key});
    if (ownersKept(side))
        ownerUpdate(db, kOwnerGone, {key});
}

// A failed write of the record is no failure of the sync: a place left with an older owner is
// only compared once more, and a place without one falls back to the size rule.
void SideDatabases::ownerUpdate(SqliteConnection& db, const QString& sql, const SqlArgs& args) {
    if (!db.executeUpdate(sql, args))
        logTo(LogChannel::Sync, LogLevel::Error, "The record of the card's files was not written: %{public}@",
              db.lastErrorMessage());
}

bool SideDatabases::ownersKept(int side) const {
    const Side* s = sideFor(side);
    return s && s->ownersKept.load();
}

std::vector<SideDatabases::OtherOwner> SideDatabases::placesWithOtherOwner(int side, SqliteConnection& db,
                                                                            bool* recorded) {
    std::vector<OtherOwner> out;
    if (recorded)
        *recorded = true;
    if (!ownersKept(side))
        return out;
    // An empty record (a card's first sync, or a record lost) names no other track anywhere, and
    // every file the marking keeps is still to be written to it: the read of each kept file
    // against it would find only that.
    {
        SqliteResult any = db.executeQuery(kAnyOwner);
        if (!any.next() && !db.hadError()) {
            if (recorded)
                *recorded = false;
            return out;
        }
    }
    SqliteResult r = db.executeQuery(kOwnersToRecord);
    while (r.next()) {
        if (recorded)
            *recorded = false;
        if (r.longLongInt(3) == 1)
            out.push_back({r.text(0), r.text(1), r.text(2)});
    }
    // A read that failed tells nothing: the record is written as it would have been.
    if (recorded && db.hadError())
        *recorded = false;
    return out;
}

std::vector<SideDatabases::LastPlace> SideDatabases::lastPlacesOf(int side, const QString& persistentId) {
    std::vector<LastPlace> out;
    if (persistentId.isEmpty() || !ownersKept(side))
        return out;
    inDatabase(side, [&](SqliteConnection& db) {
        SqliteResult r = db.executeQuery(kOwnedBy, {persistentId});
        while (r.next())
            out.push_back({r.text(0), r.text(1)});
    });
    return out;
}

bool SideDatabases::holdsOtherMusic(int side, SqliteConnection& db, const QString& key, const QString& source) {
    if (!ownersKept(side))
        return false;
    SqliteResult r = db.executeQuery(kOwnerIsOther, {key, source});
    return r.next();
}

void SideDatabases::recordKeptOwners(int side, SqliteConnection& db) {
    if (ownersKept(side))
        ownerUpdate(db, kOwnersKept, {});
}

qint64 SideDatabases::changesTableCountForSide(int side) {
    openDB(1);
    openDB(2);
    qint64 count = 0;
    if (!sideFor(side))
        return 0;
    inDatabase(side, [&](SqliteConnection& db) {
        platform::SqliteResult result = db.executeQuery(kCountChanges);
        if (result.next())
            count = result.longLongInt(0);
        result.close();
    });
    return count;
}

ChangePreviewRow SideDatabases::changesTableDataForRow(qint64 row, int side) {
    ChangePreviewRow out;
    out.row = row;
    // SQLite reads a negative offset as 0, which would show the first change under a wrong number.
    if (row < 0 || !sideFor(side))
        return out;
    inDatabase(side, [&](SqliteConnection& db) {
        platform::SqliteResult result = db.executeQuery(kChangeRow, {row});
        if (!result.next())
            return;
        const QString one = QStringLiteral("1");
        // Later flags win: a copy outranks a delete, a forced update everything.
        if (result.text(QStringLiteral("MustDelete")) == one)
            out.operation = QStringLiteral("Delete from DAP");
        if (result.text(QStringLiteral("MustUpdate")) == one)
            out.operation = QStringLiteral("Copy to DAP");
        if (result.text(QStringLiteral("MustMove")) == one)
            out.operation = QStringLiteral("Rename/Move");
        if (result.text(QStringLiteral("IgnoreMove")) == one)
            out.operation = QStringLiteral("Force Update");
        if (!result.isNull(QStringLiteral("OSXsize")))
            out.size = result.text(QStringLiteral("OSXsize"));
        else if (!result.isNull(QStringLiteral("DAPsize")))
            out.size = result.text(QStringLiteral("DAPsize"));
        else
            out.size = QStringLiteral("0");
        out.path = shortPreviewPath(result.text(QStringLiteral("filepath")));
        // A move names the card's file it takes as well: the person sees what becomes of it.
        const QString moveSource = result.text(QStringLiteral("moveSource"));
        if (out.operation == QLatin1String("Rename/Move") && !moveSource.isEmpty())
            out.path = shortPreviewPath(moveSource) + QStringLiteral(" -> ") + out.path;
        result.close();
    });
    return out;
}

// ---- batched upserts ----

SideDatabases::UpsertBatch::UpsertBatch(SideDatabases& databases, int rowsPerTransaction)
    : databases_(databases), limit_(qMax(1, rowsPerTransaction)) {}

SideDatabases::UpsertBatch::~UpsertBatch() {
    flush();
}

bool SideDatabases::UpsertBatch::add(std::optional<Upsert> upsert) {
    if (!upsert || (upsert->side != 1 && upsert->side != 2))
        return false;
    if (filter_ && !filter_(upsert->side, upsert->key, upsert->target))
        return false;
    const int side = upsert->side;
    std::vector<Upsert>& rows = rows_[size_t(side - 1)];
    // The whole batch at once: grown row by row it would be copied a dozen times on its way to
    // the limit, each time into memory fresh from the system. A list the queue has written
    // already has that room; its rows are let go here, on the thread that made them, whose next
    // rows then take their memory at once.
    if (rows.capacity() == 0) {
        {
            std::lock_guard lock(inFlight_->mutex);
            if (!inFlight_->written.empty()) {
                rows = std::move(inFlight_->written.back());
                inFlight_->written.pop_back();
            }
        }
        rows.clear();
        rows.reserve(size_t(limit_));
    }
    // Its texts in UTF-8 now, on the scan's thread: the side's one database thread is what a
    // sync's scans wait for, and it would otherwise spend a tenth of its time converting them.
    platform::encodeTexts(upsert->args);
    rows.push_back(std::move(*upsert));
    if (int(rows.size()) >= limit_)
        write(side);
    return true;
}

void SideDatabases::UpsertBatch::write(int side) {
    std::vector<Upsert> rows;
    rows.swap(rows_[size_t(side - 1)]);
    if (rows.empty())
        return;
    SideDatabases* databases = &databases_;
    const std::shared_ptr<platform::SqliteQueue> queue = databases->takeQueue(side);
    if (!queue) {
        logTo(LogChannel::General, LogLevel::Error, "Database work on side %d skipped: the side is not open",
              side);
        databases->noteFailure(side, QStringLiteral("work refused, the side is not open"));
        return;
    }
    // Waits while the side's queue is behind (never on the queue itself, which would wait for
    // its own work).
    const std::shared_ptr<InFlight> inFlight = inFlight_;
    {
        std::unique_lock lock(inFlight->mutex);
        int& pending = inFlight->pending[size_t(side - 1)];
        if (!queue->isCurrent())
            inFlight->done.wait(lock, [&] { return pending < kMostPending; });
        ++pending;
    }
    // Whether the work runs, is refused or is dropped with the queue, the side counts one batch
    // fewer when the work goes, and its list is kept for a later batch.
    struct Rows {
        std::vector<Upsert> rows;
        std::shared_ptr<InFlight> inFlight;
        int side;
        Rows(std::vector<Upsert>&& r, std::shared_ptr<InFlight> f, int s)
            : rows(std::move(r)), inFlight(std::move(f)), side(s) {}
        Rows(const Rows&) = delete;
        Rows& operator=(const Rows&) = delete;
        ~Rows() {
            std::lock_guard lock(inFlight->mutex);
            inFlight->written.push_back(std::move(rows));
            --inFlight->pending[size_t(side - 1)];
            inFlight->done.notify_all();
        }
    };
    auto held = std::make_shared<Rows>(std::move(rows), inFlight, side);
    // Written while the scan goes on. Later work on the side (an emptying, a close) is queued
    // behind it, so it never lands after that; a close waits for it, so the databases object is
    // still there when it runs.
    queue->inDatabaseAsync([held = std::move(held), side, databases](
                               SqliteConnection& db) { databases->writeUpserts(side, db, held->rows); },
                           [side, databases] {
                               databases->noteFailure(side,
                                                      QStringLiteral("work refused, the database is closed"));
                           });
}

bool SideDatabases::UpsertBatch::insertItemFromiTunes(
    const QString& path, const QString& source, const QString& key, const QVariant& size,
    const QVariant& originalSize, const QDateTime& date, const QString& uuid, int side,
    const QByteArray& sandboxBookmark, const QString& trackName, const QString& artistName,
    const QString& albumName, const QString& playlistName, qint64 sampledAt, const SourceStamp& scanned,
    const StoredPath* stored) {
    Q_UNUSED(sampledAt);
    return add(databases_.iTunesUpsert(path, source, key, size, originalSize, date, uuid, side,
                                       sandboxBookmark, trackName, artistName, albumName, playlistName,
                                       scanned, stored));
}

bool SideDatabases::UpsertBatch::insertItemFromImages(const QString& path, const QVariant& size,
                                                      const QDateTime& date, const QString& source,
                                                      int side) {
    return add(databases_.imagesUpsert(path, size, date, source, side));
}

bool SideDatabases::UpsertBatch::insertItemFromAdditional(const QString& path, const QString& source,
                                                          const QVariant& size, const QDateTime& date,
                                                          int side, const SourceStamp& scanned) {
    return add(databases_.additionalUpsert(path, source, size, date, side, scanned));
}

bool SideDatabases::UpsertBatch::insertItemFromDap(const DapRow& row, int side) {
    return add(dapUpsert(row, side));
}

void SideDatabases::UpsertBatch::send() {
    write(1);
    write(2);
}

void SideDatabases::UpsertBatch::flush() {
    for (int side : {1, 2}) {
        write(side);
        // Returns once the side's queue has written everything handed to it.
        if (const auto queue = databases_.takeQueue(side))
            queue->inDatabase([](SqliteConnection&) {});
    }
    // The written rows kept for later batches go; any still being written go when they are.
    std::vector<std::vector<Upsert>> written;
    {
        std::lock_guard lock(inFlight_->mutex);
        written.swap(inFlight_->written);
    }
}

void SideDatabases::UpsertBatch::discard() {
    rows_[0].clear();
    rows_[1].clear();
}

} // namespace core
