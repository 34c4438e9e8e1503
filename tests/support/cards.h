#pragma once
// Real memory cards for tests: an exFAT file system (mkfs.exfat) in an image file, attached to a
// loop device (losetup -f --show) and mounted with mount.exfat-fuse, so the card is a real mount
// point in /proc/self/mountinfo (type fuseblk) that folds case, refuses ":" in names and fills
// up. Also a tmpfs card: a mount point without a file-system UUID, where links can be made.
//
// Use:
//   TEST(Something, OnACard) {
//       QUIVEN_REQUIRE_CARDS();                 // skips here, fails when CI=true, if cards
//                                               // cannot be made (not root, no loop, no FUSE)
//       testsupport::TestContext tc;            // before the card: the card goes first
//       testsupport::Card card(tc.home.path(), testsupport::Card::exfat("CARD"));
//       ASSERT_TRUE(card.mount(tc.home.path() + "/media/CARD")) << card.error();
//       ...  card.unmount();  card.mount(..., true) (read-only);  card.killDaemon() (a dead reader:
//       the mount stays, every access fails with ENOTCONN);  the destructor removes everything.
//   }
//
// Mounts are made in a private mount namespace that the test process enters in main(), before
// any thread starts (tests/support/testmain.cpp and widgetmain/widgetmain.cpp do it). Nothing
// mounted in a test is seen outside the test process and its children. Declare a card after the
// TestHome whose media folder it is mounted in, so the card is unmounted before the home folder
// is removed.
//
// Loop devices are shared by the whole machine: the card detaches its device when it is
// destroyed or unmounted, and the device is marked to detach itself (autoclear) when its last user
// closes it, so a test that crashes leaves none behind either: the FUSE daemon is killed with the
// test (parent-death signal) and closes the device. The card's calls run on the test's main thread.

#include <QString>

#include <sys/types.h>

namespace testsupport {

// Moves the process into a private mount namespace (only when root). Call before any thread
// starts; the threads started later share it.
void enterPrivateMountNamespace();
bool inPrivateMountNamespace();

// Empty when cards can be made here, else why not.
QString cardsUnavailableReason();
// CI must run the card tests: a missing part fails there instead of skipping.
bool cardsRequired();

#define QUIVEN_REQUIRE_CARDS()                                                                               \
    do {                                                                                                     \
        const QString quivenCardsWhy = testsupport::cardsUnavailableReason();                                \
        if (!quivenCardsWhy.isEmpty()) {                                                                     \
            if (testsupport::cardsRequired())                                                                \
                FAIL() << "cards are required (CI=true): " << quivenCardsWhy.toStdString();                  \
            else                                                                                             \
                GTEST_SKIP() << "no cards on this machine: " << quivenCardsWhy.toStdString();                \
        }                                                                                                    \
    } while (0)

class Card {
public:
    enum class Kind { Exfat, Tmpfs };
    struct Options {
        QString label = QStringLiteral("CARD");
        int sizeMiB = 8;
        Kind kind = Kind::Exfat;
        // The volume serial as blkid prints the UUID ("1234-ABCD"); empty: one that no other card
        // of the process has.
        QString serial;
    };
    static Options exfat(const QString& label, const QString& serial = {}, int sizeMiB = 8) {
        Options o;
        o.label = label;
        o.serial = serial;
        o.sizeMiB = sizeMiB;
        return o;
    }
    static Options tmpfs(const QString& label, int sizeMiB = 8) {
        Options o;
        o.label = label;
        o.kind = Kind::Tmpfs;
        o.sizeMiB = sizeMiB;
        return o;
    }

    // Makes the image file in the folder (never under a media root). exFAT only; a tmpfs card has
    // no image.
    explicit Card(const QString& imageFolder, Options options);
    explicit Card(const QString& imageFolder) : Card(imageFolder, Options{}) {}
    ~Card();
    Card(const Card&) = delete;
    Card& operator=(const Card&) = delete;

    // False when making the card failed; error() says why.
    bool ok() const { return error_.isEmpty(); }
    const QString& error() const { return error_; }

    // Mounts the card at the folder (made as needed) and returns once the mount is in the table.
    bool mount(const QString& mountPoint, bool readOnly = false);
    // Unmounts; the mount folder stays, empty. The loop device is detached.
    bool unmount();
    // Kills the FUSE daemon of a mounted exFAT card: the mount stays in the table but every
    // access fails (a reader that died). unmount() still cleans up.
    bool killDaemon();
    // Unmounts, detaches and deletes the image.
    void remove();

    bool isMounted() const { return !mountPoint_.isEmpty(); }
    const QString& mountPoint() const { return mountPoint_; }
    const QString& device() const { return device_; } // "/dev/loopN" while attached
    const QString& label() const { return options_.label; }
    // The UUID as blkid shows it (empty for tmpfs).
    const QString& uuid() const { return uuid_; }

private:
    bool attach();
    void detach();
    bool fail(const QString& why);

    Options options_;
    QString image_;
    QString device_;
    QString mountPoint_;
    QString uuid_;
    QString error_;
    pid_t daemon_ = -1;
};

// A folder (on a card, or a card's root) made read-only by a bind mount of itself: every change
// below it fails with EROFS while the rest of the card takes writes as before, and the mount
// table says the folder is a read-only mount point. Undone by release() or when destroyed:
// declare it after the card it lies on.
class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(const QString& folder);
    ~ReadOnlyFolder() { release(); }
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

    bool ok() const { return error_.isEmpty(); }
    const QString& error() const { return error_; }
    bool release();

private:
    QString folder_;
    QString error_;
    bool bound_ = false;
};

} // namespace testsupport
