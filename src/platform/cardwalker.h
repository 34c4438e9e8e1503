#pragma once
// A walk of every file and folder below a card's root, as the player scan records them.
//
// It works through folder descriptors: each folder is opened relative to its parent's descriptor
// and each entry is asked for its attributes with one statx relative to its folder, never through
// a link (AT_SYMLINK_NOFOLLOW, O_NOFOLLOW). A link is an entry like any other and is never
// followed; a folder on another file system (something mounted inside the card) is an entry, but
// the walk does not go into it. Hidden entries are not skipped, and every folder is gone into:
// this system has no packages.
//
// Paths are the root text as it was given, "/", and the names below it, never resolved, so that
// they meet the paths the library scan forms for the same card key for key.

#include <QByteArray>
#include <QString>
#include <QStringDecoder>

#include <sys/types.h>

#include <memory>
#include <vector>

namespace platform {

struct CardEntry {
    QString path;
    qint64 size = 0; // bytes; 0 for a folder
    bool isDirectory = false;
    // Seconds since 1970: the birth time when the file system keeps one, else the modification
    // time (exFAT through FUSE has no birth time).
    double date = 0;
};

class CardWalker {
public:
    CardWalker() = default;
    ~CardWalker();
    CardWalker(const CardWalker&) = delete;
    CardWalker& operator=(const CardWalker&) = delete;

    // Opens the root folder. 0, or the errno that kept it shut.
    int open(const QString& root);

    enum class Step {
        Entry,   // `entry` holds the next file or folder
        Skipped, // an entry that could not be read (its attributes, or a folder that would not
                 // open), for a reason that leaves the card readable; `entry.path` and error() say
                 // which and why. It has no row, and the walk goes on.
        End,     // every entry has been given
        Failed,  // the card went away under the walk; error() and errorPath() say how and where
    };
    // A folder comes before what it holds.
    Step next(CardEntry& entry);

    int error() const { return error_; }
    const QString& errorPath() const { return errorPath_; }

    // Whether an errno says that the card itself is gone rather than one entry being unreadable:
    // an I/O error, a device that is no longer configured or there, or a FUSE file system whose
    // daemon has ended.
    static bool driveGone(int error);

private:
    // An open folder and what is left of its last read of names. The names are read with
    // getdents64 into a buffer of the frame's depth, allocated once per depth and reused by every
    // folder at that depth: a card of thousands of folders needs no directory stream, with its
    // allocation and its checks of the descriptor, for each.
    struct Frame {
        int fd = -1;
        QString prefix;  // the folder's path text followed by "/"
        size_t next = 0; // the next record in the depth's buffer
        size_t end = 0;  // the end of the records read
    };
    void push(int fd, QString prefix);
    void closeAll();
    Step fail(int error, const QString& path);

    std::vector<Frame> stack_;
    std::vector<std::unique_ptr<char[]>> buffers_; // one per depth
    // Names as QFile::decodeName decodes them, written straight behind their folder's path.
    QStringDecoder decoder_{QStringDecoder::System, QStringDecoder::Flag::Stateless};
    dev_t device_ = 0;
    int error_ = 0;
    QString errorPath_;
};

} // namespace platform
