#pragma once
// The library tracks a sync meant to put on each card and that have no file there once the card's
// copies have ended, by "Persistent ID": the playlists leave them out, so that a player never
// looks for a file that is not on its card. A card's playlists may name the other card's tracks,
// and with two card workers the other card may still be copying when they are written: the answer
// for a card then waits for its copies to end.
//
// Filled by the card workers (each card's database is read once, after its copies); read by the
// playlist writer on either worker.

#include <QSet>
#include <QString>

#include <condition_variable>
#include <mutex>

namespace core {
class SideDatabases;
}

namespace syncengine {

class TracksNotPlaced {
public:
    // A sync begins: nothing is known of either card, and every track is named.
    void newSync();
    // The card's moves, deletes and copies begin on a worker of their own.
    void copiesBegin(int card);
    // They ended: the copies that failed (a failed move became one).
    void copiesEnded(core::SideDatabases& databases, int card, const QString& root);
    // The card's copies were carried out later (an MTP batch): read again, when they had ended.
    void copiesRedone(core::SideDatabases& databases, int card, const QString& root);
    // The tracks of the card to leave out of a playlist; waits while its copies run. None for a
    // card whose copies have not begun in this sync.
    QSet<QString> forPlaylists(int card);

private:
    enum class State { Unknown, Copying, Ended };
    static QSet<QString> read(core::SideDatabases& databases, int card, const QString& root);
    void set(int card, State state, QSet<QString> ids);

    std::mutex mutex_;
    std::condition_variable ended_;
    State state_[2] = {State::Unknown, State::Unknown};
    QSet<QString> ids_[2];
};

} // namespace syncengine
