#pragma once
// The card's file layer as the program runs it: every change through the path guard of the
// drives, the source of a copy read straight from the local disk; and the drive layer over the
// program's card drives.

#include "player/drives.h"
#include "player/playerfiles.h"
#include "sync/cardports.h"

namespace syncengine {

class GuardedCardFiles : public CardFiles {
public:
    explicit GuardedCardFiles(player::SideGuard guard) : guard_(std::move(guard)) {}
    // The open folder refers to the guard: neither moves.
    GuardedCardFiles(const GuardedCardFiles&) = delete;
    GuardedCardFiles& operator=(const GuardedCardFiles&) = delete;

    const QString& root() const override { return guard_.root(); }
    int check(const QString& path) override { return guard_.check(path); }
    int status(const QString& path, CardStat* out) override;
    int removeFile(const QString& path) override;
    int removeFolder(const QString& path) override { return guard_.removeFolder(path); }
    int makeFolder(const QString& path) override;
    int moveNoReplace(const QString& from, const QString& to) override;
    int replace(const QString& from, const QString& to) override;
    int createNew(const QString& path, int* fd) override;
    int write(int fd, const char* data, qint64 size, qint64* written) override;
    bool writeUncached(int fd) override;
    int closeFile(int fd) override;
    int freeSpace(qint64* bytes) override;
    int openSource(const QString& path, int* fd, core::SourceStamp* found) override;
    int read(int fd, char* buffer, qint64 size, qint64* got) override;
    int statSource(int fd, core::SourceStamp* found) override;
    // The guard is a value, its mount looked up again at every change: the twin refuses what
    // this layer refuses. The folder it holds open is its own.
    std::unique_ptr<CardFiles> twin() override { return std::make_unique<GuardedCardFiles>(guard_); }

    const player::SideGuard& guard() const { return guard_; }

private:
    // The folder of the path, held open from one operation to the next (a loop's files mostly
    // share their album's folder), and the name in it.
    int inFolder(const QString& path, QString* name);

    player::SideGuard guard_;
    player::SideFolder folder_;
};

// The drive layer over the card drives: the mount test and the chosen-card test of the mount
// checks, guards from the path guard.
class PlayerCardDrives : public CardDrives {
public:
    explicit PlayerCardDrives(player::Drives& drives) : drives_(drives) {}

    bool isVolumeMounted(const QString& root) override { return drives_.checks.isVolumeMounted(root); }
    bool isChosenCard(int side) override { return drives_.checks.isChosenCard(side); }
    QString dapMountedDrive(int side) override { return drives_.names.dapMountedDrive(side); }
    std::unique_ptr<CardFiles> filesOn(int side, const QString& root) override {
        return std::make_unique<GuardedCardFiles>(drives_.files.guardRoot(side, root));
    }

private:
    player::Drives& drives_;
};

} // namespace syncengine
