#pragma once
// One running copy per user: two copies would rewrite each other's settings, and one's database
// rebuild would delete the files the other has open. The lock is an exclusive flock(2) on a file
// in the support folder, so it goes with the process however that ends; nothing is left to clean.

#include <QString>

namespace platform {

class InstanceLock {
public:
    enum class Outcome { Acquired, HeldByAnother, Unavailable };

    InstanceLock() = default;
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    static constexpr const char* fileName = "quiven.lock";

    // Takes the lock file in the folder, creating both when missing. Another process holding it
    // changes nothing on disk. Unavailable when the file cannot be made or locked at all.
    Outcome acquire(const QString& folder);

private:
    int fd_ = -1;
};

} // namespace platform
