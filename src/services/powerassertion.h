#pragma once
// Keeps the machine awake while a sync runs: a logind inhibitor lock ("idle:sleep") taken over the
// system bus and held as the file descriptor logind hands back; closing it gives the lock back.
// Without a system bus (or logind) the sync goes on and the log says so.

#include "sync/syncports.h"

#include <QString>

#include <functional>
#include <mutex>

class QDBusConnection;

namespace app {

// Asks logind on the bus for an inhibitor lock (what: "shutdown", "idle:sleep"...; mode: "block"
// or "delay"). Answers our own close-on-exec copy of the lock's descriptor, which holds the lock
// until it is closed, or -1 with logind's or the bus's error in `error`.
int takeLogindInhibitor(QDBusConnection& bus, const QString& what, const QString& why, const QString& mode,
                        int timeoutMs, QString* error);

class LogindInhibitor : public syncengine::PowerPort {
public:
    // The address of the bus to ask logind on; the system bus's unless a test gives its own.
    explicit LogindInhibitor(std::function<QString()> busAddress = {});
    // Gives a lock still held back.
    ~LogindInhibitor() override;
    LogindInhibitor(const LogindInhibitor&) = delete;
    LogindInhibitor& operator=(const LogindInhibitor&) = delete;

    void assertPowerRequirement(const QString& reason) override;
    void deassertPowerRequirement() override;
    bool held() const;

    // How long the request may take before the sync goes on without the lock.
    static constexpr int callTimeoutMs = 5000;

private:
    std::function<QString()> busAddress_;
    mutable std::mutex mutex_;
    int fd_ = -1;
};

} // namespace app
