/*
 * Keeps the users of the MTP client out of each other's way with two small pieces of locked state.
 * The task slot passes from claim through setProcess to release, and a token ties each step to its
 * holder. The progress clock spaces out displays that several users share.
 */
#include "player/mtp/mtpshared.h"

#include <QDir>

#include <csignal>
#include <sys/types.h>

namespace player::mtp {

MtpTaskSlot::Token MtpTaskSlot::claim() {
    std::lock_guard lock(mutex_);
    if (token_)
        return 0;
    // Tokens count up from 1, so an old holder's token does not match a later claim, and 0 can
    // mean free.
    token_ = ++next_;
    pid_ = 0;
    return token_;
}

void MtpTaskSlot::setProcess(Token token, qint64 pid) {
    std::lock_guard lock(mutex_);
    if (token_ == token)
        pid_ = pid;
}

void MtpTaskSlot::release(Token token) {
    std::lock_guard lock(mutex_);
    if (token && token_ == token) {
        token_ = 0;
        pid_ = 0;
    }
}

bool MtpTaskSlot::isTaken() const {
    std::lock_guard lock(mutex_);
    return token_ != 0;
}

bool MtpTaskSlot::holds(Token token) const {
    std::lock_guard lock(mutex_);
    return token && token_ == token;
}

// The signal is sent under the lock, so the holder cannot clear the PID between check and kill. A
// PID of 0 must not get through: kill would signal the application's own process group.
bool MtpTaskSlot::terminate() {
    std::lock_guard lock(mutex_);
    if (!token_ || pid_ <= 0)
        return false;
    ::kill(static_cast<pid_t>(pid_), SIGTERM);
    return true;
}

MtpShared::MtpShared(QString clientFolder, MtpTiming timing)
    : clientFolder_(std::move(clientFolder)), timing_(timing) {}

QString MtpShared::clientPath() const {
    if (clientFolder_.isEmpty())
        return {};
    return QDir(clientFolder_).filePath(QStringLiteral("aft-mtp-cli"));
}

bool MtpShared::progressDue() {
    std::lock_guard lock(progressMutex_);
    const auto now = std::chrono::steady_clock::now();
    // Test and update share one lock, so of two threads asking together only one is told to
    // display.
    if (progressTime_ && now - *progressTime_ <= std::chrono::duration<double>(timing_.progressInterval))
        return false;
    progressTime_ = now;
    return true;
}

bool MtpShared::progressDueIfStarted() {
    std::lock_guard lock(progressMutex_);
    const auto now = std::chrono::steady_clock::now();
    if (!progressTime_ || now - *progressTime_ <= std::chrono::duration<double>(timing_.progressInterval))
        return false;
    progressTime_ = now;
    return true;
}

void MtpShared::restartProgressClock() {
    std::lock_guard lock(progressMutex_);
    progressTime_ = std::chrono::steady_clock::now();
}

void MtpShared::startProgressClockIfUnset() {
    std::lock_guard lock(progressMutex_);
    if (!progressTime_)
        progressTime_ = std::chrono::steady_clock::now();
}

} // namespace player::mtp
