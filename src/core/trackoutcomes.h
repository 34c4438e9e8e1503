#pragma once
// What became of each track a sync meant to put on a card: placed, and where on the card, or not
// placed, and why. The playlists name a track only where this says it was placed, by the path it
// was placed at; a track the sync meant to place and did not is an error of the sync. One record
// per sync, reset when the sync begins.
//
// Tracks are known by their source (the path the library's rows hold in `sourceFile`): two
// entries of the library that name one file are one file on the card, and a track without a
// persistent ID is still known.
//
// Who writes it: a card's worker, when its changes begin and once they have ended (what the card
// then holds, read from its side database); whoever meets a failure of one track (the marking,
// the copies, an MTP batch that did not deliver) notes it. Who reads it: the playlist writer on
// either card's worker, and the end of a card's changes. A card's placements are asked for while
// the other card may still be changing: the answer waits until its changes have ended.

#include <QHash>
#include <QString>

#include <condition_variable>
#include <mutex>
#include <optional>

namespace core {

class TrackOutcomes {
public:
    // Source -> the track's path on the card, below the card's root ("/Music/Artist/Album/x.mp3").
    // A track kept by a row without a size is also listed by its persistent ID (byPersistentId):
    // one whose Location names no file any more is kept under the source it had.
    using Placements = QHash<QString, QString>;
    // The entry of a persistent ID: no source (a text of a library file) holds a NUL.
    static QString byPersistentId(const QString& id) { return QChar(u'\0') + id; }

    // A sync begins: nothing is known of either card.
    void newSync();
    // The card's changes begin: what it holds now, before any of them. Its placements are asked
    // for from now on only once its changes have ended.
    void changesBegin(int card, Placements holds);
    // They ended (or a stop or a failure ended them): what the card holds now; none when that
    // cannot be read any more (a stop emptied the databases): what it held as they began stands.
    void changesEnded(int card, std::optional<Placements> holds);
    // What the card holds read again after its changes were carried out later (an MTP batch);
    // nothing changes unless its changes had ended.
    void changesRedone(int card, std::optional<Placements> holds);
    // A track of the card the sync meant to place and did not; `why` in words. It outweighs a
    // placement read before or after (the file at the track's place is not the track's, or did
    // not arrive where the rows say it did). The failure is the noter's to report.
    void notPlaced(int card, const QString& source, const QString& why);
    // A failure of a track's change, reported by the noter; what the card holds still decides
    // whether the track is there (a copy over an older version that failed leaves that version).
    void changeFailed(int card, const QString& source, const QString& why);

    // Whether the card's changes began in this sync.
    bool changesBegan(int card);
    // Whether they began and have not ended.
    bool changing(int card);
    // The tracks the card holds as this sync placed them (or left them); waits while the card's
    // changes run. None when its changes did not begin in this sync: nothing is known of it.
    std::optional<Placements> placedOn(int card);
    // The tracks of the card noted as not placed or as failed, with why.
    QHash<QString, QString> notedOn(int card);

private:
    enum class State { Unknown, Changing, Ended };
    struct Card {
        State state = State::Unknown;
        Placements holds;
        QHash<QString, QString> notPlaced, failed;
    };
    static bool valid(int card) { return card == 1 || card == 2; }

    std::mutex mutex_;
    std::condition_variable ended_;
    Card cards_[2];
};

} // namespace core
