#pragma once
// Whether a file on the card holds a track's music, before a move gives it the track's name. The
// card's file was paired with the track by its size alone: another track dropped from the
// library, or a recording of the person's own, can have that size too.

#include <QString>
#include <QtGlobal>

namespace syncengine {

enum class ContentMatch {
    Same,
    Different,
    Unreadable, // one of the two could not be opened or read, or is no regular file
};

// Compares the card's file with the track's source. A file up to kWholeLimit is compared whole;
// a larger one by its size, its first and last kSample bytes and samples at its quarter points,
// which is where tags and music differ between two files of one size. The card's file is never
// followed through a link; neither open waits (a FIFO answers at once). *error gets the errno
// of an Unreadable answer.
ContentMatch sameContent(const QString& cardFile, const QString& source, int* error = nullptr);

constexpr qint64 kWholeLimit = qint64(1) << 20;
constexpr qint64 kSample = qint64(64) << 10;

} // namespace syncengine
