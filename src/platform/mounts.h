#pragma once
// The mounted file systems, read from /proc/self/mountinfo. This is what "mounted" means in this
// program: a path is a mounted volume when it is a mount point in this table, never merely because
// a folder exists there (a card pulled out leaves its empty folder on the system disk).
//
// Queries never touch the volumes themselves: no stat() of a card, whose dead reader would hang
// the caller. The table is re-read only after the kernel reports a change on the descriptor
// (POLLPRI), which each query asks with a zero-timeout poll, so a query is one system call and a
// hash lookup while nothing changes.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class QSocketNotifier;

namespace platform {

struct MountEntry {
    int mountId = -1;
    int parentId = -1;
    QString device;     // "major:minor" of st_dev for files on this file system
    QString root;       // the folder of the file system mounted here ("/" for a whole one)
    QString mountPoint; // absolute, as the kernel resolved it
    QString options;    // per-mount options ("rw,nosuid,relatime")
    QStringList optionalFields;
    QString fsType; // "fuseblk", "tmpfs", ...
    QString source; // "/dev/loop3", "tmpfs", ...
    QString superOptions;
    // A number the mount table gives each mount it sees, never given twice in the process. The
    // kernel hands a freed mount ID to the next mount at once, so the ID alone cannot tell a card
    // put back (or another in its place) from the one a loop began on; the serial changes whenever
    // the mount was seen gone, or seen with another source, device or place, since the last read.
    quint64 serial = 0;

    // Mounted read-only, by its own options or by its file system's.
    bool readOnly() const;
    // The same mount as far as the table can tell: ID, device, source, place and root.
    bool sameMount(const MountEntry& other) const;
};

// One line of mountinfo; nothing when the line is not one. Octal escapes ("\040" for a space)
// are decoded.
std::optional<MountEntry> parseMountInfoLine(const QByteArray& line);
QByteArray unescapeMountField(const QByteArray& field);

// The table at one moment. A mount point with several mounts stacked on it answers for the last
// one, the one on top that a path there reaches.
class MountSnapshot {
public:
    explicit MountSnapshot(std::vector<MountEntry> entries);
    static MountSnapshot fromText(const QByteArray& text);

    const std::vector<MountEntry>& entries() const { return entries_; }
    const MountEntry* at(const QString& mountPoint) const;
    const MountEntry* byId(int mountId) const;

private:
    std::vector<MountEntry> entries_;
    QHash<QString, int> byPoint_;
    QHash<int, int> byId_;
};

// A file system's identity as blkid shows it: the UUID ("EB33-7C55" for exFAT) and the label.
// Both empty for a file system that has none (tmpfs).
struct VolumeIdentity {
    QString uuid;
    QString label;
};

// From udev's record of the block device (ID_FS_UUID, ID_FS_LABEL), else from a read-only probe
// of the device itself (where no udev daemon runs, as in containers).
VolumeIdentity volumeIdentityOfDevice(const QString& devicePath);

class MountTable {
public:
    // Reads the given mountinfo file (the process's own by default).
    explicit MountTable(QString path = QStringLiteral("/proc/self/mountinfo"));
    ~MountTable();
    MountTable(const MountTable&) = delete;
    MountTable& operator=(const MountTable&) = delete;

    // The current table; any thread.
    std::shared_ptr<const MountSnapshot> snapshot();

    bool isMountPoint(const QString& path);
    std::optional<MountEntry> mountAt(const QString& path);
    // The table's serial of the mount at that path (see MountEntry::serial).
    std::optional<quint64> mountSerialAt(const QString& path);

    // The identity of a mounted file system, probed once per mount and kept until the table next
    // changes (an identical-looking mount may then hold another card); also kept by mount ID after
    // the mount is gone, so an unmount notice can still be matched.
    VolumeIdentity volumeIdentity(const MountEntry& entry);
    // The identity of the mount at the path; empty when none is mounted there.
    VolumeIdentity volumeIdentityAt(const QString& path);
    // The identity kept for a mount ID, when one was probed.
    std::optional<VolumeIdentity> knownIdentity(int mountId) const;

    // Stands in for the probe in tests (by source device).
    void setIdentityProbe(std::function<VolumeIdentity(const QString& device)> probe);

private:
    void refreshLocked();

    QString path_;
    int fd_ = -1;
    std::mutex mutex_;
    std::shared_ptr<const MountSnapshot> snapshot_;
    quint64 nextSerial_ = 0;
    mutable std::mutex idMutex_;
    std::map<quint64, VolumeIdentity> identities_; // by serial
    std::map<int, VolumeIdentity> lastById_;
    std::function<VolumeIdentity(const QString&)> probe_;
};

// Reports mounts and unmounts as they happen, on the main thread: a notifier on its own
// descriptor of the mount table, compared with the table before by mount ID. Each change is
// posted to the main loop in order (unmounts before mounts of one change), so a handler that
// runs a modal alert never sees a later notice before an earlier one began.
class MountWatcher : public QObject {
    Q_OBJECT
public:
    enum class Kind { DidMount, DidUnmount };
    struct Notice {
        Kind kind;
        MountEntry entry; // the mount point is the notice's "NSDevicePath"
    };

    explicit MountWatcher(QString path = QStringLiteral("/proc/self/mountinfo"), QObject* parent = nullptr);
    ~MountWatcher() override;

    void setHandler(std::function<void(const Notice&)> handler) { handler_ = std::move(handler); }
    bool isWatching() const { return notifier_ != nullptr; }

private:
    void changed();
    QList<Notice> readChanges();

    int fd_ = -1;
    QSocketNotifier* notifier_ = nullptr;
    std::map<int, MountEntry> known_;
    std::function<void(const Notice&)> handler_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace platform
