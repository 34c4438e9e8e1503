#include "sync/cardfilecopy.h"

#include "core/log.h"
#include "platform/logging.h"
#include "platform/mainthread.h"

#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <sys/stat.h>

namespace syncengine {

using platform::LogChannel;
using platform::LogLevel;
using platform::logTo;

namespace {

QString errorText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

QString folderOf(const QString& path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

// A name no track has: hidden, and unique in its folder.
QString temporaryIn(const QString& folder) {
    return folder + QStringLiteral("/.quiven-") +
           QString::number(QRandomGenerator::global()->generate64(), 16) + QStringLiteral(".part");
}

// The system refused to read the source: the one failure a grant of its folder could mend. A
// refusal on the card is an ordinary failure.
bool isRefusedRead(const auto& pass, int error) {
    return pass.atSource && (error == EACCES || error == EPERM);
}

// A second pass whose file again came out at another size than its source.
constexpr int kSizeDiffers = -1;
// A track's source is not the file the scan found (another size or time), or it changed while it
// was read; a track's source of no bytes; a stop ended the pass. (kNotARegularFile is -2.)
constexpr int kSourceChanged = -3;
constexpr int kSourceEmpty = -4;
constexpr int kStopped = -5;

// Why a track's source as it is now may not be copied: 0, or one of the codes above.
int refusalOf(const core::SourceStamp& now, const auto& demand) {
    if (demand.scanned.known() && now != demand.scanned)
        return kSourceChanged;
    if (demand.track && now.size == 0)
        return kSourceEmpty;
    return 0;
}

} // namespace

CardFileCopy::CardFileCopy(core::AppContext& ctx, CardDrives& drives, CardReports& reports,
                           core::Transcoder* transcoder, CardMusicAccess& music,
                           platform::UserScripts* scripts)
    : ctx_(ctx), drives_(drives), reports_(reports), transcoder_(transcoder), music_(music),
      scripts_(scripts) {}

QString CardFileCopy::musicFolderOf(const QString& source) {
    QStringList parts = source.split(QLatin1Char('/'));
    if (!parts.isEmpty() && parts.constFirst().isEmpty())
        parts.removeFirst();
    QString folder = QStringLiteral("/");
    for (qsizetype i = 0; i + 3 < parts.size(); ++i)
        folder += parts.at(i) + QLatin1Char('/');
    return folder;
}

void CardFileCopy::newSync() {
    std::lock_guard lock(askedMutex_);
    asked_.clear();
}

bool CardFileCopy::askOnce(const QString& folder) {
    std::lock_guard lock(askedMutex_);
    if (asked_.contains(folder))
        return false;
    asked_.insert(folder);
    return true;
}

CardFileCopy::Pass CardFileCopy::writeTemporary(CardFiles& files, const QString& from, const QString& to,
                                                qint64 block, const SourceDemand& demand) {
    Pass p;
    int source = -1;
    core::SourceStamp opened;
    int err = files.openSource(from, &source, &opened);
    if (err == 0 && (err = refusalOf(opened, demand)) != 0)
        files.closeFile(source);
    if (err) {
        p.error = err;
        p.atSource = true;
        return p;
    }
    p.sourceSize = opened.size;
    int out = -1;
    err = EEXIST;
    for (int attempt = 0; attempt < 8 && err == EEXIST; ++attempt) {
        p.temporary = temporaryIn(folderOf(to));
        err = files.createNew(p.temporary, &out);
    }
    if (err) {
        files.closeFile(source);
        p.error = err;
        p.temporary.clear();
        return p;
    }
    // No larger than the file needs: a run of small files must not fault in megabytes each.
    const qint64 capacity = std::max<qint64>(1, std::min(block, p.sourceSize + 1));
    // A file of a whole fast block and more goes past the card's page cache when its file system
    // takes that: the bytes are copied once less and leave no second copy in memory (through an
    // exFAT FUSE driver about half this process's processor time, and sooner). Every write has
    // returned before the rename gives the file its name, as through the cache.
    const bool uncached = block == kFastBlock && capacity == block &&
                          capacity % CardFiles::kUncachedAlignment == 0 && files.writeUncached(out);
    const std::unique_ptr<char, void (*)(char*)> buffer(
        uncached ? static_cast<char*>(std::aligned_alloc(size_t(CardFiles::kUncachedAlignment), size_t(capacity)))
                 : new char[size_t(capacity)],
        uncached ? [](char* b) { std::free(b); } : [](char* b) { delete[] b; });
    if (!buffer) {
        files.closeFile(source);
        files.closeFile(out);
        p.error = ENOMEM;
        discard(files, p);
        return p;
    }
    qint64 taken = 0;
    for (;;) {
        // Looked at for every block, so that a stop ends a large file's copy at once.
        if (ctx_.syncState().mustStop()) {
            err = kStopped;
            break;
        }
        qint64 got = 0;
        if (const int e = files.read(source, buffer.get(), capacity, &got)) {
            err = e;
            p.atSource = true;
            break;
        }
        if (got == 0)
            break;
        // A card that fills takes part of a block first and refuses the rest with ENOSPC.
        for (qint64 done = 0; done < got && !err;) {
            qint64 written = 0;
            err = files.write(out, buffer.get() + done, got - done, &written);
            if (!err && written == 0)
                err = EIO;
            done += written;
            taken += written;
        }
        if (err)
            break;
        // A read that came back short of the room, with every byte the file had when it was
        // opened, was the end: another read would only answer nothing. A file that grew since
        // fills the room (one byte more than its size) and is read on.
        if (got < capacity && taken >= p.sourceSize)
            break;
    }
    // A track's file written to or cut while it was read gave bytes of neither version.
    if (!err && demand.track) {
        core::SourceStamp after;
        if (files.statSource(source, &after) == 0 && after != opened) {
            err = kSourceChanged;
            p.atSource = true;
        }
    }
    files.closeFile(source);
    if (const int e = files.closeFile(out); e && !err)
        err = e;
    // What the card's file system took, as its writes answered: asking it for the file's size
    // afterwards costs two more round trips to a FUSE driver per file and tells nothing more.
    p.written = taken;
    if (err) {
        p.error = err;
        discard(files, p);
    }
    return p;
}

void CardFileCopy::discard(CardFiles& files, Pass& pass) {
    if (!pass.temporary.isEmpty())
        files.removeFile(pass.temporary);
    pass.temporary.clear();
}

int CardFileCopy::finish(CardFiles& files, Pass& pass, const QString& to) {
    const int err = files.replace(pass.temporary, to);
    if (err)
        discard(files, pass);
    pass.temporary.clear();
    return err;
}

void CardFileCopy::report(int error, const QString& operation, const char* line, int side) {
    if (isNoRoom(error))
        reports_.cardFull(side);
    reports_.reportError(error, operation);
    core::LogToWindow(ctx_.logWindow(), QString::fromLatin1(line), errorText(error));
}

CopyResult CardFileCopy::copyFileUsingFinderFunctionFrom(const QString& source, const QString& destination,
                                                         int side) {
    const std::unique_ptr<CardFiles> files = drives_.filesOn(side, drives_.dapMountedDrive(side));
    return copyFile(*files, source, destination, side);
}

bool CardFileCopy::reportRefusedSource(int error, const QString& operation) {
    QString why;
    switch (error) {
    case kNotARegularFile:
        why = QStringLiteral("The file is not a regular file");
        break;
    case kSourceChanged:
        why = QStringLiteral("The file changed after the library was read");
        break;
    case kSourceEmpty:
        why = QStringLiteral("The file is empty");
        break;
    default:
        return false;
    }
    logTo(LogChannel::Sync, LogLevel::Error, QStringLiteral("%{public}@: %{public}@"), operation, why);
    reports_.reportErrorString(why, operation);
    return true;
}

bool CardFileCopy::checkTrackSource(const QString& source, const core::SourceStamp& scanned,
                                    const QString& operation) {
    struct ::stat st {};
    int error = ::stat(QFile::encodeName(source).constData(), &st) != 0 ? errno : 0;
    if (!error && !S_ISREG(st.st_mode))
        error = S_ISDIR(st.st_mode) ? EISDIR : kNotARegularFile;
    if (!error)
        error = refusalOf(core::SourceStamp::of(st), SourceDemand{scanned, true});
    if (!error)
        return true;
    if (!reportRefusedSource(error, operation)) {
        reports_.reportError(error, operation);
        core::LogToWindow(ctx_.logWindow(), QStringLiteral("Reason: %@"), errorText(error));
    }
    return false;
}

CopyResult CardFileCopy::copyFile(CardFiles& files, const QString& source, const QString& destination,
                                  int side, const std::optional<core::SourceStamp>& track) {
    CopyResult result;
    QString from = source, to = destination;
    SourceDemand demand{track.value_or(core::SourceStamp()), track.has_value()};
    if (transcoder_) {
        // A conversion reads the source by itself: it must be the file the scan found before the
        // conversion begins (a FIFO would hold the converter) and after it has ended.
        const auto sourceStill = [&] {
            return !track ||
                   checkTrackSource(source, *track,
                                    platform::fmt(QStringLiteral("Copying %@ to %@"), source, destination));
        };
        if (!sourceStill())
            return result;
        const core::ConvertedFile converted = transcoder_->convertedFiles(source, destination, side);
        if (converted.failed()) {
            reports_.reportErrorString(
                converted.error.isEmpty() ? QStringLiteral("The file could not be converted")
                                          : converted.error,
                platform::fmt(QStringLiteral("Copying %@ to %@"), source, destination));
            return result;
        }
        from = converted.file;
        to = converted.destination;
        if (from != source) {
            if (!sourceStill())
                return result;
            // The converted file is the converter's own: it only has to be whole and not empty.
            demand.scanned = core::SourceStamp();
        }
    }
    FirstPass first = firstPass(files, from, to, demand);
    return endCopy(files, first, side);
}

CardFileCopy::FirstPass CardFileCopy::firstPass(CardFiles& files, const QString& from, const QString& to,
                                                const SourceDemand& demand) {
    FirstPass f;
    f.from = from;
    f.to = to;
    f.demand = demand;
    logTo(LogChannel::Sync, LogLevel::Info, QStringLiteral("Loading up contents of  %{public}@"), from);
    const auto t0 = std::chrono::steady_clock::now();
    logTo(LogChannel::Sync, LogLevel::Info, QStringLiteral("Saving to %{public}@"), to);
    f.pass = writeTemporary(files, from, to, kFastBlock, demand);
    f.complete = f.pass.error == 0 && f.pass.written == f.pass.sourceSize;
    f.error = f.pass.error;
    if (f.complete)
        f.error = finish(files, f.pass, to);
    else
        // What a short pass wrote goes at once; the second pass starts from a fresh temporary file.
        discard(files, f.pass);
    f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return f;
}

CardFileCopy::FirstPass CardFileCopy::copyAhead(CardFiles& files, const QString& source,
                                                const QString& destination,
                                                const std::optional<core::SourceStamp>& track) {
    return firstPass(files, source, destination,
                     SourceDemand{track.value_or(core::SourceStamp()), track.has_value()});
}

bool CardFileCopy::arrived(const FirstPass& first) {
    return first.complete && first.error == 0;
}

CopyResult CardFileCopy::endCopy(CardFiles& files, const FirstPass& first, int side) {
    CopyResult result;
    const QString& from = first.from;
    const QString& to = first.to;
    const SourceDemand& demand = first.demand;
    const Pass& fast = first.pass;
    const bool complete = first.complete;
    int error = first.error;
    result.destination = to;
    const auto stopped = [&] {
        logTo(LogChannel::Sync, LogLevel::Info, QStringLiteral("Stopped copying %{public}@"), to);
        result.stopped = true;
        return result;
    };
    platform::systemLog(QStringLiteral("Elapsed: %f %f "), first.seconds,
                        first.seconds > 0 ? double(fast.sourceSize) / first.seconds : 0.0);
    if (complete && error == 0) {
        result.done = true;
        return result;
    }
    if (error == kStopped)
        return stopped();
    // Named only for a failure's reports: a run of small files must not format it for each file.
    const QString operation = platform::fmt(QStringLiteral("Copying %@ to %@"), from, to);
    // What the source is would not change in a second pass.
    if (reportRefusedSource(error, operation)) {
        result.error = error;
        return result;
    }
    if (fast.error == 0 && !complete) {
        logTo(LogChannel::Sync, LogLevel::Error,
              QStringLiteral("Copy from %{public}@ to %{public}@ failed based on file size... Original: "
                             "%{public}@ DAP: %{public}@"),
              from, to, fast.sourceSize, fast.written);
        reports_.reportErrorString(QStringLiteral("Final copied file size different"), operation);
    } else {
        logTo(LogChannel::Sync, LogLevel::Error,
              QStringLiteral(
                  "MacOS reports copy from %{public}@ to %{public}@ using fast copy failed. Retrying "
                  "slow copy with diagnoatics"),
              from, to);
    }
    if (error == ENODEV) {
        // The card is gone; another pass could only write into whatever is left at its path.
        report(error, operation, "Reason: %@", side);
        result.error = error;
        return result;
    }

    auto slowPass = [&](Pass& pass) {
        pass = writeTemporary(files, from, to, kSlowBlock, demand);
        if (pass.error)
            return pass.error;
        if (pass.written != pass.sourceSize) {
            discard(files, pass);
            return kSizeDiffers;
        }
        return finish(files, pass, to);
    };
    // An outcome of a second pass that ends the copy: true with the result set.
    auto ended = [&](int error) {
        if (error == 0)
            result.done = true;
        else if (error == kStopped)
            stopped();
        else if (error == kSizeDiffers)
            reports_.reportErrorString(QStringLiteral("Final copied file size different"), operation);
        else if (reportRefusedSource(error, operation))
            result.error = error;
        else
            return false;
        return true;
    };
    Pass slow;
    error = slowPass(slow);
    if (ended(error))
        return result;
    logTo(LogChannel::Sync, LogLevel::Error,
          QStringLiteral("Slow diagnostic copy from %{public}@ to %{public}@ failed: %{public}@"), from, to,
          errorText(error));
    if (isRefusedRead(slow, error)) {
        logTo(LogChannel::Sync, LogLevel::Info,
              QStringLiteral("Attempting to ask for extra permissions to access original:  %{public}@"),
              from);
        const QString folder = musicFolderOf(from);
        // Posted, never waited for: the loop holds its side database, which the main thread may need.
        if (askOnce(folder))
            platform::mainAsync([this, alive = std::weak_ptr<int>(alive_), folder] {
                if (alive.lock())
                    music_.askForLibraryPermissionOverride(folder);
            });
        Pass again;
        error = slowPass(again);
        if (ended(error))
            return result;
        if (isRefusedRead(again, error)) {
            reports_.reportError(error, operation);
            core::LogToWindow(ctx_.logWindow(), QStringLiteral("Error: %@"), errorText(error));
        } else {
            report(error, operation, "Reason: %@", side);
        }
    } else {
        report(error, operation, "Reason: %@", side);
    }
    result.error = error;
    return result;
}

bool CardFileCopy::copyFileUsingApplescriptFrom(const QString& source, const QString& folder, int side) {
    std::lock_guard lock(scriptMutex_[side == 2 ? 2 : 1]);
    const QString text = platform::fmt(QStringLiteral("%@--->>%@"), source, folder);
    if (!scripts_) {
        logTo(LogChannel::General, LogLevel::Error,
              QStringLiteral("%{public}s AppleScript task error = %{public}@"),
              QStringLiteral("copyFileUsingApplescriptFrom"), QStringLiteral("no scripts folder"));
        return false;
    }
    const platform::ScriptResult r = scripts_->callHandler(
        QStringLiteral("CopyFile.scpt"), QStringLiteral("quiveninput"), text, scriptTimeoutMs_.load());
    if (!r.ok)
        logTo(LogChannel::General, LogLevel::Error,
              QStringLiteral("%{public}s AppleScript task error = %{public}@"),
              QStringLiteral("copyFileUsingApplescriptFrom"), r.error);
    return r.ok;
}

} // namespace syncengine
