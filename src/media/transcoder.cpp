#include "media/transcoder.h"

#include "core/appcontext.h"
#include "library/transcoderules.h"
#include "platform/childprocess.h"
#include "platform/foundationtext.h"
#include "platform/logging.h"
#include "platform/safefile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <algorithm>
#include <cstdio>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

using platform::fmt;
using platform::LogChannel;
using platform::LogLevel;
using platform::logTo;

namespace media {

namespace {

const QString kKeptPrefix = QStringLiteral("kept");
const QString kAheadPrefix = QStringLiteral("ahead");
// How much of the tool's error output is kept for the failure's text.
constexpr qsizetype kErrorTail = 4096;

qint64 sizeOf(const QString& path) {
    const QFileInfo info(path);
    return info.exists() ? info.size() : 0;
}

// The last line the tool wrote on its error output, which names what went
// wrong.
QString lastLine(const QByteArray& output) {
    const QList<QByteArray> lines = output.trimmed().split('\n');
    return lines.isEmpty() ? QString() : QString::fromUtf8(lines.last()).trimmed();
}

bool writeRecord(const QString& path, const QByteArray& content, QString* error) {
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        *error = fmt(QStringLiteral("Could not create the folder of %@"), path);
        return false;
    }
    return platform::writeFileAtomically(path, content, error);
}

// Replaces the file at `to` in one step, so no reader ever sees it missing or
// half written.
bool renameOnto(const QString& from, const QString& to) {
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

// Free bytes of the file system holding the folder (or its nearest existing
// parent), or -1 when it cannot be told.
qint64 freeBytes(QString folder) {
    struct statvfs st {};
    for (;;) {
        if (::statvfs(QFile::encodeName(folder).constData(), &st) == 0)
            return qint64(st.f_bavail) * qint64(st.f_frsize);
        const QString parent = QFileInfo(folder).absolutePath();
        if (parent == folder || folder.isEmpty())
            return -1;
        folder = parent;
    }
}

// Room a conversion may need: an MP3 at a high rate can be twice a compressed
// source, a FLAC several times it.
qint64 expectedSize(const QString& source, const QString& type) {
    return sizeOf(source) * (type == QLatin1String("FLAC") ? 8 : 2) + 1024 * 1024;
}

// Half the cores less one per side: a side's conversions running at once
// include the one it waits for (the next is started only once that one has been
// taken), so the two sides leave two cores of eight to the copies and the rest
// of the program. More at once does not convert sooner: each ffmpeg then takes
// more processor time, for its start-up as for its conversion.
int defaultAheadLimit() {
    return std::clamp(int(std::thread::hardware_concurrency() / 2) - 1, 1, 8);
}

} // namespace

Transcoder::Transcoder(core::AppContext& ctx)
    : ctx_(ctx), scripts_(ctx.locations().scripts()), aheadLimit_(defaultAheadLimit()) {}

Transcoder::~Transcoder() {
    shutDown();
}

void Transcoder::shutDown() {
    AheadJobs jobs;
    {
        std::lock_guard lock(mutex_);
        quitting_.store(true);
        for (int i = 0; i < 2; ++i) {
            while (!ahead_[i].empty())
                jobs.push_back(ahead_[i].front()), removeAheadLocked(ahead_[i].front());
            upcoming_[i].clear();
        }
    }
    scripts_.cancel();
    endJobs(jobs);
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return running_ == 0; });
}

int Transcoder::aheadLimit() const {
    return aheadLimit_;
}

void Transcoder::setAheadLimit(int limit) {
    std::lock_guard lock(mutex_);
    aheadLimit_ = std::max(0, limit);
}

void Transcoder::setAheadSpareBytes(qint64 bytes) {
    std::lock_guard lock(mutex_);
    aheadSpare_ = std::max<qint64>(0, bytes);
}

void Transcoder::convertAhead(int side, const QStringList& sources) {
    if (side != 1 && side != 2)
        return;
    const Target target = currentTarget();
    AheadJobs dropped;
    {
        std::lock_guard lock(mutex_);
        if (quitting())
            return;
        const QSet<QString> named(sources.cbegin(), sources.cend());
        QSet<QString> running;
        for (const auto& job : ahead_[side - 1]) {
            if (named.contains(job->source) && job->target == target && !running.contains(job->source))
                running.insert(job->source);
            else
                dropped.push_back(job);
        }
        for (const auto& job : dropped)
            removeAheadLocked(job);
        QStringList& upcoming = upcoming_[side - 1];
        upcoming.clear();
        for (const QString& source : sources)
            if (!running.contains(source))
                upcoming.append(source);
        startAheadLocked(side, target);
    }
    endJobs(dropped);
}

void Transcoder::startAheadLocked(int side, const Target& target) {
    auto& jobs = ahead_[side - 1];
    QStringList& upcoming = upcoming_[side - 1];
    if (quitting() || !target.convert || target.extension.isEmpty()) {
        upcoming.clear();
        return;
    }
    // After a stop the side asks for no more files; what is still named waits
    // for the next call.
    if (ctx_.syncState().mustStop())
        return;
    const QString folder = ctx_.cacheFolders().tempCompressDataLocation();
    while (!upcoming.isEmpty() && qsizetype(jobs.size()) < aheadLimit_) {
        const QString source = upcoming.first();
        if (!library::validFileForCompression(source, target.type)) {
            upcoming.removeFirst();
            continue;
        }
        // Room for this one on top of what the others may still write, and some
        // to spare: a full disk is left to the conversion the side waits for.
        const qint64 need = expectedSize(source, target.type);
        const qint64 free = freeBytes(folder);
        if (free < 0 || free - aheadReserved_ - need < aheadSpare_)
            break;
        upcoming.removeFirst();
        auto job = std::make_shared<AheadJob>();
        job->source = source;
        job->target = target;
        job->reserved = need;
        const QString stem = fmt(QStringLiteral("%@%@%d-%lld-%lld"), folder, kAheadPrefix, side,
                                 qint64(::getpid()), qint64(++keptCounter_));
        job->file = fmt(QStringLiteral("%@.%@"), stem, target.extension);
        job->partial = fmt(QStringLiteral("%@.partial.%@"), stem, target.extension);
        aheadReserved_ += need;
        jobs.push_back(job);
        job->thread = std::thread([this, j = job.get()] { runAhead(*j); });
    }
}

Transcoder::Run Transcoder::convertInto(const Target& target, const QString& source, const QString& partial,
                                        const QString& file, const std::function<bool()>& cancelled) {
    Run run;
    if (!isUsableTool(ffmpegPath(), &run.error))
        return run;
    QDir().mkpath(QFileInfo(partial).absolutePath());
    QFile::remove(partial);
    run = runTool(toolArguments(target, source, partial), cancelled);
    if (run.ok && sizeOf(partial) == 0) {
        run.ok = false;
        run.error = QStringLiteral("the converter wrote nothing.");
    }
    if (run.ok && !renameOnto(partial, file)) {
        run.ok = false;
        run.error = fmt(QStringLiteral("could not move the converted file to %@"), file);
    }
    if (!run.ok)
        QFile::remove(partial);
    return run;
}

void Transcoder::runAhead(AheadJob& job) {
    bool stopped = false;
    const Run run = convertInto(job.target, job.source, job.partial, job.file, [&] {
        stopped = job.cancelled.load() || ctx_.syncState().mustStop();
        return stopped;
    });
    std::lock_guard lock(mutex_);
    job.run = run;
    job.stopped = stopped;
    job.done = true;
    idle_.notify_all();
}

void Transcoder::removeAheadLocked(std::shared_ptr<AheadJob> job) {
    for (auto& jobs : ahead_)
        jobs.remove(job);
    aheadReserved_ -= job->reserved;
    job->reserved = 0;
}

std::shared_ptr<Transcoder::AheadJob> Transcoder::takeAhead(int side, const QString& source,
                                                            AheadJobs* passedOver) {
    std::shared_ptr<AheadJob> job;
    {
        std::unique_lock lock(mutex_);
        auto& jobs = ahead_[side - 1];
        const auto it =
            std::find_if(jobs.begin(), jobs.end(), [&](const auto& j) { return j->source == source; });
        if (it == jobs.end()) {
            // Named but not started yet: it is converted now, by the caller.
            upcoming_[side - 1].removeOne(source);
            return nullptr;
        }
        job = *it;
        passedOver->insert(passedOver->end(), jobs.begin(), it);
        for (const auto& p : *passedOver)
            removeAheadLocked(p);
        removeAheadLocked(job);
        // Out of the list but not yet moved onto the work file: a release of kept
        // files leaves it alone.
        keptInProgress_.insert(job->file);
        idle_.wait(lock, [&] { return job->done; });
    }
    job->thread.join();
    return job;
}

void Transcoder::endJobs(const AheadJobs& jobs) {
    for (const auto& job : jobs)
        job->cancelled.store(true);
    for (const auto& job : jobs) {
        if (job->thread.joinable())
            job->thread.join();
        QFile::remove(job->file);
        QFile::remove(job->partial);
    }
}

Transcoder::Target Transcoder::currentTarget() const {
    const core::SettingsSnapshot s = ctx_.settings().snapshot();
    Target t;
    t.convert = s.get(core::keys::CompressTarget);
    t.type = s.get(core::keys::TypeOfTranscode);
    t.rate = s.get(core::keys::CompressRate);
    t.extension = library::transcodeExtension(t.type, s.get(core::keys::Capitalizeint));
    return t;
}

QStringList Transcoder::toolArguments(const Target& target, const QString& source, const QString& output) {
    return target.type == QLatin1String("MP3") ? mp3Arguments(source, target.rate, output)
                                               : flacArguments(source, output);
}

QString Transcoder::ffmpegPath() const {
    return ctx_.locations().scripts() + QLatin1Char('/') + QLatin1String(toolName);
}

bool Transcoder::isUsableTool(const QString& path, QString* error) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
        *error = fmt(QStringLiteral("The converter %@ is missing."), path);
        return false;
    }
    if (!S_ISREG(st.st_mode) || !(st.st_mode & S_IXUSR)) {
        *error = fmt(QStringLiteral("The converter %@ is not an executable file."), path);
        return false;
    }
    // Someone else's program, or one others may replace, would run their code as
    // this user.
    if ((st.st_uid != ::getuid() && st.st_uid != 0) || (st.st_mode & (S_IWGRP | S_IWOTH))) {
        *error = fmt(QStringLiteral("The converter %@ may be changed by other users and is not run."), path);
        return false;
    }
    return true;
}

QStringList Transcoder::mp3Arguments(const QString& source, const QString& compressRate,
                                     const QString& output) {
    return {QStringLiteral("-i"),
            source,
            QStringLiteral("-acodec"),
            QStringLiteral("libmp3lame"),
            QStringLiteral("-c:v"),
            QStringLiteral("copy"),
            QStringLiteral("-b:a"),
            fmt(QStringLiteral("%@k"), compressRate),
            output};
}

QStringList Transcoder::flacArguments(const QString& source, const QString& output) {
    return {
        QStringLiteral("-i"),   source, QStringLiteral("-c:v"), QStringLiteral("copy"), QStringLiteral("-f"),
        QStringLiteral("flac"), output};
}

QStringList Transcoder::coverArguments(const QString& source, const QString& cover) {
    return {QStringLiteral("-i"), source, QStringLiteral("-c:v"), QStringLiteral("copy"), cover};
}

Transcoder::Run Transcoder::runTool(const QStringList& arguments, const std::function<bool()>& cancelled) {
    Run run;
    // A side that asked for its file just before the quit took the conversions ahead away finds
    // none and converts it itself: no tool is started once the quit has begun.
    if (quitting()) {
        run.error = QStringLiteral("The conversion was not started because Quiven is quitting.");
        return run;
    }
    const QString tool = ffmpegPath();
    logTo(LogChannel::Sync, LogLevel::Info, QStringLiteral("Going to execute %{public}@ %{public}@"), tool,
          arguments.join(QLatin1Char(' ')));
    QProcess process;
    platform::prepareChildProcess(process, tool, arguments);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start();
    if (!process.waitForStarted(30000)) {
        run.error =
            fmt(QStringLiteral("The converter %@ could not be started: %@"), tool, process.errorString());
        return run;
    }
    QByteArray errors;
    // Wait in short slices: a quit must end the tool at once, and its error
    // output is drained as it comes so the tool never blocks on a full pipe.
    while (!process.waitForFinished(200)) {
        errors = (errors + process.readAllStandardError()).right(kErrorTail);
        if (process.state() == QProcess::NotRunning)
            break;
        if (quitting()) {
            process.kill();
            process.waitForFinished(5000);
            run.error = QStringLiteral("The conversion was ended because Quiven is quitting.");
            return run;
        }
        if (cancelled && cancelled()) {
            process.kill();
            process.waitForFinished(5000);
            run.error = QStringLiteral("The conversion was ended because the file is no longer to be copied.");
            return run;
        }
    }
    errors = (errors + process.readAllStandardError()).right(kErrorTail);
    if (process.exitStatus() != QProcess::NormalExit) {
        run.error = fmt(QStringLiteral("The converter ended abnormally (%@)."), lastLine(errors));
    } else if (process.exitCode() != 0) {
        run.error = fmt(QStringLiteral("The converter ended with status %d: %@"), process.exitCode(),
                        lastLine(errors));
    } else {
        run.ok = true;
    }
    return run;
}

core::ConvertedFile Transcoder::fail(const QString& source, const QString& destination,
                                     const QString& error) const {
    logTo(LogChannel::Sync, LogLevel::Error, QStringLiteral("Could not convert %@: %@"), source, error);
    core::ConvertedFile answer;
    answer.status = core::ConvertedFile::Status::Failed;
    answer.file = source;
    answer.destination = destination;
    answer.error = fmt(QStringLiteral("Could not convert %@: %@"), source, error);
    return answer;
}

QString Transcoder::keptFileName(int side, const QString& extension) {
    std::lock_guard lock(mutex_);
    const QString name =
        fmt(QStringLiteral("%@%@%d-%lld-%lld.%@"), ctx_.cacheFolders().tempCompressDataLocation(),
            kKeptPrefix, side, qint64(::getpid()), qint64(++keptCounter_), extension);
    keptInProgress_.insert(name);
    return name;
}

core::ConvertedFile Transcoder::convertedFiles(const QString& source, const QString& destination, int side,
                                               core::ConvertedOutput output) {
    core::ConvertedFile unchanged;
    unchanged.file = source;
    unchanged.destination = destination;

    const core::SettingsSnapshot s = ctx_.settings().snapshot();
    const QString type = s.get(core::keys::TypeOfTranscode);
    if (!s.get(core::keys::CompressTarget) ||
        !library::validFileForCompression(source, type))
        return unchanged;
    logTo(LogChannel::Sync, LogLevel::Info, QStringLiteral("This is a valid filetype to compress: %@"),
          source);
    const QString extension =
        library::transcodeExtension(type, s.get(core::keys::Capitalizeint));
    if (extension.isEmpty()) {
        // A target the converter has no arguments for: copied as it is, where the
        // scan expects it.
        logTo(LogChannel::Sync, LogLevel::Error,
              QStringLiteral("No conversion to %@ is known; %@ is copied as it is."), type, source);
        return unchanged;
    }
    if (side != 1 && side != 2)
        return fail(source, destination, fmt(QStringLiteral("there is no card %d."), side));
    {
        std::lock_guard lock(mutex_);
        if (quitting())
            return fail(source, destination, QStringLiteral("Quiven is quitting."));
        ++running_;
    }
    const bool kept = output == core::ConvertedOutput::Kept;
    const QString folder = ctx_.cacheFolders().tempCompressDataLocation();
    const QString workFile = fmt(QStringLiteral("%@temporary%d.%@"), folder, side, extension);
    const QString target = kept ? keptFileName(side, extension) : workFile;
    // The target extension last, so the tool picks the format from the name as it
    // would for the work file itself.
    const QString partial =
        fmt(QStringLiteral("%@.partial.%@"), platform::stringByDeletingPathExtension(target), extension);
    const QString cover = fmt(QStringLiteral("%@temporary%d.jpg"), folder, side);
    const QString rate = s.get(core::keys::CompressRate);
    const auto record = library::transcodeSizeRecordNames(
        folder, source, rate, s.get(core::keys::MultiDAP), ctx_.settings().dapCode());
    const QString convertedDestination =
        fmt(QStringLiteral("%@.%@"), platform::stringByDeletingPathExtension(destination), extension);

    core::ConvertedFile answer;
    const auto finish = [&](core::ConvertedFile result) {
        std::lock_guard lock(mutex_);
        if (kept) {
            keptInProgress_.remove(target);
            if (result.failed())
                QFile::remove(target);
        }
        --running_;
        idle_.notify_all();
        return result;
    };

    // The old record and work file go first: whatever happens next, neither
    // describes this source any more, and a failure must leave nothing a copy
    // could take for the song.
    if (record)
        QFile::remove(record->current);
    QFile::remove(workFile);
    QFile::remove(partial);
    if (kept)
        QFile::remove(target);
    QString error;
    const Target wanted{true, type, rate, extension};
    AheadJobs passedOver;
    const std::shared_ptr<AheadJob> job = takeAhead(side, source, &passedOver);
    endJobs(passedOver);
    bool convertedAhead = false;
    if (job && job->target == wanted && job->run.ok) {
        if (!renameOnto(job->file, target)) {
            QFile::remove(job->file);
            return finish(fail(source, destination,
                               fmt(QStringLiteral("could not move the converted file to %@"), target)));
        }
        convertedAhead = true;
    } else if (job) {
        QFile::remove(job->file);
        // Its own failure is this file's; one ended by a stop, or made with
        // settings changed since, is converted again here, to its end.
        if (job->target == wanted && !job->stopped)
            return finish(fail(source, destination, job->run.error));
    }
    {
        // The next named files convert while this one is made or copied.
        std::lock_guard lock(mutex_);
        if (job)
            keptInProgress_.remove(job->file);
        startAheadLocked(side, wanted);
    }

    if (!convertedAhead) {
        const Run converted = convertInto(wanted, source, partial, target);
        if (!converted.ok)
            return finish(fail(source, destination, converted.error));
    }

    if (type == QLatin1String("FLAC")) {
        QFile::remove(cover);
        // A source without a picture leaves no cover; the script is told all the
        // same.
        const Run coverStep = runTool(coverArguments(source, cover));
        if (!coverStep.ok && quitting()) {
            QFile::remove(cover);
            QFile::remove(target);
            return finish(fail(source, destination, coverStep.error));
        }
        const platform::ScriptResult script =
            scripts_.callHandler(QString::fromLatin1(flacScriptName), QStringLiteral("quiveninput"),
                                 fmt(QStringLiteral("%@#%@"), cover, target), flacScriptTimeoutMs,
                                 [this] { return ctx_.syncState().mustStop(); });
        QFile::remove(cover);
        if (!script.started) {
            logTo(LogChannel::Sync, LogLevel::Info,
                  QStringLiteral("%{public}s no AppleScript task error = %{public}@"),
                  QStringLiteral("embedFLACScriptTask"), script.error);
        } else if (!script.ok) {
            logTo(LogChannel::General, LogLevel::Error,
                  QStringLiteral("%{public}s AppleScript task error = %{public}@"),
                  QStringLiteral("convertedFiles"), script.error);
            // Cut short, the script may have left the file half rewritten: nothing is
            // copied.
            if (script.timedOut || quitting() || ctx_.syncState().mustStop()) {
                QFile::remove(target);
                return finish(fail(source, destination, script.error));
            }
        }
    }

    if (record) {
        const QByteArray content = library::transcodeSizeRecordText(sizeOf(target), sizeOf(source));
        if (!writeRecord(record->current, content, &error))
            logTo(LogChannel::Sync, LogLevel::Error, QStringLiteral("Could not write %@: %@"),
                  record->current, error);
    }
    answer.status = core::ConvertedFile::Status::Converted;
    answer.file = target;
    answer.destination = convertedDestination;
    return finish(answer);
}

void Transcoder::releaseKeptFiles() {
    const QString folder = ctx_.cacheFolders().tempCompressDataLocation();
    QSet<QString> inProgress;
    {
        std::lock_guard lock(mutex_);
        inProgress = keptInProgress_;
        // Conversions running ahead keep theirs; those a crash or a quit left
        // behind go with the kept files.
        for (const auto& jobs : ahead_)
            for (const auto& job : jobs)
                inProgress.insert(job->file);
    }
    const QStringList names = QDir(folder).entryList(
        {kKeptPrefix + QLatin1Char('*'), kAheadPrefix + QLatin1Char('*')}, QDir::Files | QDir::System);
    for (const QString& name : names) {
        const QString path = folder + name;
        // A kept file still being written, and its partial file, belong to that
        // conversion.
        bool busy = false;
        for (const QString& p : inProgress)
            busy = busy || path == p ||
                   path.startsWith(platform::stringByDeletingPathExtension(p) + QStringLiteral(".partial."));
        if (!busy)
            QFile::remove(path);
    }
}

} // namespace media
