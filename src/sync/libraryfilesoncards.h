#pragma once
// The library's own music files that lie on the chosen cards. A person may keep the library's
// music on the player's card; those files are the library's only copies, whether or not a synced
// playlist holds their tracks, so the sync never moves, deletes or writes over one of them. The
// marking takes the actions off their rows, and every change the card loops and the clean-up
// make on a card is put to this set once more before it is made.
//
// The set is gathered once per sync, at its first use after newSync, from every track of the
// library (and the sources of the sync's own rows, which also name the additional music folder's
// files): each folder a source lies in is resolved once, and only the files of folders on a
// chosen card are looked at further. It is gathered again when the cards themselves changed (the
// card-reader variant marks its second card after the swap). Reads may come from both card
// workers at once; a gather swaps in a new set as a whole.

#include <QHash>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace core {
class Settings;
class SideDatabases;
} // namespace core
namespace player {
class DriveNames;
}

namespace syncengine {

class LibraryFilesOnCards {
public:
    // The file of every track of the library, as local paths ("file://" texts are taken too).
    using LibraryFiles = std::function<QStringList()>;
    // The roots of the chosen cards to look on; empty where none can hold the library's files
    // (an MTP player).
    using CardRoots = std::function<QStringList()>;
    // Further sources to keep when they lie on a card (the sync's own rows), asked at a gather.
    using MoreSources = std::function<QStringList()>;

    LibraryFilesOnCards(LibraryFiles libraryFiles, CardRoots cardRoots);

    // A sync begins: the next gather reads the library and the cards afresh.
    void newSync();
    // The set for this sync, gathered at the first call after newSync and whenever the cards at
    // the roots are other cards than those it was gathered for. `gathered` tells whether this call
    // made it (the caller then says how many files are kept).
    struct Files {
        QSet<QString> paths;                  // real folder + "/" + name, case-folded (cards fold case)
        QSet<QPair<quint64, quint64>> inodes; // device and inode of each file
        qsizetype count = 0;                  // files kept
        bool contains(const QString& path) const;
        bool isEmpty() const { return count == 0; }
    };
    std::shared_ptr<const Files> gather(const MoreSources& more = {}, bool* gathered = nullptr);
    // Whether the path on a card is one of the kept files of the last gather. A path with nothing
    // at it is none (there is nothing there to lose); false before the first gather.
    bool contains(const QString& path) const;
    // How many kept files of the last gather lie below the folder (at any depth); 0 before any.
    qsizetype countBelow(const QString& folder) const;

private:
    // What identifies the cards a set was gathered for: each root's real path and device.
    QStringList cardIdentity(QStringList* realRoots, QList<quint64>* devices) const;

    LibraryFiles libraryFiles_;
    CardRoots cardRoots_;
    mutable std::mutex mutex_;
    std::shared_ptr<const Files> files_;
    QStringList identity_;
    bool fresh_ = false; // gathered since the last newSync
};

// The real paths of folders, as realpath(3) gives them, for many folders that share their upper
// levels (a library's artist and album folders). realpath reads every level of every path anew;
// here a folder is its resolved parent plus its own name once an lstat shows that name is no
// link, so each level is resolved once. A link, a "." or "..", an empty level or an overlong
// result is left to realpath. Kept for one gather: the folders may change between syncs.
class RealFolders {
public:
    // *device, when given: the device the folder lies on, where the answer came with it (the
    // lstat that found the level to be no link), else none; a caller that needs it then asks the
    // answer itself. A gather tests every folder's device, and most folders are answered so.
    std::optional<QString> of(const QString& folder, std::optional<quint64>* device = nullptr);
    // Room for this many folders without growing.
    void reserve(qsizetype folders) { known_.reserve(folders); }

private:
    struct Known {
        std::optional<QString> real;
        std::optional<quint64> device;
    };
    QHash<QString, Known> known_;
};

// The roots the set is looked for on: both sides' mounted cards; none for an MTP player, whose
// storages are no paths of this system.
QStringList keptFilesCardRoots(const core::Settings& settings, player::DriveNames& names);

// How many of the library's files lie below the folder on the card of `side`: the synced rows of
// its side database there, and the kept files of the library below it (`kept` may be null).
// Nothing when the database cannot be read. The playlist writer asks it before it empties a
// playlist folder.
std::optional<qint64> libraryFilesBelow(core::SideDatabases& databases, const LibraryFilesOnCards* kept,
                                        int side, const QString& folder);

} // namespace syncengine
