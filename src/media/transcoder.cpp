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
#include <QRegularExpression>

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
// How much of the start of a shared run's error output is read for the inputs'
// streams; a listing cut short converts every file of the run again alone.
constexpr qsizetype kListingLimit = 1024 * 1024;
// Files converted by one tool run at most: each start of the tool costs about a
// quarter of a one-minute track's conversion, and a run's first file arrives
// only when the run ends (the tool converts its outputs one after the other).
constexpr int kFilesPerRun = 4;
// Why a conversion was ended, the same for a run of one file as for a shared run.
const QString kEndedForQuit = QStringLiteral("The conversion was ended because Quiven is quitting.");
const QString kEndedUnwanted = QStringLiteral("The conversion was ended because the file is no longer to be copied.");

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

// Half the cores less one per side: a side's tool runs at once include the one
// it waits for (the next is started only once that one's files have been taken),
// so the two sides leave two cores of eight to the copies and the rest of the
// program. More at once does not convert sooner: each ffmpeg then takes more
// processor time, for its start-up as for its conversion.
int defaultAheadLimit() {
    return std::clamp(int(std::thread::hardware_concurrency() / 2) - 1, 1, 8);
}

// For each of a shared run's inputs, whether the tool took from it what a run
// of that input alone takes: with no stream named, the tool picks one audio
// stream and the largest picture of its inputs, where the shared run names the
// input's audio and its first picture. They agree when the input lists exactly
// one audio stream and at most one picture of known size; any other input, and
// every input of a listing that cannot be read whole, is converted again alone.
std::vector<bool> inputsAsAlone(const QByteArray& listing, qsizetype inputs) {
    std::vector<bool> agree(size_t(inputs), false);
    if (listing.size() >= kListingLimit)
        return agree;
    static const QRegularExpression inputLine(QStringLiteral("^Input #(\\d+), "));
    static const QRegularExpression streamLine(
        QStringLiteral("^\\s+Stream #(\\d+):\\d+[^:]*: (Audio|Video|Subtitle|Data|Attachment): (.*)$"));
    static const QRegularExpression size(QStringLiteral("\\b([1-9]\\d*)x([1-9]\\d*)\\b"));
    std::vector<int> audio(size_t(inputs), 0), pictures(size_t(inputs), 0), unsized(size_t(inputs), 0);
    std::vector<bool> listed(size_t(inputs), false);
    int current = -1;
    for (const QByteArray& raw : listing.split('\n')) {
        const QString line = QString::fromUtf8(raw);
        if (const QRegularExpressionMatch m = inputLine.match(line); m.hasMatch()) {
            current = m.captured(1).toInt();
            if (current < 0 || current >= inputs)
                return std::vector<bool>(size_t(inputs), false);
            listed[size_t(current)] = true;
            continue;
        }
        // The outputs' listing follows the inputs' and names its own streams.
        if (line.startsWith(QLatin1String("Output #")) || line.startsWith(QLatin1String("Stream mapping:")))
            current = -1;
        if (current < 0)
            continue;
        const QRegularExpressionMatch m = streamLine.match(line);
        if (!m.hasMatch())
            continue;
        const int input = m.captured(1).toInt();
        if (input != current)
            return std::vector<bool>(size_t(inputs), false);
        if (m.captured(2) == QLatin1String("Audio")) {
            ++audio[size_t(input)];
        } else if (m.captured(2) == QLatin1String("Video")) {
            ++pictures[size_t(input)];
            if (!size.match(m.captured(3)).hasMatch())
                ++unsized[size_t(input)];
        }
    }
    for (qsizetype i = 0; i < inputs; ++i)
        agree[size_t(i)] = listed[size_t(i)] && audio[size_t(i)] == 1 && pictures[size_t(i)] <= 1 &&
                           unsized[size_t(i)] == 0;
    return agree;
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
    // A run whose file a side is waiting for is ended by the quit itself.
    idle_.wait(lock, [this] {
        return running_ == 0 && std::all_of(runs_.begin(), runs_.end(), [](const auto& r) { return r->finished; });
    });
    reapRunsLocked();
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
    reapRunsLocked();
    const QString folder = ctx_.cacheFolders().tempCompressDataLocation();
    bool full = false;
    for (int openSlots = aheadLimit_ - runsLocked(side); !full && openSlots > 0 && !upcoming.isEmpty(); --openSlots) {
        // The named files spread over the free slots, so a short list still
        // converts on as many cores as it may.
        qsizetype convertible = 0;
        for (const QString& source : upcoming)
            if (library::validFileForCompression(source, target.type) && ++convertible >= kFilesPerRun * openSlots)
                break;
        const qsizetype perRun = std::clamp<qsizetype>((convertible + openSlots - 1) / openSlots, 1, kFilesPerRun);
        auto run = std::make_unique<AheadRun>();
        run->id = ++runCounter_;
        while (!upcoming.isEmpty() && qsizetype(run->jobs.size()) < perRun) {
            const QString source = upcoming.first();
            if (!library::validFileForCompression(source, target.type)) {
                upcoming.removeFirst();
                continue;
            }
            // Room for this one on top of what the others may still write, and
            // some to spare: a full disk is left to the conversion the side waits
            // for.
            const qint64 need = expectedSize(source, target.type);
            const qint64 free = freeBytes(folder);
            if (free < 0 || free - aheadReserved_ - need < aheadSpare_) {
                full = true;
                break;
            }
            upcoming.removeFirst();
            auto job = std::make_shared<AheadJob>();
            job->source = source;
            job->target = target;
            job->reserved = need;
            job->runId = run->id;
            const QString stem = fmt(QStringLiteral("%@%@%d-%lld-%lld"), folder, kAheadPrefix, side,
                                     qint64(::getpid()), qint64(++keptCounter_));
            job->file = fmt(QStringLiteral("%@.%@"), stem, target.extension);
            job->partial = fmt(QStringLiteral("%@.partial.%@"), stem, target.extension);
            aheadReserved_ += need;
            jobs.push_back(job);
            run->jobs.push_back(job);
        }
        if (run->jobs.empty())
            break;
        AheadRun* started = run.get();
        runs_.push_back(std::move(run));
        started->thread = std::thread([this, started] { runAhead(*started); });
    }
}

int Transcoder::runsLocked(int side) const {
    QSet<quint64> ids;
    for (const auto& job : ahead_[side - 1])
        ids.insert(job->runId);
    return int(ids.size());
}

void Transcoder::reapRunsLocked() {
    // A finished run's thread has left the lock for good and only returns.
    for (auto it = runs_.begin(); it != runs_.end();) {
        if ((*it)->finished) {
            (*it)->thread.join();
            it = runs_.erase(it);
        } else {
            ++it;
        }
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

void Transcoder::runAhead(AheadRun& aheadRun) {
    const AheadJobs& jobs = aheadRun.jobs;
    std::vector<Run> runs(jobs.size());
    std::vector<bool> stopped(jobs.size(), false);
    const auto alone = [&](size_t i) {
        AheadJob& job = *jobs[i];
        bool ended = false;
        runs[i] = convertInto(job.target, job.source, job.partial, job.file, [&] {
            ended = job.cancelled.load() || ctx_.syncState().mustStop();
            return ended;
        });
        stopped[i] = ended;
    };
    if (jobs.size() == 1) {
        alone(0);
    } else {
        bool ended = false;
        const std::vector<bool> made = convertSharedInto(jobs, [&] {
            ended = ctx_.syncState().mustStop() ||
                    std::all_of(jobs.begin(), jobs.end(), [](const auto& j) { return j->cancelled.load(); });
            return ended;
        });
        for (size_t i = 0; i < jobs.size(); ++i) {
            if (made[i]) {
                runs[i].ok = true;
            } else if (ended || quitting()) {
                // Ended as a run of its own would have been: a stopped one is
                // converted again when the side asks for it, a quit fails it.
                stopped[i] = ended;
                runs[i].error = ended ? kEndedUnwanted : kEndedForQuit;
            } else if (!jobs[i]->cancelled.load()) {
                // The shared run failed, or took other streams than a run of this
                // file alone: the file's own run decides.
                alone(i);
            }
        }
    }
    std::lock_guard lock(mutex_);
    for (size_t i = 0; i < jobs.size(); ++i) {
        AheadJob& job = *jobs[i];
        // One no longer wanted has no one to take its file; after this, one
        // ended later has its file removed by whoever ends it.
        if (job.cancelled.load()) {
            QFile::remove(job.file);
            QFile::remove(job.partial);
        }
        job.run = runs[i];
        job.stopped = stopped[i];
        job.done = true;
    }
    aheadRun.finished = true;
    idle_.notify_all();
}

QStringList Transcoder::sharedArguments(const AheadJobs& jobs) {
    // The inputs' streams are read from the listing the tool writes at the
    // information level, whatever a wrapper of the user's asks for before. A
    // share of decoding errors that a run of its own would tolerate is counted
    // over all inputs, and could let a bad source pass among good ones: any
    // decoding error fails the shared run, and its files are converted alone.
    QStringList out{QStringLiteral("-hide_banner"), QStringLiteral("-nostats"),       QStringLiteral("-loglevel"),
                    QStringLiteral("info"),         QStringLiteral("-max_error_rate"), QStringLiteral("0")};
    for (const auto& job : jobs)
        out << QStringLiteral("-i") << job->source;
    for (size_t i = 0; i < jobs.size(); ++i) {
        const QString input = QString::number(i);
        // A run of its own takes the first input's tags without the four the
        // tool leaves out by default, and its chapters: each output names its
        // own input for both, and drops those four.
        out << QStringLiteral("-map") << input + QStringLiteral(":a") << QStringLiteral("-map")
            << input + QStringLiteral(":v:0?") << QStringLiteral("-map_metadata") << input
            << QStringLiteral("-map_chapters") << input;
        for (const char* dropped : {"creation_time", "company_name", "product_name", "product_version"})
            out << QStringLiteral("-metadata") << QString::fromLatin1(dropped) + QLatin1Char('=');
        // The settings of a run of its own, between its input and its output.
        const QStringList alone = toolArguments(jobs[i]->target, jobs[i]->source, jobs[i]->partial);
        out << alone.mid(2, alone.size() - 3) << jobs[i]->partial;
    }
    return out;
}

std::vector<bool> Transcoder::convertSharedInto(const AheadJobs& jobs, const std::function<bool()>& cancelled) {
    std::vector<bool> made(jobs.size(), false);
    QString error;
    if (!isUsableTool(ffmpegPath(), &error))
        return made;
    for (const auto& job : jobs) {
        QDir().mkpath(QFileInfo(job->partial).absolutePath());
        QFile::remove(job->partial);
    }
    QByteArray listing;
    const Run run = runTool(sharedArguments(jobs), cancelled, &listing);
    if (run.ok) {
        const std::vector<bool> agree = inputsAsAlone(listing, qsizetype(jobs.size()));
        for (size_t i = 0; i < jobs.size(); ++i)
            made[i] = agree[i] && sizeOf(jobs[i]->partial) > 0 && renameOnto(jobs[i]->partial, jobs[i]->file);
    }
    for (size_t i = 0; i < jobs.size(); ++i)
        if (!made[i])
            QFile::remove(jobs[i]->partial);
    return made;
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
    return job;
}

void Transcoder::endJobs(const AheadJobs& jobs) {
    if (jobs.empty())
        return;
    std::unique_lock lock(mutex_);
    for (const auto& job : jobs) {
        job->cancelled.store(true);
        // Its run has ended: the file is left to whoever ends it. A run still
        // going removes it when it ends.
        if (job->done) {
            QFile::remove(job->file);
            QFile::remove(job->partial);
        }
    }
    // A run none of whose files is wanted any more is ended; it is waited for,
    // so the tool is gone and its files with it.
    idle_.wait(lock, [this] {
        return std::all_of(runs_.begin(), runs_.end(), [](const auto& run) {
            return run->finished ||
                   !std::all_of(run->jobs.begin(), run->jobs.end(), [](const auto& j) { return j->cancelled.load(); });
        });
    });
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

Transcoder::Run Transcoder::runTool(const QStringList& arguments, const std::function<bool()>& cancelled,
                                    QByteArray* listing) {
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
    const auto drain = [&] {
        const QByteArray more = process.readAllStandardError();
        if (listing && listing->size() < kListingLimit)
            listing->append(more.left(kListingLimit - listing->size()));
        errors = (errors + more).right(kErrorTail);
    };
    // Wait in short slices: a quit must end the tool at once, and its error
    // output is drained as it comes so the tool never blocks on a full pipe.
    while (!process.waitForFinished(200)) {
        drain();
        if (process.state() == QProcess::NotRunning)
            break;
        if (quitting()) {
            process.kill();
            process.waitForFinished(5000);
            run.error = kEndedForQuit;
            return run;
        }
        if (cancelled && cancelled()) {
            process.kill();
            process.waitForFinished(5000);
            run.error = kEndedUnwanted;
            return run;
        }
    }
    drain();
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
        // So do runs still writing files no one wants any more: they remove them.
        for (const auto& run : runs_)
            if (!run->finished)
                for (const auto& job : run->jobs)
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
