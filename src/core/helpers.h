#pragma once
// Small shared services: cache folder paths, single files in Documents, MD5 short names, the URL
// query encoding of web requests, the emptiness test and the byte-count text.

#include "platform/locations.h"

#include <QString>
#include <QVariant>

#include <functional>

namespace core {

class CacheFolders {
public:
    explicit CacheFolders(const platform::Locations& locations) : locations_(locations) {}

    // Each path ends in "/". Only the script-data folder is created on request; users of the
    // others create them before they write.
    QString tempPlaylistLocation() const;
    QString tempCompressDataLocation() const;
    QString tempScriptdataLocation() const;
    QString tempArtLocation() const;

    // An empty file of that name in Documents (replacing one), and its removal. A name holding
    // "/" or ".." is refused: these helpers never reach outside Documents.
    bool createFileWithName(const QString& name) const;
    bool deleteFileWithName(const QString& name) const;

private:
    QString cacheFolder(const char* name) const;
    const platform::Locations& locations_;
};

// Digests of the text's UTF-8 bytes up to the first zero byte, in uppercase hexadecimal.
QString MD5String(const QString& text);      // bytes 1, 3, 5, ..., 15: 16 digits
QString MD5LongString(const QString& text);  // all 16 bytes: 32 digits
QString MD5ShortString(const QString& text); // "-" and bytes 1, 3, 5, 7

// Query encoding: space -> "+", A-Z a-z 0-9 . - _ ~ kept, every other byte "%XX".
QString urlencode(const QString& text);
inline QString urlEncode(const QString& text) {
    return urlencode(text);
}

bool isNilOrEmpty(const QVariant& value);

// A byte count as text: divided by 1024 while above 1024 and below the largest unit allowed,
// with at least two digits: 0 -> "00 bytes", 1536 -> "01 KB". Units stop at "TB".
QString sizeAsString(quint64 count, int maxUnit);
QString sizeAsString(quint64 count);

// The music folder below a card's root (`DAPDirectory`) as the destinations use it: its parts
// without the empty ones and "." ("/Music/", "Music/", "./Music" and "Music" are one folder), a
// ".." as "Unknown" (as in any destination); "" for none, the card root itself.
QString musicFolderBelowRoot(const QString& dapDirectory);

// The music folder's path on a card as the library's rows name it: the card root, "/" and the
// folder above, through the path sanitiser every destination passes before it becomes a row
// (accents, the letters its level replaces, a space before a "/"); "" when there is none.
// Whatever compares the card's paths with the music folder takes this form, so that it finds
// the files the copies put there.
QString musicFolderOnCard(const QString& cardRoot, const QString& dapDirectory,
                          const std::function<QString(const QString&)>& pathSanitiser);

} // namespace core
