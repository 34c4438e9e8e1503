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
// not split into seven fields (the seventh, the name, may be empty). A line that ends in "\"
// carries its name escaped ("\\", "\n", "\r", "\t", "\xHH"): the name is unescaped and kept
// exactly, its spaces and tabs at either end included. A line of the plain form, ending in a
// space, has the spaces and tabs at the ends of its name trimmed, as ever.
std::optional<MtpDirectoryEntry> directoryEntryFromLine(QStringView line);

// The name of an escaped listing line as the player holds it; an unknown or cut escape is kept as
// it stands.
QString unescapedListingName(QStringView escaped);

// Turns the client's output into entries chunk by chunk as it arrives (a character split between
// chunks is decoded whole), keeping only the entries and the line not yet ended. Past either
// limit it keeps nothing more and says so: a client that prints for ever must not take all the
// memory there is.
class MtpListingParser {
public:
    MtpListingParser(qint64 entryLimit, qint64 byteLimit) : entryLimit_(entryLimit), byteLimit_(byteLimit) {}
    // False once the output has gone past a limit.
    bool feed(QByteArrayView chunk);
    bool overLimit() const { return overLimit_; }
    // The bytes read so far.
    qint64 length() const { return bytes_; }
    // The name of the last entry so far; empty before the first.
    QString lastName() const { return entries_.isEmpty() ? QString() : entries_.constLast().fileName; }
    // The entries, the line left without a line feed included.
    QList<MtpDirectoryEntry> finish();

private:
    void takeLine(QStringView line);

    qint64 entryLimit_;
    qint64 byteLimit_;
    QStringDecoder decoder_{QStringDecoder::Utf8};
    QString partial_;
    bool atHead_ = true; // the "selected storage" lines at the head are dropped
    qint64 bytes_ = 0;
    bool overLimit_ = false;
    QList<MtpDirectoryEntry> entries_;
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
    // part of a listing would pass for a player missing the rest. One that prints more entries or
    // bytes than the limits allow is ended too: TooLarge, with no entries. A client that ends
    // with a non-zero status or a crash gives Failed, with the entries it printed.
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
