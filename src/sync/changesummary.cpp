/*
 * Each public method here runs one of the fixed queries through query() on the `items` table of a
 * side's database, then turns the resulting count and bytes into a summary line or returns the
 * bare count. The copy, delete and move methods that build a line also add to the change totals
 * held by the sync state. Those totals only grow here, so calling one of these methods twice for
 * the same card counts its files twice.
 */
#include "sync/changesummary.h"

#include "core/appcontext.h"
#include "core/helpers.h"
#include "core/sidedatabases.h"
#include "platform/format.h"
#include "platform/sqlitedb.h"

namespace syncengine {

namespace {

const QString kCopies =
    QStringLiteral("select count(*),sum(OSXOSize) from `items` where MustUpdate = 1 and filePath like ?");
// A row marked for both deletion and update is left out, because kCopies already counts it and it
// would otherwise enter both totals.
const QString kDeletes =
    QStringLiteral("select count(*),sum(OSXOSize),sum(DAPSize) from `items` where MustDelete "
                   "= 1 and MustUpdate <> 1 and filePath like ?");
const QString kMoves = QStringLiteral(
    "select count(*),sum(OSXOSize),sum(DAPSize) from `items` where MustMove = 1 and filePath like ?");
const QString kAlreadyOn = QStringLiteral(
    "select count(*),sum(OSXOSize),sum(DAPSize) from `items` where IsOnDap = 1 and filePath like ?");
// Rows also marked MustUpdate are included, unlike in kDeletes: with 3 rows marked only for
// deletion and 2 marked for both, this counts 5 and kDeletes 3.
const QString kAllDeletes = QStringLiteral(
    "select count(*),sum(OSXOSize),sum(DAPSize) from `items` where MustDelete = 1 and filePath like ?");

QString line(const char* format, qint64 count, qint64 bytes, int onSide) {
    if (count == 0)
        return QString();
    return platform::fmt(QString::fromLatin1(format), count, core::sizeAsString(static_cast<quint64>(bytes)),
                         onSide);
}

} // namespace

ChangeSummary::ChangeSummary(core::AppContext& ctx, core::SideDatabases& databases)
    : ctx_(ctx), databases_(databases) {}

ChangeSummary::Counts ChangeSummary::query(const QString& sql, const QString& root, int withSide) {
    Counts out;
    if (withSide != 1 && withSide != 2)
        return out;
    // A contains-match on the card's root, bound as a parameter.
    const QString pattern = QLatin1Char('%') + root + QLatin1Char('%');
    // The lambda fills `out` by reference, and a query without a row leaves both numbers at 0.
    databases_.inDatabase(withSide, [&](platform::SqliteConnection& db) {
        platform::SqliteResult r = db.executeQuery(sql, {pattern});
        if (!r.next())
            return;
        // NULL sums read as 0; sums of the real size columns are cut to whole bytes.
        out.count = r.longLongInt(0);
        out.bytes = r.longLongInt(1);
        // The fallback looks at the whole sum, not at single rows: sums of 0 and 500 give 500,
        // while 300 and 200 give 300. kCopies selects one sum only, so its 0 stands.
        if (out.bytes == 0 && r.columnCount() > 2)
            out.bytes = r.longLongInt(2);
    });
    return out;
}

QString ChangeSummary::howManyChangesToDrive(const QString& root, int onSide, int withSide) {
    const Counts c = query(kCopies, root, withSide);
    core::ChangeTotals& totals = ctx_.syncState().changeTotals();
    totals.bytesToCopy += c.bytes;
    totals.filesToCopy += c.count;
    return line("\n%lld files (%@) will be written to card %d", c.count, c.bytes, onSide);
}

QString ChangeSummary::howManyDeletesFromDrive(const QString& root, int onSide, int withSide) {
    // Files only on the card have no library size: their bytes are their size on the card.
    const Counts c = query(kDeletes, root, withSide);
    core::ChangeTotals& totals = ctx_.syncState().changeTotals();
    totals.bytesToDelete += c.bytes;
    totals.filesToDelete += c.count;
    return line("\n%lld files  (%@) will be deleted from card %d", c.count, c.bytes, onSide);
}

QString ChangeSummary::howManyMovesOnDrive(const QString& root, int onSide, int withSide) {
    const Counts c = query(kMoves, root, withSide);
    core::ChangeTotals& totals = ctx_.syncState().changeTotals();
    totals.bytesToMove += c.bytes;
    totals.filesToMove += c.count;
    return line("\n%lld files  (%@) will be moved or renamed on card %d", c.count, c.bytes, onSide);
}

// Leaves the change totals alone, since a file already on the card is no change to be made.
QString ChangeSummary::howManyAlreadyOnDrive(const QString& root, int onSide, int withSide) {
    const Counts c = query(kAlreadyOn, root, withSide);
    return line("\n%lld files (%@) are already on card %d", c.count, c.bytes, onSide);
}

// The bare count for callers that need no text; as the totals are not touched, it can be asked
// repeatedly.
qint64 ChangeSummary::howManyChangesToDriveInt(const QString& root, int onSide, int withSide) {
    Q_UNUSED(onSide);
    return query(kCopies, root, withSide).count;
}

qint64 ChangeSummary::howManyDeletesFromDriveInt(const QString& root, int onSide, int withSide) {
    Q_UNUSED(onSide);
    return query(kAllDeletes, root, withSide).count;
}

} // namespace syncengine
