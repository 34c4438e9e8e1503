/*
 * Builds the setting in which a card's change loops run under test and records what they do. The
 * harness writes the settings and a mount table, opens both side databases, then builds the
 * drives, the file copy and the changes in that order, since each later one is handed the earlier
 * ones. A test adds rows and runs a loop on a worker thread; the loop reaches the card through the
 * fault layer and hands its errors, MTP calls and conversions to the recorders here. Those
 * recorders lock or use atomics where the worker writes and the test reads. Work posted to the
 * main thread waits until drain().
 */
#include "harness.h"

#include "core/log.h"
#include "platform/bookmarkdata.h"
#include "support/itemrows.h"

#include <QCoreApplication>
#include <QDirIterator>

#include <cerrno>
#include <cstring>

namespace executetest {

// --- reports ------------------------------------------------------------------------------------

void TestReports::count(int code, const QString& line, bool fileError) {
    // n becomes the count of errors that are not file errors, and only that count can reach the
    // limit.
    int n = 0;
    {
        // The lock covers the lists and both counters, so that n fits the line just added. It is
        // released before the logging and the stop request.
        QMutexLocker lock(&mutex_);
        lines_ << line;
        codes_ << code;
        n = ++ctx_.syncState().syncErrorCount();
        if (fileError)
            ++ctx_.syncState().fileErrorCount();
        // A file error raises both counters, so the difference stays as it was. With 12 errors of
        // which 3 are file errors n is 9; the next plain error gives 13 - 3 = 10 and halts.
        n -= ctx_.syncState().fileErrorCount().load();
    }
    core::LogToWindow(ctx_.logWindow(), QStringLiteral("%@"), line);
    // Without this return, a file error right after the tenth plain one would find n still at 10
    // and halt a second time.
    if (fileError)
        return;
    // The test is for equality, so an eleventh plain error does not halt again, while the four
    // device codes halt each time they come.
    if (n == 10 || code == EIO || code == ENXIO || code == ENODEV || code == ENOTCONN) {
        ++halts_;
        ctx_.syncState().setMustStop(true);
    }
}

void TestReports::reportError(int code, const QString& operation) {
    count(code, platform::fmt(QStringLiteral("#ERROR:  %@  %@"), operation,
                              QString::fromLocal8Bit(std::strerror(code))));
}

// Code 0 is recorded for errors that have only a text, which keeps codes() and lines() the same
// length, entry for entry.
void TestReports::reportErrorString(const QString& error, const QString& operation) {
    count(0, platform::fmt(QStringLiteral("#ERROR:  %@  %@"), operation, error));
}

void TestReports::reportFileError(const QString& error, const QString& operation) {
    count(0, platform::fmt(QStringLiteral("#ERROR:  %@  %@"), operation, error), true);
}

void TestReports::cardFull(int side) {
    QMutexLocker lock(&mutex_);
    full_ << side;
}

// Only the full cards are forgotten; lines, codes and halts go on counting over all syncs of a
// test.
void TestReports::newSync() {
    QMutexLocker lock(&mutex_);
    full_.clear();
}

QList<int> TestReports::fullCards() const {
    QMutexLocker lock(&mutex_);
    return full_;
}

QStringList TestReports::lines() const {
    QMutexLocker lock(&mutex_);
    return lines_;
}

QList<int> TestReports::codes() const {
    QMutexLocker lock(&mutex_);
    return codes_;
}

// --- transfers ----------------------------------------------------------------------------------

syncengine::TransferOutcome RecordingTransfers::copyFileUsingMTPFrom(const QString& source,
                                                                     const QString& destination, int side) {
    QMutexLocker lock(&mutex_);
    calls_ << QStringLiteral("copy %1 -> %2 (%3)").arg(source, destination).arg(side);
    return outcomes.value(destination, syncengine::TransferOutcome::Done);
}

syncengine::TransferOutcome RecordingTransfers::deleteFileUsingMTPFrom(const QString& path, int side) {
    QMutexLocker lock(&mutex_);
    calls_ << QStringLiteral("delete %1 (%2)").arg(path).arg(side);
    // Deletes share the outcomes map with the copies: here the key is the deleted path, there the
    // destination.
    return outcomes.value(path, syncengine::TransferOutcome::Done);
}

QStringList RecordingTransfers::calls() const {
    QMutexLocker lock(&mutex_);
    return calls_;
}

// --- transcoder ---------------------------------------------------------------------------------

core::ConvertedFile TestTranscoder::convertedFiles(const QString& source, const QString& destination,
                                                   int side, core::ConvertedOutput) {
    ++calls;
    core::ConvertedFile c;
    const QString name = QFileInfo(source).fileName();
    // Failure is looked up first, so a name in both lists fails.
    if (fail.contains(name)) {
        c.status = core::ConvertedFile::Status::Failed;
        c.error = QStringLiteral("ffmpeg could not convert the file");
        return c;
    }
    if (convert.contains(name)) {
        QDir().mkpath(work_);
        c.status = core::ConvertedFile::Status::Converted;
        c.file = work_ + QStringLiteral("/side%1.mp3").arg(side);
        // The work file is named by side alone, so a second conversion for a side replaces the
        // first. Removing it makes a new file instead of truncating one that may still be open.
        QFile::remove(c.file);
        // The suffix makes the result 7 bytes longer than the source, so a test can tell a
        // converted file from a plain copy by size or by content.
        Harness::writeFile(c.file, Harness::read(source) + "-as-mp3");
        // Only what follows the last dot changes: "/card/A/x.flac" becomes "/card/A/x.mp3".
        c.destination = destination.left(destination.lastIndexOf(QLatin1Char('.'))) + QStringLiteral(".mp3");
        return c;
    }
    c.file = source;
    c.destination = destination;
    return c;
}

// --- drives -------------------------------------------------------------------------------------

TestDrives::TestDrives(core::AppContext& ctx, const QString& base, const QString& mountInfo)
    : mounts(mountInfo), names(ctx.settings(), base), files(names, mounts),
      checks(ctx, names, mounts, files, nullptr, links) {}

bool TestDrives::isVolumeMounted(const QString& root) {
    // The argument of value_or is evaluated first, so the real check runs even when an override
    // decides the answer.
    return mounted.value_or(checks.isVolumeMounted(root));
}

bool TestDrives::isChosenCard(int side) {
    return chosen.value_or(checks.isChosenCard(side));
}

QString TestDrives::dapMountedDrive(int side) {
    return names.dapMountedDrive(side);
}

// Each call gives a new layer that the caller owns, but all of them share one Faults, so byte
// counts, item numbers and the log carry on from one loop to the next.
std::unique_ptr<syncengine::CardFiles> TestDrives::filesOn(int side, const QString& root) {
    return std::make_unique<FaultyFiles>(
        std::make_unique<syncengine::GuardedCardFiles>(files.guardRoot(side, root)), faults);
}

// --- harness ------------------------------------------------------------------------------------

Harness::Harness(bool realMounts, const QString& base)
    : db(*tc.ctx, [] {}), reports(*tc.ctx), transcoder(tc.home.path() + QStringLiteral("/work")) {
    // The base must end in "/" because CARD is appended directly: "run/x/" gives
    // <home>/run/x/CARD.
    media = tc.home.path() + (base.isEmpty() ? QStringLiteral("/media/") : QLatin1Char('/') + base);
    card = media + QStringLiteral("CARD");
    musicFolder = tc.home.path() + QStringLiteral("/Music");
    QDir().mkpath(card);
    QDir().mkpath(musicFolder);
    set(core::keys::PathPartOfDriveName, media);
    set(core::keys::Card1DriveName, QStringLiteral("CARD"));
    set(core::keys::Card2DriveName, QStringLiteral("CARD"));
    if (realMounts) {
        mountInfo = QStringLiteral("/proc/self/mountinfo");
    } else {
        // The card is a folder of the home; this table is all the drive code sees of the mounts.
        mountInfo = tc.home.path() + QStringLiteral("/mountinfo");
        // Two lines in the format of /proc/self/mountinfo: the root as mount 1, and the card as
        // mount 90 with parent 1 and a device number of its own, so the folder reads as a separate
        // file system.
        writeFile(mountInfo, QStringLiteral("1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
                                            "90 1 0:77 / %1 rw,relatime - tmpfs quiven-card rw\n")
                                 .arg(card)
                                 .toUtf8());
    }
    db.deleteDB();
    EXPECT_TRUE(db.openDB(1));
    EXPECT_TRUE(db.openDB(2));
    drives = std::make_unique<TestDrives>(ctx(), media, mountInfo);

    fileCopy = std::make_unique<syncengine::CardFileCopy>(ctx(), *drives, reports, &transcoder, *this);
    changes = std::make_unique<syncengine::CardChanges>(ctx(), db, *drives, reports, *fileCopy, &transfers,
                                                        *this, *this);
}

// A bookmark that does not resolve gives a null string.
QString Harness::resolveBookmark(const QByteArray& bookmark, QString* error) {
    return platform::resolveBookmarkData(bookmark, error).value_or(QString());
}

void Harness::updateDapIcon() {
    ++dapIcons;
    tc.board.note(QStringLiteral("updateDapIcon"));
}

void Harness::useTranscoder(core::Transcoder* other) {
    // The changes go first because they were built on the file copy that the next line destroys.
    // The new transcoder is passed as a plain pointer and must outlive its use by the copies.
    changes.reset();
    fileCopy = std::make_unique<syncengine::CardFileCopy>(ctx(), *drives, reports, other, *this);
    changes = std::make_unique<syncengine::CardChanges>(ctx(), db, *drives, reports, *fileCopy, &transfers,
                                                        *this, *this);
}

Harness::~Harness() {
    // The loops' owners go in the reverse order of their making. Only then is the queue drained,
    // while the harness's members still exist, and the databases are closed last.
    changes.reset();
    fileCopy.reset();
    drain();
    db.closeDB(1);
    db.closeDB(2);
}

QString Harness::music(const QString& relative, qint64 size, char fill) {
    const QString path = musicFolder + QLatin1Char('/') + relative;
    QDir().mkpath(QFileInfo(path).path());
    // An old entry is removed, not overwritten, so a symbolic link at this path is replaced and
    // its target left alone.
    QFile::remove(path);
    writeFile(path, QByteArray(size, fill));
    return path;
}

void Harness::writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path;
    f.write(bytes);
}

QByteArray Harness::read(const QString& path) {
    QFile f(path);
    // A file that cannot be opened reads as empty; exists() tells the two apart.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QStringList Harness::tree(const QString& folder) {
    QStringList out;
    // Hidden and System make the listing complete: dot files left behind and broken symbolic links
    // show up too.
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // The folder must come without a trailing slash: for "/t/CARD" (7 characters) mid(8) turns
        // "/t/CARD/a/b.mp3" into "a/b.mp3".
        const QString relative = path.mid(folder.size() + 1);
        // A link to a folder is listed without the slash, and the iterator does not descend into
        // it.
        out << (it.fileInfo().isDir() && !it.fileInfo().isSymLink() ? relative + QLatin1Char('/') : relative);
    }
    out.sort();
    return out;
}

void Harness::addRows(int side, const QList<Row>& rows) {
    ASSERT_TRUE(db.inDatabase(side, [&](platform::SqliteConnection& c) {
        for (const Row& r : rows) {
            const bool ok = c.executeUpdate(
                QStringLiteral("insert into items(key, filepath, sourceFile, OSXsize, OSXOsize, MustUpdate, "
                               "MustMove, MustDelete, isDirectory, SandBoxBookMark, moveSource, scannedSize, "
                               "scannedTime) values(?,?,?,?,?,?,?,?,?,?,?,?,?)"),
                {r.key.isEmpty() ? r.path.toLower() : r.key, r.path, r.source, double(r.size), double(r.size),
                 r.mustUpdate, r.mustMove, r.mustDelete, r.isDirectory,
                 r.bookmark.isEmpty() ? QByteArray() : r.bookmark,
                 // A move takes the card's file named as its source.
                 r.mustMove ? QVariant(r.moveSource.isEmpty() ? r.source : r.moveSource) : QVariant(),
                 r.scanned.known() ? QVariant(r.scanned.size) : QVariant(),
                 r.scanned.known() ? QVariant(r.scanned.modified) : QVariant()});
            EXPECT_TRUE(ok) << c.lastErrorMessage();
        }
    }));
}

// The lookup lower-cases the path as addRows does for its default key. The map is empty when there
// is no such row, so a test can check that a row is gone.
QVariantMap Harness::row(int side, const QString& path) {
    QVariantMap out;
    db.inDatabase(side, [&](platform::SqliteConnection& c) {
        platform::SqliteResult r =
            c.executeQuery(QStringLiteral("select * from items where key=?"), {path.toLower()});
        if (!r.next())
            return;
        for (int i = 0; i < r.columnCount(); ++i)
            out.insert(r.columnName(i), r.value(i));
    });
    return out;
}

qint64 Harness::rowCount(int side) {
    return testsupport::itemRowCount(db, side);
}

void Harness::onWorker(const std::function<void()>& work) {
    std::thread t(work);
    // The main thread is blocked here and runs no events, so work that waited for the main thread
    // would never end.
    t.join();
}

void Harness::drain() {
    // Work that runs may post more, hence several rounds; the fixed number keeps work that reposts
    // itself from looping forever.
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

QStringList Harness::uiCalls() const {
    using core::StatusField;
    QStringList out;
    for (const testsupport::BoardRecord::Write& w : tc.board.writes()) {
        // The values come from the snapshot taken with each write, so an earlier write shows what
        // it set then and not the board's latest state.
        const core::StatusSnapshot& s = w.after;
        const int f = static_cast<int>(w.field);
        QString v;
        if (w.field == StatusField::Count) {
            out << w.setter; // a note: a hook that ran
            continue;
        }
        // The row fields come first in the enum, three to a row in the order bar, bar text,
        // detail. So f = 8 is row 8 / 3 = 2 (card1) and part 8 % 3 = 2 (detail); reordering the
        // enum would break this.
        if (f <= static_cast<int>(StatusField::Card2Detail)) {
            // A row's bar, bar text or detail: "<row>.<setter>=<value>".
            const core::StatusRowView& row = s.rows[f / 3];
            // A setter for one property prints that property alone; another bar setter prints the
            // whole bar.
            if (f % 3 == 0)
                v = w.setter == QLatin1String("barValue") ? QString::number(row.bar.value)
                    : w.setter == QLatin1String("barRange")
                        ? QStringLiteral("%1-%2").arg(row.bar.minimum).arg(row.bar.maximum)
                    : w.setter == QLatin1String("barShown") ? QString::number(row.bar.shown)
                                                            : QStringLiteral("%1-%2@%3 shown %4")
                                                                  .arg(row.bar.minimum)
                                                                  .arg(row.bar.maximum)
                                                                  .arg(row.bar.value)
                                                                  .arg(row.bar.shown);
            else
                v = QLatin1Char('"') + (f % 3 == 1 ? row.barText : row.detail) + QLatin1Char('"');
            static const char* const rows[] = {"library", "additional", "card1", "card2"};
            out << QLatin1String(rows[f / 3]) + QLatin1Char('.') + w.setter + QLatin1Char('=') + v;
            continue;
        }
        if (w.field == StatusField::Card1 || w.field == StatusField::Card2)
            v = s.card(w.field == StatusField::Card2 ? 2 : 1).image.toString();
        else if (w.field == StatusField::WindowTitle)
            v = s.windowTitle;
        else if (w.field == StatusField::Progress)
            v = QString::number(s.progress);
        out << w.setter + QLatin1Char('=') + v;
    }
    return out;
}

} // namespace executetest
