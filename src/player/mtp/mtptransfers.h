#pragma once
// Copies to and deletes from an MTP player: each request becomes the client's command lines,
// run at once through the runner or, in batch mode, appended to the batch file. A direct copy
// sizes its time limit from a transfer speed learned per file extension.

#include "core/appcontext.h"
#include "player/mtp/mtpbatch.h"
#include "player/mtp/mtpfiletransfers.h"
#include "player/mtp/mtpreply.h"
#include "player/mtp/mtprunner.h"
#include "player/mtp/mtpshared.h"
#include "player/mtp/mtpstorages.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>

namespace player::mtp {

// Where the transfers say something to the user: the notice that the learned speeds were
// forgotten, shown at the settings window's button that clears them. The transcoder is the
// context's: without one, files are copied as they are.
class TransferNotices {
public:
    virtual ~TransferNotices() = default;
    virtual void popOver(const QString& text, const QString& button) = 0;
};

// Nowhere to show a notice (tools and tests that never clear the speeds): none is shown.
class NoTransferNotices final : public TransferNotices {
public:
    void popOver(const QString&, const QString&) override {}
};

// One run of command lines and the times of its last attempt, from which a copy learns speed.
struct MtpExecution {
    MtpReply reply;
    std::chrono::steady_clock::time_point start;
    std::chrono::steady_clock::time_point end;
};
using MtpExecutor =
    std::function<MtpExecution(const QStringList& lines, double timeout, int retries, bool isCopy)>;

// A path on the player: the storage name, then the path inside it.
struct PlayerPath {
    QString storage;
    QString folder; // begins and ends with "/"; "//" for a file in the storage's root
    QString file;
    bool operator==(const PlayerPath&) const = default;
};

// A player file as the client's command lines name it: the line that picks its storage, then its
// folder and its name as quoted words.
struct PlayerFileWords {
    QString storageLine;
    QString folder;
    QString name;
};

class MtpTransfers final : public MtpFileTransfers {
public:
    MtpTransfers(core::AppContext& ctx, MtpShared& shared, MtpRunner& runner, MtpStorages& storages,
                 MtpBatch& batch, TransferNotices& notices);

    // Runs the direct commands elsewhere (tests); by default the runner runs them.
    void setExecutor(MtpExecutor executor) { executor_ = std::move(executor); }

    MtpTransferOutcome copyFileUsingMTPFrom(const QString& source, const QString& destination,
                                            int side) override;
    // The side is not needed.
    MtpTransferOutcome deleteFileUsingMTPFrom(const QString& path, int side) override;

    // Copies a file of the player (its player path) to a local file, to compare what it holds.
    // Done, or why not; never through the batch.
    MtpTransferOutcome fetchFileUsingMTP(const QString& path, const QString& local, qint64 size);

    void updateMTPStatistics() { runner_.updateMTPStatistics(); }
    // Forgets the learned speeds of the common music and playlist extensions.
    void clearMTPSpeedCache();

    static std::optional<PlayerPath> splitPlayerPath(const QString& path);
    // The extension as the path gives it, without the dot, case kept.
    static QString pathExtension(const QString& path);
    // The time limit of a direct copy: twice the expected time, at least 30 seconds.
    static double copyTimeout(qint64 size, qint64 speed);
    // The speed to store after a copy of size bytes that took the interval, given the samples
    // stored so far and the speed the copy was timed with. Stays within 1 .. 2^31-1.
    static qint32 learnedSpeed(qint64 count, qint64 speed, qint64 size, double intervalSeconds);

    // What a direct command that did not end well means for its copy or delete.
    static MtpTransferOutcome failure(const MtpReply& reply);

private:
    MtpExecution execute(const QStringList& lines, double timeout, int retries, bool isCopy);
    // The storage line of a player path, or nothing (logged) when the copy or delete cannot go.
    std::optional<QString> storageLineFor(const PlayerPath& path, const QString& whole);
    // The words of a player path, or nothing when it cannot be sent (a refused path is logged).
    std::optional<PlayerFileWords> playerFileWords(const QString& path);
    void learnSpeed(const QString& ext, qint64 count, qint64 speed, qint64 size, const MtpExecution& run);

    core::AppContext& ctx_;
    MtpShared& shared_;
    MtpRunner& runner_;
    MtpStorages& storages_;
    MtpBatch& batch_;
    TransferNotices& notices_;
    MtpExecutor executor_;
};

} // namespace player::mtp
