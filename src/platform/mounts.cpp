/*
 * Reads the kernel's mount table, answers what is mounted where, finds the UUID and label of
 * mounted volumes and reports mounts and unmounts. MountTable works on demand: each query polls
 * its descriptor and parses the text again only after a change, publishing an immutable snapshot.
 * MountWatcher is driven by events: a notifier wakes it, it compares the new table with the last
 * one and passes the differences to the main thread. The two share the parser but not a
 * descriptor, because a poll marks the change as seen for that open file. Where both of
 * MountTable's locks are needed, mutex_ is taken before idMutex_.
 */
#include "platform/mounts.h"

#include "platform/mainthread.h"

#include <QFile>
#include <QSocketNotifier>

#include <blkid.h>
#include <libudev.h>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

bool isOctal(char c) {
    return c >= '0' && c <= '7';
}

// The whole file from the start of the descriptor; an empty text when it cannot be read.
QByteArray readAll(int fd) {
    QByteArray out;
    // The same descriptor is read again after each change, so it has to be wound back first.
    if (::lseek(fd, 0, SEEK_SET) < 0)
        return out;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        out.append(buffer, n);
    }
    return out;
}

// Whether the kernel reported a change of the table since the descriptor was last polled.
bool changedSinceLastPoll(int fd) {
    // The kernel flags a changed mount table with POLLPRI and POLLERR, not as readable data. The
    // zero timeout makes this a mere look; a failed poll counts as no change.
    pollfd p{fd, POLLPRI, 0};
    int r;
    do {
        r = ::poll(&p, 1, 0);
    } while (r < 0 && errno == EINTR);
    return r > 0 && (p.revents & (POLLPRI | POLLERR));
}

QString decoded(const QByteArray& field) {
    return QFile::decodeName(unescapeMountField(field));
}

// Lines that do not parse, the empty one after the last line feed among them, are dropped. The
// order of the rest is kept, which MountSnapshot needs to tell the top one of stacked mounts.
std::vector<MountEntry> parseAll(const QByteArray& text) {
    std::vector<MountEntry> out;
    for (const QByteArray& line : text.split('\n'))
        if (auto e = parseMountInfoLine(line))
            out.push_back(std::move(*e));
    return out;
}

VolumeIdentity probeDevice(const QString& devicePath) {
    VolumeIdentity id;
    const QByteArray path = QFile::encodeName(devicePath);
    struct stat st {};
    // A /dev node, not a file on a card: its attributes come from the device file system.
    if (!devicePath.startsWith(QLatin1String("/dev/")) || ::stat(path.constData(), &st) != 0 ||
        !S_ISBLK(st.st_mode))
        return id;
    if (udev* u = udev_new()) {
        // Looked up by device number, not by name, so a symbolic link under /dev leads to the same
        // record.
        if (udev_device* d = udev_device_new_from_devnum(u, 'b', st.st_rdev)) {
            if (const char* v = udev_device_get_property_value(d, "ID_FS_UUID"))
                id.uuid = QString::fromUtf8(v);
            if (const char* v = udev_device_get_property_value(d, "ID_FS_LABEL"))
                id.label = QString::fromUtf8(v);
            udev_device_unref(d);
        }
        udev_unref(u);
    }
    // The UUID decides: a label alone from udev still leads on to the superblock, whose label then
    // replaces it if there is one.
    if (!id.uuid.isEmpty())
        return id;
    // No udev record (no udev daemon runs here): read the superblock ourselves, read-only.
    blkid_probe pr = blkid_new_probe_from_filename(path.constData());
    if (!pr)
        return id;
    blkid_probe_enable_superblocks(pr, 1);
    blkid_probe_set_superblocks_flags(pr, BLKID_SUBLKS_LABEL | BLKID_SUBLKS_UUID);
    // Zero means one clear result; nothing found, conflicting signatures and errors leave the
    // identity as it was. The values belong to the probe, so they are copied before it is freed.
    if (blkid_do_safeprobe(pr) == 0) {
        const char* value = nullptr;
        if (blkid_probe_lookup_value(pr, "UUID", &value, nullptr) == 0 && value)
            id.uuid = QString::fromUtf8(value);
        if (blkid_probe_lookup_value(pr, "LABEL", &value, nullptr) == 0 && value)
            id.label = QString::fromUtf8(value);
    }
    blkid_free_probe(pr);
    return id;
}

} // namespace

// Read-only may stand with the mount or with the file system under it. Comparing whole options
// keeps "rw,errors=remount-ro" from counting as "ro".
bool MountEntry::readOnly() const {
    auto has = [](const QString& list) { return list.split(QLatin1Char(',')).contains(QLatin1String("ro")); };
    return has(options) || has(superOptions);
}

// Options are left out on purpose of the comparison: a remount from rw to ro stays the same mount,
// keeps its serial and raises no notice.
bool MountEntry::sameMount(const MountEntry& o) const {
    return mountId == o.mountId && device == o.device && source == o.source && mountPoint == o.mountPoint &&
           root == o.root && fsType == o.fsType;
}

QByteArray unescapeMountField(const QByteArray& field) {
    if (!field.contains('\\'))
        return field;
    QByteArray out;
    out.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        const char c = field.at(i);
        // The kernel writes a space in a path as \040: (0 << 6) | (4 << 3) | 0 = 32. A backslash
        // without three octal digits after it is copied as it stands.
        if (c == '\\' && i + 3 < field.size() && isOctal(field.at(i + 1)) && isOctal(field.at(i + 2)) &&
            isOctal(field.at(i + 3))) {
            out.append(char(((field.at(i + 1) - '0') << 6) | ((field.at(i + 2) - '0') << 3) |
                            (field.at(i + 3) - '0')));
            // With the loop's own step this passes all four characters, so a decoded backslash
            // never starts another escape: \134040 gives the text \040, not a space.
            i += 3;
        } else {
            out.append(c);
        }
    }
    return out;
}

std::optional<MountEntry> parseMountInfoLine(const QByteArray& line) {
    // "36 35 98:0 /mnt1 /mnt2 rw,noatime master:1 - ext3 /dev/root rw,errors=continue": six fixed
    // fields, optional fields up to a lone "-", then type, source and the file system's options.
    const QList<QByteArray> f = line.trimmed().split(' ');
    // Ten is the least: six fixed fields, the dash, type, source and options. Splitting comes
    // before decoding, since a space within a field is still escaped here.
    if (f.size() < 10)
        return std::nullopt;
    qsizetype dash = -1;
    for (qsizetype i = 6; i < f.size(); ++i) {
        if (f.at(i) == "-") {
            dash = i;
            break;
        }
    }
    // Type and source must follow the dash. In the example above the dash is field 7 of 11, so
    // type is 8, source 9 and the options 10.
    if (dash < 0 || dash + 3 > f.size())
        return std::nullopt;
    bool ok1 = false, ok2 = false;
    MountEntry e;
    e.mountId = f.at(0).toInt(&ok1);
    e.parentId = f.at(1).toInt(&ok2);
    if (!ok1 || !ok2 || !f.at(4).startsWith('/'))
        return std::nullopt;
    e.device = QString::fromLatin1(f.at(2));
    e.root = decoded(f.at(3));
    e.mountPoint = decoded(f.at(4));
    e.options = QString::fromLatin1(f.at(5));
    for (qsizetype i = 6; i < dash; ++i)
        e.optionalFields << decoded(f.at(i));
    e.fsType = decoded(f.at(dash + 1));
    e.source = decoded(f.at(dash + 2));
    if (dash + 3 < f.size())
        e.superOptions = decoded(f.at(dash + 3));
    return e;
}

// ---- MountSnapshot ----

MountSnapshot::MountSnapshot(std::vector<MountEntry> entries) : entries_(std::move(entries)) {
    byPoint_.reserve(static_cast<qsizetype>(entries_.size()));
    for (int i = 0; i < static_cast<int>(entries_.size()); ++i) {
        // Later lines are mounted later: of a stack of mounts on one point the last is on top.
        byPoint_.insert(entries_[i].mountPoint, i);
        // Indexes, unlike pointers, stay right when the snapshot is copied or moved.
        byId_.insert(entries_[i].mountId, i);
    }
}

MountSnapshot MountSnapshot::fromText(const QByteArray& text) {
    return MountSnapshot(parseAll(text));
}

// The path must be spelled as in the table, without a trailing slash. The pointer leads into this
// snapshot and lasts only as long as it does.
const MountEntry* MountSnapshot::at(const QString& mountPoint) const {
    const auto it = byPoint_.constFind(mountPoint);
    return it == byPoint_.cend() ? nullptr : &entries_[*it];
}

const MountEntry* MountSnapshot::byId(int mountId) const {
    const auto it = byId_.constFind(mountId);
    return it == byId_.cend() ? nullptr : &entries_[*it];
}

// ---- MountTable ----

VolumeIdentity volumeIdentityOfDevice(const QString& devicePath) {
    return probeDevice(devicePath);
}

MountTable::MountTable(QString path) : path_(std::move(path)) {
    // Kept open for the object's whole life, since changes are reported relative to what this open
    // file last saw. If opening fails, queries answer as for an empty table.
    fd_ = ::open(QFile::encodeName(path_).constData(), O_RDONLY | O_CLOEXEC);
    probe_ = &probeDevice;
}

MountTable::~MountTable() {
    if (fd_ >= 0)
        ::close(fd_);
}

// The caller holds mutex_. Afterwards snapshot_ is never null, which the queries rely on.
void MountTable::refreshLocked() {
    if (fd_ < 0) {
        if (!snapshot_)
            snapshot_ = std::make_shared<const MountSnapshot>(std::vector<MountEntry>{});
        return;
    }
    // The poll comes before the read, so a change arriving after it is left for the next query's
    // poll to report.
    if (snapshot_ && !changedSinceLastPoll(fd_))
        return;
    std::vector<MountEntry> entries = parseAll(readAll(fd_));
    for (MountEntry& e : entries) {
        const MountEntry* before = snapshot_ ? snapshot_->byId(e.mountId) : nullptr;
        // A mount that is still the same keeps its serial; a new one, or another mount under a
        // reused ID, gets the next number.
        e.serial = before && before->sameMount(e) ? before->serial : ++nextSerial_;
    }
    auto fresh = std::make_shared<const MountSnapshot>(std::move(entries));
    if (snapshot_) {
        // A card taken out and another put in its place between two reads can come back with the
        // same ID, source and device; its identity must be read again. Changes are rare (mounts
        // and unmounts), so every one of them drops what was probed.
        std::lock_guard lock(idMutex_);
        // lastById_ is kept, so that knownIdentity can still answer for a mount that has just
        // gone.
        identities_.clear();
    }
    snapshot_ = std::move(fresh);
}

// A later refresh puts a new object in place and leaves this one unchanged, so the caller can read
// it without the lock.
std::shared_ptr<const MountSnapshot> MountTable::snapshot() {
    std::lock_guard lock(mutex_);
    refreshLocked();
    return snapshot_;
}

bool MountTable::isMountPoint(const QString& path) {
    std::lock_guard lock(mutex_);
    refreshLocked();
    return snapshot_->at(path) != nullptr;
}

std::optional<MountEntry> MountTable::mountAt(const QString& path) {
    std::lock_guard lock(mutex_);
    refreshLocked();
    // Copied while the lock is held: the next refresh may free the snapshot the pointer leads
    // into.
    if (const MountEntry* e = snapshot_->at(path))
        return *e;
    return std::nullopt;
}

std::optional<quint64> MountTable::mountSerialAt(const QString& path) {
    std::lock_guard lock(mutex_);
    refreshLocked();
    if (const MountEntry* e = snapshot_->at(path))
        return e->serial;
    return std::nullopt;
}

// Answers of the former probe are dropped with it. An empty function makes volumeIdentity give an
// empty identity for what it has not stored.
void MountTable::setIdentityProbe(std::function<VolumeIdentity(const QString&)> probe) {
    std::lock_guard lock(idMutex_);
    probe_ = std::move(probe);
    identities_.clear();
    lastById_.clear();
}

VolumeIdentity MountTable::volumeIdentity(const MountEntry& entry) {
    std::function<VolumeIdentity(const QString&)> probe;
    {
        std::lock_guard lock(idMutex_);
        // Serial 0 marks an entry that has no number from a MountTable; it is neither looked up
        // nor stored by serial, so each call probes.
        if (entry.serial != 0)
            if (auto it = identities_.find(entry.serial); it != identities_.end())
                return it->second;
        probe = probe_;
    }
    // Probed outside the lock: a slow device must not hold up the lookups of others.
    const VolumeIdentity id = probe ? probe(entry.source) : VolumeIdentity{};
    std::lock_guard lock(idMutex_);
    if (entry.serial != 0)
        identities_[entry.serial] = id;
    // Refreshes do not clear this map, so it is bounded here: at 513 entries one goes before the
    // new one is stored, and it never grows past 513.
    if (lastById_.size() > 512)
        lastById_.erase(lastById_.begin());
    lastById_[entry.mountId] = id;
    return id;
}

VolumeIdentity MountTable::volumeIdentityAt(const QString& path) {
    // mountAt has released mutex_ by the time the probe runs, so a slow device does not block
    // queries of the table.
    const auto e = mountAt(path);
    return e ? volumeIdentity(*e) : VolumeIdentity{};
}

// Never touches a device: it goes by ID alone and gives what was last probed under it, or nothing.
std::optional<VolumeIdentity> MountTable::knownIdentity(int mountId) const {
    std::lock_guard lock(idMutex_);
    if (auto it = lastById_.find(mountId); it != lastById_.end())
        return it->second;
    return std::nullopt;
}

// ---- MountWatcher ----

MountWatcher::MountWatcher(QString path, QObject* parent) : QObject(parent) {
    fd_ = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0)
        return;
    // What is mounted already is the starting point and raises no notices.
    for (MountEntry& e : parseAll(readAll(fd_)))
        known_.emplace(e.mountId, std::move(e));
    notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Exception, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { changed(); });
}

MountWatcher::~MountWatcher() {
    // The order matters: calls still queued on the main thread must find alive_ expired, and the
    // notifier must go before its descriptor is closed. The QObject parent would delete it only
    // after this body.
    alive_.reset();
    delete notifier_;
    notifier_ = nullptr;
    if (fd_ >= 0)
        ::close(fd_);
}

QList<MountWatcher::Notice> MountWatcher::readChanges() {
    std::map<int, MountEntry> now;
    for (MountEntry& e : parseAll(readAll(fd_)))
        now.emplace(e.mountId, std::move(e));
    // Unmounts are listed before mounts. If ID 30 was /dev/sdb1 and is now /dev/sdc1, the handler
    // hears of sdb1 leaving, then of sdc1 arriving.
    QList<Notice> notices;
    // A mount ID freed and taken again between two reads shows as the same ID with another
    // device, source or place: that is an unmount and a mount too.
    for (const auto& [id, e] : known_)
        if (auto it = now.find(id); it == now.end() || !it->second.sameMount(e))
            notices.append({Kind::DidUnmount, e});
    for (const auto& [id, e] : now)
        if (auto it = known_.find(id); it == known_.end() || !it->second.sameMount(e))
            notices.append({Kind::DidMount, e});
    known_ = std::move(now);
    return notices;
}

void MountWatcher::changed() {
    const QList<Notice> notices = readChanges();
    for (const Notice& n : notices) {
        // The handler runs later from the main loop, and the weak pointer turns calls that outlive
        // the watcher into nothing. Since the test and the use of this are not locked, the watcher
        // must be destroyed on the main thread.
        mainAsync([this, alive = std::weak_ptr<int>(alive_), n] {
            if (!alive.expired() && handler_)
                handler_(n);
        });
    }
}

} // namespace platform
