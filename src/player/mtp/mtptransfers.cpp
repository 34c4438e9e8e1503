#include "player/mtp/mtptransfers.h"

#include "platform/logging.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <limits>

namespace player::mtp {

using platform::LogChannel;
using platform::LogLevel;
using platform::logTo;

namespace {

constexpr qint64 kSpeedMax = std::numeric_limits<qint32>::max();
// The speed assumed until three copies of an extension have been timed, and the slowest speed
// any copy is timed with: a USB 2 link to a working player always beats it. A transfer that is
// slower but under way is not ended by its limit, as the runner pushes the deadline while the
// client reports progress; the limit is for a player that has stopped answering, which it then
// finds in minutes. A learned speed can be far below any link's: a small file's time is mostly
// the client starting and opening the player.
constexpr qint64 kUntimedSpeed = 1024 * 1024;
// The speed the learning averages with while fewer than three copies are timed.
constexpr qint64 kUntimedLearningSpeed = 512;
constexpr qint64 kTimedSamples = 3;
constexpr qint64 kLearnedSamples = 5;
constexpr qint64 kSmallestTimedCopy = 4000;

bool isDotName(QStringView name) {
    return name == QLatin1String(".") || name == QLatin1String("..");
}

void logRefused(const QString& path) {
    logTo(LogChannel::Mtp, LogLevel::Error,
          QStringLiteral("Refused an MTP transfer of a path the client cannot take: %@"), path);
}

} // namespace

MtpTransfers::MtpTransfers(core::AppContext& ctx, MtpShared& shared, MtpRunner& runner, MtpStorages& storages,
                           MtpBatch& batch, TransferNotices& notices)
    : ctx_(ctx), shared_(shared), runner_(runner), storages_(storages), batch_(batch), notices_(notices) {}

std::optional<PlayerPath> MtpTransfers::splitPlayerPath(const QString& path) {
    const qsizetype first = path.indexOf(QLatin1Char('/'));
    if (first < 0)
        return std::nullopt;
    PlayerPath p;
    p.storage = path.left(first);
    QString rest = path.mid(first);
    while (rest.size() > 1 && rest.endsWith(QLatin1Char('/')))
        rest.chop(1);
    const qsizetype last = rest.lastIndexOf(QLatin1Char('/'));
    p.file = rest.mid(last + 1);
    const QString parent = rest.left(last);
    p.folder = (parent.isEmpty() ? QStringLiteral("/") : parent) + QLatin1Char('/');
    if (p.file.isEmpty() || isDotName(p.file))
        return std::nullopt;
    // Nothing is written or removed outside the storage: a step up or a step in place is refused.
    for (QStringView part : QStringView(p.folder).split(QLatin1Char('/')))
        if (isDotName(part))
            return std::nullopt;
    return p;
}

QString MtpTransfers::pathExtension(const QString& path) {
    const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot <= 0 ? QString() : name.mid(dot + 1);
}

double MtpTransfers::copyTimeout(qint64 size, qint64 speed) {
    const quint64 perSecond = static_cast<quint64>(std::max<qint64>(speed, 1));
    const quint64 expected = static_cast<quint64>(std::max<qint64>(size, 0)) / perSecond;
    return std::max(30.0, 2.0 * static_cast<double>(expected));
}

qint32 MtpTransfers::learnedSpeed(qint64 count, qint64 speed, qint64 size, double intervalSeconds) {
    if (!(intervalSeconds > 0))
        intervalSeconds = 1;
    const double rate = std::trunc(static_cast<double>(size) / intervalSeconds);
    const qint64 sample = static_cast<qint64>(std::clamp(rate, 1.0, static_cast<double>(kSpeedMax)));
    count = std::clamp<qint64>(count, 0, kLearnedSamples);
    speed = std::clamp<qint64>(speed, 1, kSpeedMax);
    const qint64 average = (count * speed + sample) / (count + 1);
    return static_cast<qint32>(std::clamp<qint64>(average, 1, kSpeedMax));
}

MtpExecution MtpTransfers::execute(const QStringList& lines, double timeout, int retries, bool isCopy) {
    if (executor_)
        return executor_(lines, timeout, retries, isCopy);
    MtpExecution run;
    run.reply = runner_.executeMTPCommand(lines, timeout, retries, isCopy, true);
    run.start = runner_.mtpCommandStart();
    run.end = runner_.mtpCommandEnd();
    return run;
}

std::optional<QString> MtpTransfers::storageLineFor(const PlayerPath& path, const QString& whole) {
    // The table of the last listing, looked up as the scan looked it up, so a copy reaches the
    // storage that was scanned.
    const auto id = storages_.getMTPDriveIDFromName(path.storage);
    if (!id)
        return std::nullopt;
    const auto word = quotedMtpWord(*id);
    if (!word) {
        logRefused(whole);
        return std::nullopt;
    }
    return QStringLiteral("storage ") + *word;
}

std::optional<PlayerFileWords> MtpTransfers::playerFileWords(const QString& path) {
    const auto parts = splitPlayerPath(path);
    if (!parts) {
        logRefused(path);
        return std::nullopt;
    }
    const auto storageLine = storageLineFor(*parts, path);
    if (!storageLine)
        return std::nullopt;
    const auto folder = quotedMtpWord(parts->folder);
    const auto name = quotedMtpWord(parts->file);
    if (!folder || !name) {
        logRefused(path);
        return std::nullopt;
    }
    return PlayerFileWords{*storageLine, *folder, *name};
}

MtpTransferOutcome MtpTransfers::copyFileUsingMTPFrom(const QString& source, const QString& destination,
                                                      int side) {
    const bool batched = ctx_.settings().get(core::keys::BatchMTPCommands);
    core::ConvertedFile pair;
    pair.file = source;
    pair.destination = destination;
    if (core::Transcoder* transcoder = ctx_.transcoder()) {
        // A batched copy is read when the batch runs, after later conversions of this side: it
        // needs a converted file of its own, which the batch releases when it is done with it.
        pair = transcoder->convertedFiles(
            source, destination, side, batched ? core::ConvertedOutput::Kept : core::ConvertedOutput::Shared);
        if (pair.failed()) {
            logTo(LogChannel::Mtp, LogLevel::Error, QStringLiteral("Could not convert %@ for the player: %@"),
                  source, pair.error);
            return MtpTransferOutcome::Failed;
        }
    }
    const auto words = playerFileWords(pair.destination);
    if (!words)
        return MtpTransferOutcome::Skipped;
    const auto fileWord = quotedMtpWord(pair.file);
    if (!fileWord) {
        logRefused(pair.file);
        return MtpTransferOutcome::Skipped;
    }
    if (shared_.progressDueIfStarted())
        updateMTPStatistics();

    const QString mkpathLine = QStringLiteral("mkpath ") + words->folder;
    const QString cdLine = QStringLiteral("cd ") + words->folder;

    if (batched) {
        // In the batch file the first "%" of the local path is escaped; the client reads "\%" as "%".
        QString localWord = *fileWord;
        const qsizetype percent = localWord.indexOf(QLatin1Char('%'));
        if (percent >= 0)
            localWord.insert(percent, QLatin1Char('\\'));
        const QString putLine = QStringLiteral("put ") + localWord + QLatin1Char(' ') + words->name;
        return batch_.appendCommand(words->storageLine, mkpathLine, {mkpathLine, cdLine}, putLine, destination)
                   ? MtpTransferOutcome::Recorded
                   : MtpTransferOutcome::Failed;
    }

    const QString putLine = QStringLiteral("put ") + *fileWord + QLatin1Char(' ') + words->name;
    const QFileInfo info(pair.file);
    const qint64 size = info.exists() ? info.size() : 0;
    const QString ext = pathExtension(pair.file);
    const QString speedKey = QStringLiteral("mtpSpeedFor") + ext;
    const QString countKey = QStringLiteral("mtpXfersFor") + ext;
    platform::UserDefaults& defaults = ctx_.defaults();
    qint64 speed = 0, count = 0;
    if (defaults.contains(speedKey)) {
        speed = defaults.integerValue(speedKey);
        count = defaults.integerValue(countKey);
    }
    // A stored speed of 0 or below cannot time anything: it counts as no record.
    if (speed <= 0)
        speed = count = 0;
    speed = std::min(speed, kSpeedMax);
    count = std::max<qint64>(count, 0);
    if (count < kTimedSamples)
        speed = kUntimedLearningSpeed;

    const MtpExecution run = execute({words->storageLine, mkpathLine, cdLine, putLine},
                                     copyTimeout(size, std::max(speed, kUntimedSpeed)), 3, true);
    if (!run.reply.ok())
        return failure(run.reply);
    // Only a copy that was carried out says how fast the player is; a refused or failed one
    // would teach a speed that makes later time limits too short.
    if (count < kLearnedSamples && size >= kSmallestTimedCopy)
        learnSpeed(ext, count, speed, size, run);
    return MtpTransferOutcome::Done;
}

void MtpTransfers::learnSpeed(const QString& ext, qint64 count, qint64 speed, qint64 size,
                              const MtpExecution& run) {
    const double interval = std::chrono::duration<double>(run.end - run.start).count();
    const qint32 learned = learnedSpeed(count, speed, size, interval);
    const QString speedKey = QStringLiteral("mtpSpeedFor") + ext;
    ctx_.defaults().apply({{speedKey, qint64(learned)}, {QStringLiteral("mtpXfersFor") + ext, count + 1}});
    logTo(LogChannel::Mtp, LogLevel::Info, QStringLiteral("Saved a MTP copy speed of %d for %@ based on %ld"),
          learned, speedKey, count + 1);
}

MtpTransferOutcome MtpTransfers::deleteFileUsingMTPFrom(const QString& path, int) {
    const auto words = playerFileWords(path);
    if (!words)
        return MtpTransferOutcome::Skipped;
    const QString cdLine = QStringLiteral("cd ") + words->folder;
    const QString rmLine = QStringLiteral("rm ") + words->name;
    if (ctx_.settings().get(core::keys::BatchMTPCommands))
        return batch_.appendCommand(words->storageLine, cdLine, {cdLine}, rmLine) ? MtpTransferOutcome::Recorded
                                                                                  : MtpTransferOutcome::Failed;
    const MtpExecution run = execute({words->storageLine, cdLine, rmLine}, 10, 1, false);
    if (run.reply.ok())
        return MtpTransferOutcome::Done;
    // The client's status 2: it reached the storage, and the player has no such file or would not
    // remove it. That is this file's error alone, not a sign that the player has gone.
    const bool refused = run.reply.status == MtpStatus::Failed &&
                         run.reply.exitStatus == QProcess::NormalExit && run.reply.exitCode == 2;
    return refused ? MtpTransferOutcome::Refused : failure(run.reply);
}

MtpTransferOutcome MtpTransfers::failure(const MtpReply& reply) {
    if (reply.status == MtpStatus::Stopped)
        return MtpTransferOutcome::Stopped;
    // The client found no player, or not the storage it was sent to (the player unplugged, locked,
    // or its card taken out).
    if (reply.status == MtpStatus::Failed && (reply.errors.contains(QLatin1String("no mtp device found")) ||
                                              reply.errors.contains(QLatin1String("no storage with id"))))
        return MtpTransferOutcome::Gone;
    return MtpTransferOutcome::Failed;
}

MtpTransferOutcome MtpTransfers::fetchFileUsingMTP(const QString& path, const QString& local, qint64 size) {
    const auto words = playerFileWords(path);
    if (!words)
        return MtpTransferOutcome::Skipped;
    const auto localWord = quotedMtpWord(local);
    if (!localWord) {
        logRefused(path);
        return MtpTransferOutcome::Skipped;
    }
    const MtpExecution run =
        execute({words->storageLine, QStringLiteral("cd ") + words->folder,
                 QStringLiteral("get ") + words->name + QLatin1Char(' ') + *localWord},
                copyTimeout(size, kUntimedSpeed), 1, false);
    return run.reply.ok() ? MtpTransferOutcome::Done : failure(run.reply);
}

void MtpTransfers::clearMTPSpeedCache() {
    QStringList keys;
    for (const char* ext : {"m3u", "m3u8", "mp3", "m4a", "wav", "jpg", "aac"})
        keys << QStringLiteral("mtpSpeedFor") + QLatin1String(ext);
    // The sample counts stay: a count is read only beside its speed.
    ctx_.defaults().apply({}, keys);
    notices_.popOver(QStringLiteral("MTP Speed Cache has been cleared."), QStringLiteral("OK"));
}

} // namespace player::mtp
