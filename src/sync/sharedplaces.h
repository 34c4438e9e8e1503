#pragma once
// Places on a card whose owner may have changed. Tracks that would be one file on the card each
// get a file of their own: the first by source keeps the place, the others get numbered names
// (" 2", " (2)"). The numbers follow the order of the sources, so a track that comes or goes, or
// a real track whose name is a numbered one, hands them to other tracks: a file can then stand at
// a track's place holding another track's music, with the very size of that music (constant-
// bitrate encodes, WAVs, copies whose tags differ only in letter case). The size, which tells
// every other stale file, tells nothing there: such a file counts as the track's only once it was
// compared with the track's source, byte for byte.

#include <QString>

#include <QList>

#include <vector>

namespace platform {
class SqliteConnection;
}

namespace syncengine {

// A form of the mark a numbered name carries, as a card key: the text before the number and the
// text after it (" (" and ")"). A name may carry the form the sanitiser leaves of " (N)" now, or
// a plain one an earlier setting left.
struct NumberMarkForm {
    QString before, after;
};
using NumberMarks = QList<NumberMarkForm>;

struct PlaceToCompare {
    QString key;
    QString cardPath; // the file on the card, as the row names it
    QString source;   // the track's source, as the row holds it
};

// The library rows of a side whose file on the card has the size a copy would write, at a place
// of a group that shares a name: a place and its numbered places, two or more of them held by a
// row (a track's of this sync, or a file found on the card, which an earlier sync left). Each must
// hold its own track's music to stay; the caller compares, on whatever the player is.
std::vector<PlaceToCompare> placesToCompare(platform::SqliteConnection& db, const NumberMarks& marks);

} // namespace syncengine
