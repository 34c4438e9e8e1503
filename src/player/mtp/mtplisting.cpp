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
    if (line.back() == QLatin1Char('\\')) {
        e.fileName = unescapedListingName(f.at(6));
        return e;
    }
    QStringView name = f.at(6);
    while (!name.isEmpty() && (name.front() == QLatin1Char(' ') || name.front() == QLatin1Char('\t')))
        name = name.mid(1);
    while (!name.isEmpty() && (name.back() == QLatin1Char(' ') || name.back() == QLatin1Char('\t')))
        name.chop(1);
    // An entry without a name is kept as the client printed it: what it means is the scan's call.
    e.fileName = name.toString();
    return e;
}

QString unescapedListingName(QStringView escaped) {
    QString name;
    name.reserve(escaped.size());
    for (qsizetype i = 0; i < escaped.size(); ++i) {
        const QChar c = escaped.at(i);
        if (c != QLatin1Char('\\') || i + 1 >= escaped.size()) {
            name += c;
            continue;
        }
        const QChar next = escaped.at(i + 1);
        if (next == QLatin1Char('\\') || next == QLatin1Char('n') || next == QLatin1Char('r') ||
            next == QLatin1Char('t')) {
            name += next == QLatin1Char('n')   ? QLatin1Char('\n')
                    : next == QLatin1Char('r') ? QLatin1Char('\r')
                    : next == QLatin1Char('t') ? QLatin1Char('\t')
                                               : QLatin1Char('\\');
            ++i;
            continue;
        }
        bool ok = false;
        const uint code =
            next == QLatin1Char('x') && i + 3 < escaped.size() ? escaped.mid(i + 2, 2).toUInt(&ok, 16) : 0;
        if (ok) {
            name += QChar(code);
            i += 3;
        } else {
            name += c;
        }
    }
    return name;
}

bool MtpListingParser::feed(QByteArrayView chunk) {
    if (overLimit_)
        return false;
    bytes_ += chunk.size();
    if (bytes_ > byteLimit_) {
        overLimit_ = true;
        partial_.clear();
        return false;
    }
    // Only the new text is searched for line feeds: a long line is not read again at every chunk.
    qsizetype from = partial_.size();
    partial_ += decoder_.decode(chunk);
    qsizetype start = 0;
    for (qsizetype end; (end = partial_.indexOf(QLatin1Char('\n'), from)) >= 0; from = start = end + 1) {
        takeLine(QStringView(partial_).mid(start, end - start));
        if (overLimit_) {
            partial_.clear();
            return false;
        }
    }
    partial_.remove(0, start);
    return true;
}

void MtpListingParser::takeLine(QStringView line) {
    if (atHead_ && line.contains(QLatin1String("selected storage")))
        return;
    atHead_ = false;
    auto e = directoryEntryFromLine(line);
    if (!e)
        return;
    if (entries_.size() >= entryLimit_) {
        overLimit_ = true;
        return;
    }
    entries_ << std::move(*e);
}

QList<MtpDirectoryEntry> MtpListingParser::finish() {
    if (!overLimit_) {
        partial_ += decoder_.decode(QByteArrayView());
        takeLine(partial_);
        partial_.clear();
    }
    return overLimit_ ? QList<MtpDirectoryEntry>() : std::move(entries_);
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
    // end only to a card's own.
    const core::StatusRow readRow = side == 1 ? core::StatusRow::Card1 : core::StatusRow::Card2;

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
    MtpListingParser parser(shared_.timing().listingEntryLimit, shared_.timing().listingByteLimit);
    for (;;) {
        const bool ready = process.waitForReadyRead(250);
        if (process.state() == QProcess::NotRunning)
            // Reaped: its PID may go to another process from now on.
            shared_.slot().clearProcess(token);
        const QByteArray chunk = process.readAllStandardOutput();
        if (!chunk.isEmpty()) {
            deadline = Clock::now() + silence;
            parser.feed(chunk);
            if (!parser.overLimit() && !onMain && shared_.progressDue() && !shared_.mtpBatchBusy) {
                const QString last = parser.lastName();
                if (!last.isEmpty())
                    show(readRow, platform::fmt(QStringLiteral("%@ read: %@"),
                                                core::sizeAsString(quint64(parser.length()), 2), last));
                else
                    show(readRow, platform::fmt(QStringLiteral("Read %@ of file information from DAP..."),
                                                core::sizeAsString(quint64(parser.length()))));
            }
        }
        if (!ready && process.state() == QProcess::NotRunning) {
            parser.feed(process.readAllStandardOutput());
            break;
        }
        if (parser.overLimit()) {
            // No player holds this much: the client is broken or something else answers in its
            // place. What it printed says nothing of the player, and is not kept.
            logTo(LogChannel::Mtp, LogLevel::Error,
                  QStringLiteral("The MTP directory listing of %@ went past %lld entries or %lld bytes; "
                                 "ending the client."),
                  storageName, shared_.timing().listingEntryLimit, shared_.timing().listingByteLimit);
            endClient(process, shared_.timing().terminateGrace);
            shared_.slot().release(token);
            return {MtpStatus::TooLarge, {}};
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
    listing.entries = parser.finish();
    if (parser.overLimit()) {
        logTo(LogChannel::Mtp, LogLevel::Error,
              QStringLiteral("The MTP directory listing of %@ went past %lld entries or %lld bytes."),
              storageName, shared_.timing().listingEntryLimit, shared_.timing().listingByteLimit);
        return {MtpStatus::TooLarge, {}};
    }
    if (!onMain && side == 1)
        show(core::StatusRow::Card1, QStringLiteral("Done getting MTP directory of left storage."));
    else if (!onMain && side == 2)
        show(core::StatusRow::Card2, QStringLiteral("Done getting MTP directory of right storage."));
    return listing;
}

} // namespace player::mtp
