#include "player/mtp/mtplisting.h"
#include "platform/childprocess.h"

#include "core/helpers.h"
#include "platform/logging.h"
#include "platform/mainthread.h"
#include "player/mtp/mtpstorages.h"

#include <QProcess>
#include <QThread>

namespace player::mtp {

using platform::LogChannel;
using platform::LogLevel;
using platform::logTo;

QStringList splitLineBySpaces(QStringView line, int columns) {
    QStringList fields;
    QString current;
    bool inRun = false;
    for (qsizetype i = 0; i + 1 < line.size(); ++i) {
        const QChar c = line.at(i);
        if (c != QLatin1Char(' ')) {
            current += c;
            inRun = false;
            continue;
        }
        if (fields.size() >= columns) {
            current += c;
            continue;
        }
        if (inRun)
            continue;
        inRun = true;
        if (!current.isEmpty()) {
            fields << current;
            current.clear();
        }
    }
    qsizetype lead = 0;
    while (lead < current.size() && current.at(lead) == QLatin1Char(' '))
        ++lead;
    fields << current.mid(lead);
    return fields;
}

std::optional<MtpDirectoryEntry> directoryEntryFromLine(QStringView line) {
    if (line.size() <= 20)
        return std::nullopt;
    const QStringList f = splitLineBySpaces(line, 6);
    if (f.size() < 7)
        return std::nullopt;
    MtpDirectoryEntry e;
    e.fileID = f.at(0);
    e.fileFormat = f.at(2);
    e.isDirectory = e.fileFormat == QLatin1String("3001") ? 1 : 0;
    e.fileSize = f.at(3);
    e.fileDate = f.at(4) + QLatin1Char(' ') + f.at(5);
    if (e.fileDate.size() < 10)
        e.fileDate = QStringLiteral("1971-01-01 01:01:01");
    QStringView name = f.at(6);
    while (!name.isEmpty() && (name.front() == QLatin1Char(' ') || name.front() == QLatin1Char('\t')))
        name = name.mid(1);
    while (!name.isEmpty() && (name.back() == QLatin1Char(' ') || name.back() == QLatin1Char('\t')))
        name.chop(1);
    // An entry without a name is kept as the client printed it: what it means is the scan's call.
    e.fileName = name.toString();
    return e;
}

void MtpListingParser::feed(QByteArrayView chunk) {
    buffer_ += decoder_.decode(chunk);
}

QString MtpListingParser::lastCompleteLine() const {
    const qsizetype last = buffer_.lastIndexOf(QLatin1Char('\n'));
    if (last <= 0)
        return {};
    const qsizetype before = buffer_.lastIndexOf(QLatin1Char('\n'), last - 1);
    if (before < 0)
        return {};
    return buffer_.mid(before + 1, last - before - 1);
}

QList<MtpDirectoryEntry> MtpListingParser::finish(const std::function<void(qint64)>& progress) {
    buffer_ += decoder_.decode(QByteArrayView());
    const QStringView all(buffer_);
    QList<QStringView> lines = all.split(QLatin1Char('\n'));
    qsizetype firstLine = 0;
    while (firstLine < lines.size() && lines.at(firstLine).contains(QLatin1String("selected storage")))
        ++firstLine;
    QList<MtpDirectoryEntry> entries;
    entries.reserve(lines.size() - firstLine);
    qint64 remaining = lines.size() - firstLine;
    for (qsizetype i = firstLine; i < lines.size(); ++i) {
        --remaining;
        if (progress)
            progress(remaining);
        if (auto e = directoryEntryFromLine(lines.at(i)))
            entries << std::move(*e);
    }
    return entries;
}

MtpDirectoryListing::MtpDirectoryListing(core::AppContext& ctx, MtpShared& shared, MtpStorages& storages)
    : ctx_(ctx), shared_(shared), storages_(storages) {}

void MtpDirectoryListing::show(core::StatusRow row, const QString& text) {
    ctx_.board().setDetail(row, text);
}

MtpListing MtpDirectoryListing::getMTPDirectoryOnStorage(const QString& storageName, int side) {
    side_ = side;
    const auto id = storages_.getMTPDriveIDFromName(storageName);
    const auto word = id ? quotedMtpWord(*id) : std::nullopt;
    if (!word)
        return {MtpStatus::NoStorage, {}};
    const QStringList arguments{QStringLiteral("storage ") + *word, QStringLiteral("lsext-r"),
                                QStringLiteral("quit")};
    shared_.startProgressClockIfUnset();
    const QString path = shared_.clientPath();
    if (path.isEmpty())
        return {MtpStatus::NoClient, {}};

    // A listing belongs on a worker; one run on the main thread shows no progress texts (the
    // window could not draw them before it ends).
    const bool onMain = platform::isMainThread();
    if (onMain)
        logTo(LogChannel::General, LogLevel::Error, QStringLiteral("Thread error line %d"), __LINE__);
    // The bytes read go to the card's detail line (the right one for a listing of no card), the
    // items left and the end only to a card's own.
    const core::StatusRow readRow = side == 1 ? core::StatusRow::Card1 : core::StatusRow::Card2;
    const std::optional<core::StatusRow> sideRow = side == 1   ? std::optional(core::StatusRow::Card1)
                                                   : side == 2 ? std::optional(core::StatusRow::Card2)
                                                               : std::nullopt;

    // The listing waits for a command of the runner to finish rather than starting a second
    // client on the player beside it. Never on the main thread: the runner's command may itself
    // be waiting for the main thread (the not-responding alert), and the interface would freeze.
    MtpTaskSlot::Token token = 0;
    const auto waitUntil =
        std::chrono::steady_clock::now() +
        std::chrono::milliseconds(onMain ? 0 : static_cast<qint64>(shared_.timing().listingSlotWait * 1000));
    while (!(token = shared_.slot().claim())) {
        if (std::chrono::steady_clock::now() >= waitUntil) {
            logTo(LogChannel::Mtp, LogLevel::Error,
                  QStringLiteral("Attempt to run mtp task failed - task is already running"));
            return {MtpStatus::Refused, {}};
        }
        QThread::msleep(50);
    }

    QProcess process;
    platform::prepareChildProcess(process, path, arguments);
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start();
    if (!process.waitForStarted()) {
        shared_.slot().release(token);
        logTo(LogChannel::Mtp, LogLevel::Error, QStringLiteral("Could not start the MTP client %@: %@"), path,
              process.errorString());
        return {MtpStatus::LaunchFailed, {}};
    }
    shared_.slot().setProcess(token, process.processId());

    // The listing has no overall limit, as a large player takes long; only a client that stops
    // printing is taken for hung, or it would keep the slot and every later command refused.
    using Clock = std::chrono::steady_clock;
    const auto silence = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(shared_.timing().listingSilence));
    Clock::time_point deadline = Clock::now() + silence;
    MtpListingParser parser;
    for (;;) {
        const bool ready = process.waitForReadyRead(250);
        if (process.state() == QProcess::NotRunning)
            // Reaped: its PID may go to another process from now on.
            shared_.slot().clearProcess(token);
        const QByteArray chunk = process.readAllStandardOutput();
        if (!chunk.isEmpty()) {
            deadline = Clock::now() + silence;
            parser.feed(chunk);
            if (!onMain && shared_.progressDue() && !shared_.mtpBatchBusy) {
                const QString last = parser.lastCompleteLine();
                const QStringList fields = splitLineBySpaces(last, 6);
                if (fields.size() >= 7)
                    show(readRow,
                         platform::fmt(QStringLiteral("%@ read: %@"),
                                       core::sizeAsString(quint64(parser.length()), 2), fields.at(6)));
                else
                    show(readRow, platform::fmt(QStringLiteral("Read %@ of file information from DAP..."),
                                                core::sizeAsString(quint64(parser.length()))));
            }
        }
        if (!ready && process.state() == QProcess::NotRunning) {
            parser.feed(process.readAllStandardOutput());
            break;
        }
        if (Clock::now() >= deadline) {
            logTo(LogChannel::Mtp, LogLevel::Error,
                  QStringLiteral("MTP directory listing printed nothing for %d s; ending the client."),
                  static_cast<int>(shared_.timing().listingSilence));
            endClient(process, shared_.timing().terminateGrace);
            shared_.slot().release(token);
            return {MtpStatus::TimedOut, {}};
        }
    }
    shared_.slot().release(token);

    MtpListing listing;
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        listing.status = MtpStatus::Failed;
    listing.entries = parser.finish([&](qint64 remaining) {
        if (!onMain && sideRow && shared_.progressDue())
            show(*sideRow, platform::fmt(QStringLiteral("%lld items to go..."), remaining));
    });
    if (!onMain && side == 1)
        show(core::StatusRow::Card1, QStringLiteral("Done getting MTP directory of left storage."));
    else if (!onMain && side == 2)
        show(core::StatusRow::Card2, QStringLiteral("Done getting MTP directory of right storage."));
    return listing;
}

} // namespace player::mtp
