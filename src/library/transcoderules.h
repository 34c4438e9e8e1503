#pragma once
// What the library scan and the transcoder must agree on about a conversion before it happens:
// which files are converted, the extension a converted file gets, and the size record the
// transcoder leaves beside each conversion in the cache so that the next scan knows how large
// the converted copy is. Pure rules over the settings; callable from any thread.

#include <QSet>
#include <QString>
#include <QVariant>

#include <optional>

namespace core {
class Settings;
}

namespace library {

// The upper-case extensions of a kind: 1, the sources the transcoder converts; 2, what the MTP
// player scan counts (with "JPG" in the place of "AIF"). None for any other kind.
std::optional<QSet<QString>> validExtensionsFor(int kind);

// Whether a source is converted on copy: its extension, upper-cased, is not the target type
// itself and is one of kind 1. Does not look at `compressTarget`; callers test that first.
bool validFileForCompression(const QString& path, const QString& typeOfTranscode);
bool validFileForCompression(const QString& path, const core::Settings& settings);

// The extension of a converted file: "mp3" or "flac", capitalised ("Mp3", "Flac") while
// `capitalizeint` is 1; "" for any other target type, which has no conversion.
QString transcodeExtension(const QString& typeOfTranscode, qint64 capitalizeint);

// The names of a source's size record, in the cache folder (`tempCompressDataLocation`, ending
// in "/"), built from the last four components of the source path. A source with four
// components or fewer has no record; neither has one whose last four components hold "." or
// ".." (or whose player code does), which would name a file outside the cache.
struct TranscodeSizeRecordNames {
    QString current;     // the form of the current mode (with the rate, and the player code in
                         // multi-player mode): the only form the transcoder writes
    QString withoutRate; // the older form, read when the current one is absent
};
std::optional<TranscodeSizeRecordNames> transcodeSizeRecordNames(const QString& cacheFolder,
                                                                 const QString& sourcePath,
                                                                 const QString& compressRate, bool multiDAP,
                                                                 const QString& dapCode);

// The record's content: the converted size, a line feed, the source size ("%lld\n%lld").
QByteArray transcodeSizeRecordText(qint64 convertedSize, qint64 sourceSize);

// What the scan takes from a record for a source of the given size. Both sizes start as the
// file's own; a record of exactly two lines sets the source size to its second line (null when
// that is not a number) and, when that equals the file's size, the size to copy to its first
// line (null when not a number); a record of any other shape makes the size to copy 0.
struct TranscodeSizes {
    QVariant sizeToCopy;
    QVariant sourceSize;
};
TranscodeSizes sizesFromTranscodeSizeRecord(const QByteArray& content, qint64 fileSize);

// Looks the record up (the current form, else the older one) and applies it; the file's own
// size for both when there is none.
TranscodeSizes readTranscodeSizeRecord(const std::optional<TranscodeSizeRecordNames>& names, qint64 fileSize);

} // namespace library
