#pragma once
// A small tmpfs mounted over a folder, for writes that meet a full or a read-only file system.
// Mounted in the test process's private mount namespace (see cards.h), so it needs root; declare
// it after the TestHome whose folder it covers, so it is unmounted before the home is removed.

#include "support/cards.h"

#include <QString>

namespace testsupport {

// Skips here, fails when CI=true, where nothing can be mounted.
#define QUIVEN_REQUIRE_MOUNTS()                                                                              \
    do {                                                                                                     \
        if (!testsupport::inPrivateMountNamespace()) {                                                       \
            if (testsupport::cardsRequired())                                                                \
                FAIL() << "mounts are required (CI=true): not root in a private mount namespace";            \
            else                                                                                             \
                GTEST_SKIP() << "cannot mount here: not root in a private mount namespace";                  \
        }                                                                                                    \
    } while (0)

class SmallFileSystem {
public:
    // Mounts a tmpfs of that many KiB over the folder (made as needed); what the folder held is
    // hidden until the unmount.
    explicit SmallFileSystem(QString folder, int kib = 64);
    ~SmallFileSystem();
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    bool ok() const { return error_.isEmpty(); }
    const QString& error() const { return error_; }
    const QString& folder() const { return folder_; }

    // Takes every free block with the file "filler" in the folder.
    bool fill();
    // Remounts read-only, or writable again.
    bool setReadOnly(bool readOnly);

private:
    QString folder_;
    int kib_;
    bool mounted_ = false;
    QString error_;
};

} // namespace testsupport
