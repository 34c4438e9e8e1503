#pragma once
// The recursive listing of one MTP storage ("storage ID", "lsext-r") in a client process of its
// own, read while it arrives, with reading and parsing progress in the side's detail text, each
// reply line becoming one MtpDirectoryEntry.

#include "core/appcontext.h"
#include "player/mtp/mtpreply.h"
#include "player/mtp/mtpshared.h"

#include <QByteArrayView>
#include <QList>
#include <QStringDecoder>

#include <atomic>
#include <functional>
#include <optional>

namespace player::mtp {

class MtpStorages;

struct MtpDirectoryEntry {
    QString fileID;
    int isDirectory = 0; // 1 for the folder format "3001"
    QString fileFormat;
    QString fileSize;
    QString fileDate; // "yyyy-MM-dd HH:mm:ss"
    QString fileName; // the path inside the storage
    bool operator==(const MtpDirectoryEntry&) const = default;
};

// Fields separated by runs of spaces (only the space separates); once `columns` fields are
// complete the rest of the line, its spaces kept, is one more field. The line's last character is
// never examined: the client ends each listing line with one character after the name.
QStringList splitLineBySpaces(QStringView line, int columns);

// One entry from a reply line, or nothing for a line of 20 characters or fewer, or one that does
// not split into seven fields (the seventh, the name, may be empty).
std::optional<MtpDirectoryEntry> directoryEntryFromLine(QStringView line);

// Collects the client's output chunk by chunk (a character split between chunks is decoded whole)
// and turns it into entries at the end.
class MtpListingParser {
public:
    void feed(QByteArrayView chunk);
    qsizetype length() const { return buffer_.size(); }
    // The second-to-last part of the buffer split at line feeds, when there are more than two.
    QString lastCompleteLine() const;
    // progress(remaining) is asked before each line; it decides itself whether to show anything.
    QList<MtpDirectoryEntry> finish(const std::function<void(qint64)>& progress = {});

private:
    QStringDecoder decoder_{QStringDecoder::Utf8};
    QString buffer_;
};

struct MtpListing {
    MtpStatus status = MtpStatus::Ok;
    QList<MtpDirectoryEntry> entries;
};

class MtpDirectoryListing {
public:
    MtpDirectoryListing(core::AppContext& ctx, MtpShared& shared, MtpStorages& storages);

    // Blocks its caller (a scan queue) until the client has ended and the reply is parsed. A
    // client that prints nothing for the silence limit is ended: TimedOut, with no entries, as a
    // part of a listing would pass for a player missing the rest. A client that ends with a
    // non-zero status or a crash gives Failed, with the entries it printed.
    MtpListing getMTPDirectoryOnStorage(const QString& storageName, int side);

    int mtpListingSide() const { return side_.load(); }

private:
    void show(core::StatusRow row, const QString& text);

    core::AppContext& ctx_;
    MtpShared& shared_;
    MtpStorages& storages_;
    std::atomic<int> side_{0};
};

} // namespace player::mtp
