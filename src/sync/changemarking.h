#pragma once
// Deciding what a sync does with each file. Once the scans have entered into a side's `items`
// table every file the library wants on that card and every file found on it, the marking sets
// the action flags: copy (MustUpdate), delete (MustDelete), or move a file already on the card
// instead of deleting and copying the same music (MustMove). It then drops every row outside the
// card's music folder, so nothing outside it is ever touched. After the moves, deletes and copies
// of a card, updateDeleteEmptyFolders marks the folders left without a file.
//
// Each operation is one unit of work on the side's database queue, every statement on that
// unit's connection. A stop request is tested before the unit: the databases are then emptied
// from outside any unit, since emptying waits for both sides' queues.

#include "sync/libraryfilesoncards.h"
#include "sync/samecontent.h"

#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <future>
#include <memory>
#include <optional>

namespace core {
class AppContext;
class SideDatabases;
} // namespace core

namespace platform {
class SqliteConnection;
}
namespace player {
class DriveNames;
}

namespace syncengine {

struct MoveRows;

class ChangeMarking {
public:
    // `kept`: the library's files on the cards, shared with the card loops and the clean-up.
    ChangeMarking(core::AppContext& ctx, core::SideDatabases& databases, player::DriveNames& drives,
                  LibraryFilesOnCards& kept);
    // Waits for a gather of the library's files on the cards still under way.
    ~ChangeMarking();
    ChangeMarking(const ChangeMarking&) = delete;
    ChangeMarking& operator=(const ChangeMarking&) = delete;

    // The playlist files the sync's playlist writer will place on a side's root at the end of
    // this sync (full paths, cleaned); none when it cannot tell. Unset: none are known.
    using PlaylistFiles = std::function<std::optional<QStringList>(const QString& root, int side)>;
    void setPlaylistFiles(PlaylistFiles files) { playlistFiles_ = std::move(files); }

    // Whether a file on the player holds a track's music, given the file as its row names it and
    // the track's source. Unset: a mounted card's file is read and compared whole; an MTP player's
    // file, which is no file here, counts as other music (it is copied again).
    using ContentCheck = std::function<ContentMatch(int side, const QString& cardPath, const QString& source)>;
    void setContentCheck(ContentCheck check) { contentCheck_ = std::move(check); }

    // Library files not on the card, or on it with another size than a copy would write, or at a
    // place whose owner may have changed (see sharedplaces.h) holding other music than the track's.
    void markNewItemsInDatabase(int side);
    // Files found only on the card, and tombstones; playlist files in the playlist folder stay
    // when the settings keep that folder's other files, and so does every playlist file this
    // sync writes again (its new version replaces it at the end).
    void markDeletedItemsInDatabase(int side);
    // A file to delete and a file to copy of the same size, each the only one of its kind at that
    // size, become one move of the card's file.
    void markMovedItemsInDatabase(int side);
    // Drops every row outside the card's music folder, the folder's own row included. On an MTP
    // storage whose root is the music folder, drops the rows of the phone's own files instead
    // (keepPhoneFiles).
    void removeIrrelevantItemsFromDatabase(int side);
    // The last step of the marking: takes every action off the rows whose file must stay as it
    // is. A file on the card that is itself music of the library (the library kept on the card),
    // synced or not, is never moved, deleted or written over: a move that would take it becomes
    // a copy from the library, and a track whose place on the card it holds is not copied (an
    // error of the sync, in the log window). A track whose music file could not be read this
    // time (its row holds no size) keeps whatever the card has at its place.
    void keepLibraryFiles(int side);
    // After execution: drops the delete rows left over and marks the folders holding no file.
    void updateDeleteEmptyFolders(int side);

    // The LIKE pattern (with '\' as its escape) of everything below a music folder, given as
    // its path on the card in the form the library's rows have (core::musicFolderOnCard):
    // its cardNameKey and "/%". Empty for no music folder: nothing is then outside it.
    static QString musicFolderPattern(const QString& musicFolderOnCard);
    // The first text after every text that begins with prefix, in SQLite's binary order; an
    // empty text when there is none (every character is the highest).
    static QString prefixUpperBound(const QString& prefix);

private:
    // False when the operation must not run: another side number, a stop request (the databases
    // are then emptied), or a side whose database lost rows (the sync is halted first).
    bool mayRun(int side);
    void abortOnStop();
    // Keeps a sync to the files it may own on an MTP storage whose root is the music folder: a
    // file the library does not want is a candidate for a delete only in a folder (not the root)
    // that holds a library file found on the player, or as a playlist file at the root or in the
    // playlist folder; every other such row and every folder row leave the table.
    void keepPhoneFiles(int side);
    void showProgress(const QString& text);
    // The music folder's pattern on the side's card, in the form the library's rows have.
    QString musicFolderPatternOf(int side) const;
    // The library's files on the chosen cards for this sync; its first gather says in the log
    // window how many are kept. Never called inside a unit of work: the gather reads both sides'
    // rows through their queues.
    std::shared_ptr<const LibraryFilesOnCards::Files> keptFiles(int side);
    struct KeptGather {
        std::shared_ptr<const LibraryFilesOnCards::Files> files;
        bool gathered = false; // made by this call (see LibraryFilesOnCards::gather)
    };
    KeptGather gatherKept();
    // Starts the gather on a thread of its own while the first statements of the side's marking
    // run: it is mostly lstat calls and the library's file list, none of it the side's database,
    // and the marking needs its answer only from the move search on.
    void gatherKeptAhead(int side);
    // Pass 1 of the move search: every row of a library file that shares its size with another
    // library file up for a copy or a delete gets IgnoreMove, and its candidates leave the
    // pairing.
    void ignoreSharedSizes(platform::SqliteConnection& db, MoveRows& candidates);
    int pairMoves(platform::SqliteConnection& db, const MoveRows& candidates,
                  const LibraryFilesOnCards::Files& keep);
    // Marks for a copy each track whose file stands at a place whose owner may have changed and
    // holds other music than the track's.
    void replaceOtherMusic(int side);
    // The playlist files this sync writes again on the side; none where the side gets none.
    QStringList playlistFilesRewritten(int side);

    core::AppContext& ctx_;
    core::SideDatabases& databases_;
    player::DriveNames& drives_;
    LibraryFilesOnCards& kept_;
    PlaylistFiles playlistFiles_;
    ContentCheck contentCheck_;
    // Per side (the two sides may be marked at once, each on a thread of its own), the gather
    // started by gatherKeptAhead until keptFiles takes its answer. Last, so that it is waited for
    // before anything it reads goes.
    std::array<std::future<KeptGather>, 2> keptAhead_;
};

} // namespace syncengine
