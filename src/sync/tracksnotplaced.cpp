#include "sync/tracksnotplaced.h"

#include "core/sidedatabases.h"

namespace syncengine {

namespace {

// A library row to copy whose file the card does not hold: its copy failed (a copy over a file
// already there leaves that file when it fails, so the player still finds one). A move that failed
// has become a copy; one that succeeded keeps its mark and is no copy.
const QString kNotPlaced = QStringLiteral(
    "select UUID from `items` where MustUpdate=1 and isOnDAP=0 and sourceFile<>'' and isDirectory=0 "
    "and UUID<>'' and filePath like ?");

bool valid(int card) {
    return card == 1 || card == 2;
}

} // namespace

QSet<QString> TracksNotPlaced::read(core::SideDatabases& databases, int card, const QString& root) {
    QSet<QString> ids;
    // The rows of the card's root, as the card's own loops select them.
    const QString pattern = QLatin1Char('%') + root + QLatin1Char('%');
    databases.inDatabase(card, [&](platform::SqliteConnection& db) {
        platform::SqliteResult r = db.executeQuery(kNotPlaced, {pattern});
        while (r.next())
            ids.insert(r.text(0));
    });
    return ids;
}

void TracksNotPlaced::set(int card, State state, QSet<QString> ids) {
    {
        std::lock_guard lock(mutex_);
        state_[card - 1] = state;
        ids_[card - 1] = std::move(ids);
    }
    ended_.notify_all();
}

void TracksNotPlaced::newSync() {
    for (int card : {1, 2})
        set(card, State::Unknown, {});
}

void TracksNotPlaced::copiesBegin(int card) {
    if (!valid(card))
        return;
    std::lock_guard lock(mutex_);
    state_[card - 1] = State::Copying;
}

void TracksNotPlaced::copiesEnded(core::SideDatabases& databases, int card, const QString& root) {
    if (valid(card))
        set(card, State::Ended, read(databases, card, root));
}

void TracksNotPlaced::copiesRedone(core::SideDatabases& databases, int card, const QString& root) {
    if (!valid(card))
        return;
    {
        std::lock_guard lock(mutex_);
        if (state_[card - 1] != State::Ended)
            return;
    }
    set(card, State::Ended, read(databases, card, root));
}

QSet<QString> TracksNotPlaced::forPlaylists(int card) {
    if (!valid(card))
        return {};
    std::unique_lock lock(mutex_);
    ended_.wait(lock, [&] { return state_[card - 1] != State::Copying; });
    return ids_[card - 1];
}

} // namespace syncengine
