#include "media/transcoder.h"

#include "core/appcontext.h"
#include "library/transcoderules.h"
#include "platform/childprocess.h"
#include "platform/foundationtext.h"
#include "platform/logging.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

using platform::fmt;
using platform::LogChannel;
using platform::LogLevel;
using platform::logTo;

namespace media {

namespace {

const QString kKeptPrefix = QStringLiteral("kept");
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
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size() || !file.commit()) {
        *error = file.errorString();
        return false;
    }
    return true;
}

// Replaces the file at `to` in one step, so no reader ever sees it missing or
// half written.
bool renameOnto(const QString& from, const QString& to) {
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

} // namespace

Transcoder::Transcoder(core::AppContext& ctx) : ctx_(ctx), scripts_(ctx.locations().scripts()) {}

Transcoder::~Transcoder() {
    shutDown();
}

void Transcoder::shutDown() {
    quitting_.store(true);
    scripts_.cancel();
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return running_ == 0; });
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

Transcoder::Run Transcoder::runTool(const QStringList& arguments) {
    Run run;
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

    const QVariantMap s = ctx_.settings().snapshot(
        {QStringLiteral("compressTarget"), QStringLiteral("typeOfTranscode"), QStringLiteral("compressRate"),
         QStringLiteral("capitalizeint"), QStringLiteral("multiDAP")});
    const QString type = s.value(QStringLiteral("typeOfTranscode")).toString();
    if (!s.value(QStringLiteral("compressTarget")).toBool() ||
        !library::validFileForCompression(source, type))
        return unchanged;
    logTo(LogChannel::Sync, LogLevel::Info, QStringLiteral("This is a valid filetype to compress: %@"),
          source);
    const QString extension =
        library::transcodeExtension(type, s.value(QStringLiteral("capitalizeint")).toLongLong());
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
    const QString rate = s.value(QStringLiteral("compressRate")).toString();
    const auto record = library::transcodeSizeRecordNames(
        folder, source, rate, s.value(QStringLiteral("multiDAP")).toBool(), ctx_.settings().dapCode());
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
    if (!isUsableTool(ffmpegPath(), &error))
        return finish(fail(source, destination, error));
    QDir().mkpath(folder);

    const QStringList arguments =
        type == QLatin1String("MP3") ? mp3Arguments(source, rate, partial) : flacArguments(source, partial);
    const Run converted = runTool(arguments);
    if (!converted.ok || sizeOf(partial) == 0) {
        QFile::remove(partial);
        return finish(fail(source, destination,
                           converted.ok ? QStringLiteral("the converter wrote nothing.") : converted.error));
    }
    if (!renameOnto(partial, target)) {
        QFile::remove(partial);
        return finish(fail(source, destination,
                           fmt(QStringLiteral("could not move the converted file to %@"), target)));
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
    }
    const QStringList names =
        QDir(folder).entryList({kKeptPrefix + QLatin1Char('*')}, QDir::Files | QDir::System);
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
