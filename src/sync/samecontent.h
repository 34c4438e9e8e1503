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

// Compares the card's file with the track's source, the whole of both: two recordings of one
// size can share their tags, their ends and any sample of their middles (a clean edit with a
// muted word), and a move that took the one for the other would hand a track music that is not
// its own for good, since every later sync finds the size it expects. The card's file is never
// followed through a link; neither open waits (a FIFO answers at once). *error gets the errno of
// an Unreadable answer.
ContentMatch sameContent(const QString& cardFile, const QString& source, int* error = nullptr);

// The bytes read from each file at a time.
constexpr qint64 kCompareBlock = qint64(1) << 20;

} // namespace syncengine
