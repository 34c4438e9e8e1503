#pragma once
// A card's file layer that fails on demand, over a real one: a write that takes only part of its
// bytes, a card that fills after so many bytes, any operation on any path failing with a chosen
// errno, a free-space figure that lies, and a hook run before the loop handles its Nth item.

#include "sync/cardports.h"

#include <QMutex>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>

namespace executetest {

struct Faults {
    // Each write takes at most this many bytes (a short count); -1: all.
    qint64 shortWrite = -1;
    // Writes fail with ENOSPC once this many bytes have gone to the card in all; -1: never.
    qint64 spaceLeft = -1;
    // What freeSpace answers instead of the card's own figure; -1: the card's.
    qint64 freeSpaceLie = -1;
    // The first reads of a source stop this many bytes early (the file seems shorter), this often.
    qint64 shortSource = 0;
    int shortSourceTimes = 0;
    // Called before each operation with its name ("status", "removeFile", "removeFolder",
    // "makeFolder", "move", "replace", "createNew", "write", "openSource", "read"...) and path;
    // a value other than 0 is the errno it fails with.
    std::function<int(const QString& op, const QString& path)> inject;
    // Run before the loop handles its item number n (from 1).
    std::map<int, std::function<void()>> beforeItem;
    // Whether the layer gives a twin for a second thread (failing as this one does), so that the
    // copy loop copies a later file ahead on its second lane.
    bool twins = false;

    // What happened.
    int items = 0;
    qint64 written = 0;
    QStringList log;     // "op path" for every change
    int twinChanges = 0;      // the changes made through a twin
    QList<int> changesByTwin; // the same for each twin, in the order they were made

    QMutex mutex;
};

class FaultyFiles : public syncengine::CardFiles {
public:
    // twin: the twin's number in Faults::changesByTwin; -1 for the loop's own layer.
    FaultyFiles(std::unique_ptr<syncengine::CardFiles> inner, std::shared_ptr<Faults> faults, int twin = -1)
        : inner_(std::move(inner)), faults_(std::move(faults)), twin_(twin) {}

    const QString& root() const override { return inner_->root(); }
    int check(const QString& path) override { return inner_->check(path); }
    void beginItem(const QString& path) override;
    std::unique_ptr<syncengine::CardFiles> twin() override;
    int status(const QString& path, syncengine::CardStat* out) override;
    int removeFile(const QString& path) override;
    int removeFolder(const QString& path) override;
    int makeFolder(const QString& path) override;
    int moveNoReplace(const QString& from, const QString& to) override;
    int replace(const QString& from, const QString& to) override;
    int createNew(const QString& path, int* fd) override;
    int write(int fd, const char* data, qint64 size, qint64* written) override;
    bool writeUncached(int fd) override { return inner_->writeUncached(fd); }
    int closeFile(int fd) override { return inner_->closeFile(fd); }
    int freeSpace(qint64* bytes) override;
    int openSource(const QString& path, int* fd, core::SourceStamp* found) override;
    int read(int fd, char* buffer, qint64 size, qint64* got) override;
    int statSource(int fd, core::SourceStamp* found) override { return inner_->statSource(fd, found); }

private:
    int fault(const QString& op, const QString& path, bool change);

    std::unique_ptr<syncengine::CardFiles> inner_;
    std::shared_ptr<Faults> faults_;
    const int twin_;
    std::map<int, qint64> sourceLeft_; // bytes a shortened source still gives, by descriptor
};

} // namespace executetest
