#pragma once
// Removing entries from a card by name, through folder descriptors: every folder is opened
// relative to its parent (O_NOFOLLOW) and every entry removed relative to its folder (unlinkat),
// so a link on the card is removed as a link and never followed, a folder renamed or swapped for a
// link meanwhile is not gone through, and nothing on another file system (something mounted
// inside the card) is touched.
//
// Each removal is first put to the caller's check (the path guard of the side), and each one,
// done or failed, is reported. Failures are passed over.

#include <QByteArrayView>
#include <QString>

#include <functional>

namespace platform {

class CardCleaner {
public:
    // 0, or an errno that refuses the removal of the path.
    using Check = std::function<int(const QString& path)>;
    // A path removed (error 0) or not removed (the errno).
    using Report = std::function<void(const QString& path, int error)>;
    using NameMatch = std::function<bool(QByteArrayView name)>;

    CardCleaner(Check check, Report report) : check_(std::move(check)), report_(std::move(report)) {}

    // Removes every entry anywhere below the root whose name matches, deepest first, as find's
    // -delete does: a folder so named goes only when it is empty once its own matching content is
    // gone. 0, or the errno that kept the root from being opened.
    int removeMatching(const QString& root, const NameMatch& matches);

    // Removes the entry of that name directly under the root with all it holds, as rm -rf does
    // (a link: the link alone). A missing entry is no failure and is not reported.
    int removeTree(const QString& root, const QString& name);

private:
    int openRoot(const QString& root, unsigned long long& device) const;
    // Goes through the folder (taking the descriptor); removes the entries that match, or all.
    void sweep(int fd, const QString& path, unsigned long long device, const NameMatch* matches);
    void removeEntry(int parentFd, const QByteArray& name, const QString& path, bool isDirectory);

    Check check_;
    Report report_;
};

} // namespace platform
