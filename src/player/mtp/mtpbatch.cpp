#include "player/mtp/mtpbatch.h"

#include "core/numbertext.h"
#include "platform/childprocess.h"
#include "platform/logging.h"
#include "platform/mainthread.h"
#include "player/mtp/mtpreply.h"
#include "player/mtp/mtpstorages.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringDecoder>
#include <QThread>

#include <cmath>
#include <fcntl.h>
#include <unistd.h>

namespace player::mtp {

using platform::LogChannel;
using platform::LogLevel;
using platform::logTo;
using Clock = std::chrono::steady_clock;

// Other sources of this library, compiled with this one as a single unit, define helpers of the
// same names: this file's own live in a namespace of their own.
namespace mtpbatch {
namespace {

const QString kBatchFolder = QStringLiteral("mtpcommands");
const QString kBatchFile = QStringLiteral("mtpstack.txt");

Clock::duration seconds(double s) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
}

// What the stall checks on the main thread and the run on the "mtp" queue share. The checks may
// still be queued when the run has ended: they then do nothing.
struct StallWatch {
    std::mutex mutex;
    int fd = -1; // the batch file the client reads as its standard input
    bool ended = false;
    bool alerted = false;
    qint64 highest = 0;
    Clock::time_point lastRead = Clock::now();
    std::atomic<bool> endRequested{false};
};

void stallCheck(const std::shared_ptr<StallWatch>& watch, core::UiPort* ui, double limit) {
    {
        std::lock_guard lock(watch->mutex);
        if (watch->ended || watch->alerted)
            return;
        // The client shares our open file, so its read position is the position of our descriptor.
        const off_t offset = ::lseek(watch->fd, 0, SEEK_CUR);
        if (offset > watch->highest) {
            watch->highest = offset;
            watch->lastRead = Clock::now();
        }
        const double idle = std::chrono::duration<double>(Clock::now() - watch->lastRead).count();
        if (!MtpBatch::stalled(idle, limit))
            return;
        watch->alerted = true;
        watch->endRequested = true;
    }
    logTo(LogChannel::Mtp, LogLevel::Error,
          QStringLiteral("The MTP client read no command for %d seconds; ending it."),
          static_cast<int>(limit));
    if (!ui)
        return;
    core::Alert alert;
    alert.message = QStringLiteral("Digital Audio Player stopped Responding");
    alert.informativeText =
        QStringLiteral("Your digital audio player has not responded to Quiven in the last 10 "
                       "minutes.\nPlease disconnect it, reconnect and sync again to "
                       "complete the sync.");
    alert.buttons = {QStringLiteral("OK")};
    ui->runAlert(alert);
}

// music: none once the batch has gone (its music access may have gone with it).
void showBatchView(core::StatusBoard* board, BatchMusic* music) {
    // The client opens the music files itself, by the paths in the put lines.
    const QString root = music ? music->commonMusicRoot() : QString();
    if (!root.isEmpty())
        music->askForLibraryPermissionOverride(root);
    board->setProgressText(QStringLiteral("Processing all changes to your DAP - please wait..."));
    board->setBarShown(core::StatusRow::Card1, false);
    board->setBarShown(core::StatusRow::Card2, false);
    board->setBarText(core::StatusRow::Card1, QString());
    board->setBarText(core::StatusRow::Card2, QString());
    for (core::StatusRow row : {core::StatusRow::Card1, core::StatusRow::Card2, core::StatusRow::Additional})
        board->setDetail(row, QStringLiteral("Quiven is making changes in Batch Mode..."));
    board->setStatusBoxCollapsed(true);
}

void uncollapseStatusBox(core::StatusBoard* board) {
    platform::mainAsync([board] { board->setStatusBoxCollapsed(false); });
}

bool writeLines(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Append))
        return false;
    const bool ok = f.write(bytes) == bytes.size() && f.flush();
    f.close();
    return ok;
}

} // namespace
} // namespace mtpbatch

MtpBatch::MtpBatch(core::AppContext& ctx, MtpShared& shared, MtpRunner& runner, BatchMusic& music,
                   MtpBatchTiming timing)
    : ctx_(ctx), shared_(shared), runner_(runner), music_(music), timing_(timing) {}

QString MtpBatch::batchFilePath() const {
    return ctx_.locations().caches() + QLatin1Char('/') + mtpbatch::kBatchFolder + QLatin1Char('/') +
           mtpbatch::kBatchFile;
}

bool MtpBatch::appendCommand(const QString& storageLine, const QString& folderKey,
                             const QStringList& folderLines, const QString& actionLine, const QString& tag) {
    std::lock_guard lock(fileMutex_);
    const QString path = batchFilePath();
    if (!QDir().mkpath(QFileInfo(path).path())) {
        logTo(LogChannel::Mtp, LogLevel::Error, QStringLiteral("Could not create the folder of %@"), path);
        return false;
    }
    // A file begun afresh has established nothing yet, whatever an earlier file had.
    if (!QFileInfo::exists(path)) {
        lastBatchStorageLine_.clear();
        lastBatchFolderLine_.clear();
        actions_.clear();
    }
    QByteArray bytes;
    if (storageLine != lastBatchStorageLine_) {
        bytes += storageLine.toUtf8() + '\n';
        lastBatchFolderLine_.clear();
        lastBatchStorageLine_ = storageLine;
    }
    if (folderKey != lastBatchFolderLine_) {
        for (const QString& line : folderLines)
            bytes += line.toUtf8() + '\n';
        lastBatchFolderLine_ = folderKey;
    }
    bytes += actionLine.toUtf8() + '\n';
    if (!mtpbatch::writeLines(path, bytes)) {
        // What reached the file is unknown: the next command names its place again.
        lastBatchStorageLine_.clear();
        lastBatchFolderLine_.clear();
        logTo(LogChannel::Mtp, LogLevel::Error, QStringLiteral("Could not append to the MTP batch file %@"),
              path);
        return false;
    }
    actions_.push_back({tag, actionLine.startsWith(QLatin1String("put "))});
    return true;
}

bool MtpBatch::hasCommands() {
    std::lock_guard lock(fileMutex_);
    return !actions_.empty() && QFileInfo::exists(batchFilePath());
}

QStringList MtpBatch::lastUndeliveredCopies() const {
    std::lock_guard lock(resultMutex_);
    return lastUndelivered_;
}

void MtpBatch::discardBatchFile() {
    std::lock_guard lock(fileMutex_);
    QFile::remove(batchFilePath());
    // The converted files its copies name were kept for it alone.
    if (core::Transcoder* transcoder = ctx_.transcoder())
        transcoder->releaseKeptFiles();
    lastBatchStorageLine_.clear();
    lastBatchFolderLine_.clear();
    actions_.clear();
}

bool MtpBatch::appendExit() {
    std::lock_guard lock(fileMutex_);
    const QString path = batchFilePath();
    return QDir().mkpath(QFileInfo(path).path()) && mtpbatch::writeLines(path, QByteArrayLiteral("exit\n"));
}

std::optional<MtpBatchProgress> MtpBatch::progressFromPiece(const QString& piece) {
    const QStringList parts = piece.split(QLatin1Char('\n'));
    if (parts.size() < 2)
        return std::nullopt;
    const QString& line = parts.at(parts.size() - 2);
    if (!line.contains(QLatin1String(":progress")))
        return std::nullopt;
    const QStringList fields = line.split(QLatin1Char(' '));
    if (fields.size() <= 3)
        return std::nullopt;
    MtpBatchProgress p;
    p.total = core::leadingInteger(fields.last());
    p.done = core::leadingInteger(fields.at(fields.size() - 2));
    if (p.total < p.done)
        return std::nullopt;
    // The numbers' texts go wherever they stand, in the path too.
    QString name = line;
    name.remove(fields.last());
    name.remove(fields.at(fields.size() - 2));
    const QStringList path = name.split(QLatin1Char('/'));
    if (path.size() <= 4)
        return std::nullopt;
    p.a = path.at(path.size() - 3);
    p.b = path.at(path.size() - 2);
    p.c = path.last();
    return p;
}

QString MtpBatch::progressText(qint64 filesStarted, qint64 filesToCopy, const MtpBatchProgress& p) {
    if (filesToCopy <= 0)
        return platform::fmt(QStringLiteral("%@:%@:%@"), p.a, p.b, p.c);
    const double percent = static_cast<double>(filesStarted) * 100.0 / static_cast<double>(filesToCopy);
    return platform::fmt(QStringLiteral("~%0.2f%% complete. %@:%@:%@"), percent, p.a, p.b, p.c);
}

bool MtpBatch::stalled(double secondsSinceRead, double limit) {
    return std::trunc(secondsSinceRead) > limit;
}

MtpBatchOutcome MtpBatch::executeCachedMTP() {
    core::Settings& settings = ctx_.settings();
    if (!settings.get(core::keys::Mtpdevice) || !settings.get(core::keys::BatchMTPCommands) ||
        ctx_.syncState().mustStop()) {
        lastActions_ = 0;
        lastUndone_ = 0;
        {
            std::lock_guard lock(resultMutex_);
            lastUndelivered_.clear();
        }
        // Lines recorded for a run that does not happen must not reach a later one.
        discardBatchFile();
        return MtpBatchOutcome::NotRun;
    }
    // A wait cut short by the quit answers Stopped; the run then ends with the client.
    return waitOnQueue(
        ctx_.queues().mtp(), [this] { return run(); }, MtpBatchOutcome::Stopped);
}

QSet<QString> MtpBatch::expectedErrorLines(const QString& batchText, const QString& playlistType) {
    QStringList extensions{QStringLiteral(".m3u"), QStringLiteral(".m3u8")};
    if (!playlistType.isEmpty())
        extensions << QLatin1Char('.') + playlistType;
    QSet<QString> out;
    for (const QString& line : batchText.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // The batch writes each name as one quoted word: rm "NAME", with \ and " escaped.
        if (!line.startsWith(QLatin1String("rm \"")) || !line.endsWith(QLatin1Char('"')) || line.size() < 5)
            continue;
        const QString quoted = line.mid(4, line.size() - 5);
        QString name;
        bool escaped = false;
        for (const QChar c : quoted) {
            if (!escaped && c == QLatin1Char('\\')) {
                escaped = true;
                continue;
            }
            name += !escaped                ? c
                    : c == QLatin1Char('n') ? QChar(QLatin1Char('\n'))
                    : c == QLatin1Char('r') ? QChar(QLatin1Char('\r'))
                                            : c;
            escaped = false;
        }
        for (const QString& extension : extensions)
            if (name.endsWith(extension, Qt::CaseInsensitive)) {
                out.insert(QStringLiteral("could not find ") + name + QStringLiteral(" in path"));
                break;
            }
    }
    return out;
}

qint64 MtpBatch::actionCount(const QString& batchText) {
    qint64 n = 0;
    for (QStringView line : QStringView(batchText).split(QLatin1Char('\n')))
        if (line.startsWith(QLatin1String("put ")) || line.startsWith(QLatin1String("rm ")))
            ++n;
    return n;
}

MtpBatchOutcome MtpBatch::run() {
    // Until the client confirms them, none of the batch's copies and deletes is done.
    const QString path = batchFilePath();
    QString batchText;
    std::vector<Action> actions;
    {
        std::lock_guard lock(fileMutex_);
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            batchText = QString::fromUtf8(file.readAll());
        actions = actions_;
    }
    // What the client reports of each put and rm, in order; none for those it never came to.
    std::vector<bool> results;
    {
        // Until the client says otherwise, no copy of the batch has arrived.
        QStringList copies;
        for (const Action& a : actions)
            if (a.copy && !a.tag.isEmpty())
                copies << a.tag;
        std::lock_guard lock(resultMutex_);
        lastUndelivered_ = copies;
    }
    lastActions_ = actionCount(batchText);
    lastUndone_ = lastActions_.load();
    shared_.mtpBatchBusy = true;
    ctx_.syncState().mtpBatchBusy() = true;
    // The view is shown on the main thread, after the permission question it may ask there. The
    // run's later writes follow it there in the order they were made: a bar or a progress line
    // written at once from here could come before the view and be overwritten by it.
    core::StatusBoard* board = &ctx_.board();
    platform::mainAsync([board, music = &music_, alive = std::weak_ptr<int>(alive_)] {
        mtpbatch::showBatchView(board, alive.expired() ? nullptr : music);
    });

    MtpBatchOutcome outcome = MtpBatchOutcome::NotStarted;
    MtpTaskSlot::Token token = 0;
    int fd = -1;
    auto watch = std::make_shared<mtpbatch::StallWatch>();

    // Everything below leaves through here: the view goes, the slot and the file are given back.
    auto finish = [&] {
        {
            std::lock_guard lock(watch->mutex);
            watch->ended = true;
            if (fd >= 0)
                ::close(fd);
            watch->fd = -1;
        }
        shared_.slot().release(token);
        platform::mainAsync([board] {
            board->setBatchBarShown(false);
            board->setStatusBoxCollapsed(false);
        });
        // A second run in this sync, or the next sync, must never replay these commands.
        discardBatchFile();
        ctx_.syncState().mtpBatchBusy() = false;
        shared_.mtpBatchBusy = false;
        return outcome;
    };

    const QString client = shared_.clientPath();
    if (client.isEmpty()) {
        logTo(
            LogChannel::Sync, LogLevel::Error,
            QStringLiteral("Could not execute MTP command because we couldnt get to the scripts directory."));
        return finish();
    }
    // A listing of a storage may still be reading; its client has the player until it ends.
    const auto slotDeadline = Clock::now() + mtpbatch::seconds(timing_.slotWait);
    while (!(token = shared_.slot().claim())) {
        if (Clock::now() >= slotDeadline) {
            logTo(LogChannel::Sync, LogLevel::Error,
                  QStringLiteral("Attempt to run mtp task failed - task is already running"));
            return finish();
        }
        QThread::msleep(50);
    }
    if (!appendExit()) {
        logTo(LogChannel::Sync, LogLevel::Error, QStringLiteral("Could not write the MTP batch file %@"),
              path);
        return finish();
    }
    fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        logTo(LogChannel::Sync, LogLevel::Error, QStringLiteral("Could not open the MTP batch file %@"),
              path);
        return finish();
    }
    watch->fd = fd;

    QProcess process;
    platform::prepareChildProcess(process, client, {QStringLiteral("-i")});
    // The client reads the file through our own open file, so that its read position tells how
    // far it has come.
    process.setChildProcessModifier([fd] {
        ::dup2(fd, STDIN_FILENO);
        platform::closeInheritedDescriptors();
    });
    shared_.restartProgressClock();
    process.start();
    if (!process.waitForStarted()) {
        logTo(LogChannel::Sync, LogLevel::Error, QStringLiteral("Could not start the MTP client %@: %@"),
              client, process.errorString());
        return finish();
    }
    shared_.slot().setProcess(token, process.processId());
    platform::mainAsync([board] {
        board->setBatchBarShown(true);
        board->setBatchBar(0.0, 100.0);
    });

    QStringDecoder outDecoder(QStringDecoder::Utf8);
    QStringDecoder errDecoder(QStringDecoder::Utf8);
    QString errTail;
    // The deletes of playlists the player never had fail as a matter of course, and the client
    // then ends with a failure status: only another error line makes the batch a failed one.
    // Which lines those are is decided by this batch's own commands, never by what a line merely
    // contains (a track's name may hold any word).
    const QSet<QString> expectedLines =
        expectedErrorLines(batchText, ctx_.settings().get(core::keys::PlaylistType));
    qint64 expectedErrors = 0;
    bool unexpectedError = false;
    auto filterErrors = [&](const QString& text) {
        for (const QString& line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            const bool expected = expectedLines.contains(line.trimmed());
            expectedErrors += expected ? 1 : 0;
            unexpectedError = unexpectedError || !expected;
        }
        runner_.filterErrorLines(text);
    };
    QString lastFileName;
    qint64 filesStarted = 0;
    qint64 confirmed = 0;
    QString outTail;
    auto readOutput = [&] {
        const QByteArray out = process.readAllStandardOutput();
        if (!out.isEmpty()) {
            // Whole lines only: each ":done" confirms a copy or delete, and the last progress line
            // shows how far the transfer under way has come.
            outTail += outDecoder.decode(out);
            const qsizetype end = outTail.lastIndexOf(QLatin1Char('\n'));
            QString lastProgress;
            for (QStringView line :
                 QStringView(outTail).left(std::max<qsizetype>(end, 0)).split(QLatin1Char('\n'))) {
                if (line == QLatin1String(":done")) {
                    ++confirmed;
                    results.push_back(true);
                } else if (line == QLatin1String(":failed")) {
                    results.push_back(false);
                } else if (line.startsWith(QLatin1String(":progress")))
                    lastProgress = line.toString();
            }
            outTail.remove(0, end + 1);
            if (const auto p = progressFromPiece(lastProgress + QLatin1Char('\n'))) {
                if (p->c != lastFileName) {
                    lastFileName = p->c;
                    ++filesStarted;
                }
                const QString text =
                    progressText(filesStarted, ctx_.syncState().changeTotals().filesToCopy.load(), *p);
                platform::mainAsync([board, text, done = p->done, total = p->total] {
                    board->setBatchBar(double(done), double(total));
                    board->setProgressText(text);
                });
            }
        }
        // The error pipe is emptied every cycle, or a client with much to say would block on it.
        errTail += errDecoder.decode(process.readAllStandardError());
        const qsizetype end = errTail.lastIndexOf(QLatin1Char('\n'));
        if (end >= 0) {
            filterErrors(errTail.left(end));
            errTail.remove(0, end + 1);
        }
    };

    const double limit = timing_.stallLimit;
    core::UiPort* ui = ctx_.ui();
    Clock::time_point nextCheck = Clock::now();
    bool ended = false;
    while (!ended) {
        if (Clock::now() >= nextCheck) {
            nextCheck += mtpbatch::seconds(timing_.stallCheckInterval);
            platform::mainAsync([watch, ui, limit] { mtpbatch::stallCheck(watch, ui, limit); });
        }
        if (ctx_.syncState().mustStop()) {
            mtpbatch::uncollapseStatusBox(board);
            endClient(process, shared_.timing().terminateGrace);
            outcome = MtpBatchOutcome::Stopped;
            break;
        }
        if (watch->endRequested) {
            endClient(process, shared_.timing().terminateGrace);
            outcome = MtpBatchOutcome::Stalled;
            break;
        }
        process.waitForReadyRead(static_cast<int>(timing_.cycle * 1000));
        // Once reaped, its PID may go to another process: the slot must not signal it.
        ended = process.state() == QProcess::NotRunning;
        if (ended)
            shared_.slot().clearProcess(token);
        readOutput();
    }
    shared_.slot().clearProcess(token);
    if (ended)
        readOutput();
    process.readAllStandardOutput();
    errTail += errDecoder.decode(process.readAllStandardError());
    if (!errTail.isEmpty())
        filterErrors(errTail);
    if (ended) {
        const bool normal = process.exitStatus() == QProcess::NormalExit;
        outcome = normal && (process.exitCode() == 0 ||
                             (process.exitCode() == 1 && expectedErrors > 0 && !unexpectedError))
                      ? MtpBatchOutcome::Completed
                      : MtpBatchOutcome::Failed;
    }
    // A playlist's delete that failed as expected was not needed; everything else unconfirmed
    // did not happen.
    lastUndone_ = std::max<qint64>(0, lastActions_.load() - confirmed - expectedErrors);
    {
        // Paired with the batch's own record of its actions only when the two agree in number:
        // a file that holds lines of another writer tells nothing of which copy failed, and then
        // none counts as delivered.
        const bool paired = qint64(actions.size()) == lastActions_.load();
        QStringList undelivered;
        for (size_t i = 0; i < actions.size(); ++i)
            if (actions[i].copy && !actions[i].tag.isEmpty() &&
                (!paired || i >= results.size() || !results[i]))
                undelivered << actions[i].tag;
        std::lock_guard lock(resultMutex_);
        lastUndelivered_ = undelivered;
    }
    logTo(LogChannel::Sync, LogLevel::Info, QStringLiteral("The MTP batch ended; %lld files started."),
          filesStarted);
    return finish();
}

} // namespace player::mtp
