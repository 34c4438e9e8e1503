#pragma once
// Carrying out a card's changes, under test: real side databases whose rows a test writes with
// the flags already set, a card that is a temporary folder (a mount table of our own says it is
// mounted) or a real exFAT card, the file layer failing on demand, recording MTP transfers and
// transcoder, and error reports that count and halt as the sync's do.

#include "core/sidedatabases.h"
#include "core/transcoder.h"
#include "faultyfiles.h"
#include "player/drivenames.h"
#include "player/mountchecks.h"
#include "player/playerfiles.h"
#include "support/cards.h"
#include "support/qtprint.h"
#include "support/testhome.h"
#include "sync/cardchanges.h"
#include "sync/cardfilecopy.h"
#include "sync/guardedcardfiles.h"

#include <QDir>
#include <QFile>
#include <QMutex>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

// Texts in the messages of failed checks.
inline std::ostream& operator<<(std::ostream& os, const QString& s) {
    return os << s.toStdString();
}
inline std::ostream& operator<<(std::ostream& os, const QStringList& l) {
    return os << '[' << l.join(QStringLiteral(", ")).toStdString() << ']';
}

namespace executetest {

// Counts, logs and halts as the sync's reports do: the tenth error, or one that says the card is
// gone, raises the stop request.
class TestReports : public syncengine::CardReports {
public:
    explicit TestReports(core::AppContext& ctx) : ctx_(ctx) {}
    void reportError(int code, const QString& operation) override;
    void reportErrorString(const QString& error, const QString& operation) override;
    void reportFileError(const QString& error, const QString& operation) override;
    void cardFull(int side) override;
    void newSync() override;

    QStringList lines() const;
    // The sides noted full since the last newSync, in order.
    QList<int> fullCards() const;
    int halts() const { return halts_.load(); }
    QList<int> codes() const;

private:
    void count(int code, const QString& line, bool fileError = false);
    core::AppContext& ctx_;
    mutable QMutex mutex_;
    QStringList lines_;
    QList<int> codes_;
    QList<int> full_;
    std::atomic<int> halts_{0};
};

// Records every MTP copy and delete and answers a scripted outcome (Done by default).
class RecordingTransfers : public player::mtp::MtpFileTransfers {
public:
    syncengine::TransferOutcome copyFileUsingMTPFrom(const QString& source, const QString& destination,
                                                     int side) override;
    syncengine::TransferOutcome deleteFileUsingMTPFrom(const QString& path, int side) override;

    QStringList calls() const;
    // The outcome of the copy of a destination; Done when none is set.
    QMap<QString, syncengine::TransferOutcome> outcomes;

private:
    mutable QMutex mutex_;
    QStringList calls_;
};

// Answers the pair unchanged, a converted file (the source's bytes under a work file, the
// destination with ".mp3"), or a failure, by the source's name.
class TestTranscoder : public core::Transcoder {
public:
    explicit TestTranscoder(QString workFolder) : work_(std::move(workFolder)) {}
    core::ConvertedFile convertedFiles(const QString& source, const QString& destination, int side,
                                       core::ConvertedOutput output) override;
    void releaseKeptFiles() override {}

    QStringList convert; // sources (by name) converted to mp3
    QStringList fail;    // sources (by name) whose conversion fails
    std::atomic<int> calls{0};

private:
    QString work_;
};

// The drive layer over a mount table of our own choosing: the test's temporary folder listed as a
// mounted card, or the real table for real cards. Overrides say "not mounted" or "not the chosen
// card"; every file layer it hands out fails as the faults say.
class TestDrives : public syncengine::CardDrives {
public:
    TestDrives(core::AppContext& ctx, const QString& base, const QString& mountInfo);

    bool isVolumeMounted(const QString& root) override;
    bool isChosenCard(int side) override;
    QString dapMountedDrive(int side) override;
    std::unique_ptr<syncengine::CardFiles> filesOn(int side, const QString& root) override;

    std::optional<bool> mounted, chosen;
    std::shared_ptr<Faults> faults = std::make_shared<Faults>();
    platform::MountTable mounts;
    player::DriveNames names;
    player::PlayerFiles files;
    player::NoDriveDesktop desktop;
    player::DriveLinks links{desktop};
    player::MountChecks checks;
};

// One row as a test writes it.
struct Row {
    QString path;   // filepath (the key is its lower-cased form)
    QString source; // sourceFile (and, for a move, the card's file it takes: moveSource)
    qint64 size = 0;
    int mustUpdate = 0, mustMove = 0, mustDelete = 0, isDirectory = 0;
    QByteArray bookmark;
    QString key;               // empty: the path lower-cased
    core::SourceStamp scanned; // the source as a scan found it (unknown: NULL, nothing compared)
    QString moveSource;        // a move's card file when the track's source is another file
};

// The harness also stands in for the music's sources (native access: no library file to open;
// permission requests noted; bookmarks resolved as the program does) and for the pictures (their
// refresh counted and noted).
struct Harness : syncengine::CardMusicAccess, player::PictureRefresh {
    // With a media base under the home (or `base`, a folder path of the home ending in "/");
    // `realMounts` reads the process's mount table (real cards), else a table of our own lists
    // the base's CARD as mounted.
    explicit Harness(bool realMounts = false, const QString& base = QString());
    ~Harness();

    core::AppContext& ctx() { return *tc.ctx; }
    core::Settings& settings() { return ctx().settings(); }
    template <core::KeyType T>
    void set(const core::Key<T>& key, const std::type_identity_t<typename core::Key<T>::Value>& value) {
        settings().set(key, value);
    }

    // The card's root (media/CARD), made as a folder.
    QString root() const { return card; }
    QString onCard(const QString& relative) const { return card + QLatin1Char('/') + relative; }
    // A file in the music folder (the library's side), made with `size` bytes of `fill`.
    QString music(const QString& relative, qint64 size, char fill = 'm');
    static void writeFile(const QString& path, const QByteArray& bytes);
    static QByteArray read(const QString& path);
    static bool exists(const QString& path) { return QFileInfo::exists(path) || QFileInfo(path).isSymLink(); }
    // Every entry under a folder, relative, sorted ("a/", "a/b.mp3").
    static QStringList tree(const QString& folder);

    // The copies pass this transcoder from now on instead of the recording one.
    void useTranscoder(core::Transcoder* other);

    void addRows(int side, const QList<Row>& rows);
    QVariantMap row(int side, const QString& path);
    qint64 rowCount(int side);

    // Runs a loop on a worker thread (as the card workers do) and waits, leaving whatever it
    // posted to the main thread unrun until drain().
    void onWorker(const std::function<void()>& work);
    void drain();

    void moves(int side = 1) {
        onWorker([&] { changes->makeChangesOnDrive(root(), side, side); });
    }
    void deletes(int side = 1) {
        onWorker([&] { changes->deleteChangesFromDrive(root(), side, side); });
    }
    void copies(int side = 1) {
        onWorker([&] { changes->copyChangesToDrive(root(), side, side); });
    }
    void folders(int side = 1) {
        onWorker([&] { changes->deleteDirectoryChangesFromDrive(root(), side, side); });
    }

    // The board's writes in order, one line each: a row's as "<row>.<setter>=<value>"
    // ("card1.detail=\"Moving...\"", "card1.showBar=0-10@0 shown 1", "card1.barValue=3"), the
    // others as "<setter>=<value>" ("cardImage=Clean", "windowTitle=Copied ..."), and the
    // updateDapIcon hook as "updateDapIcon".
    QStringList uiCalls() const;
    int dapIconUpdates() const { return dapIcons.load(); }

    void unlockAdditionalFolder() override {}
    bool isNativeAccess() override { return true; }
    void unlockiTunesXML() override {}
    void lockItunesXML() override {}
    void askForLibraryPermissionOverride(const QString& folder) override { permissionRequests << folder; }
    QString resolveBookmark(const QByteArray& bookmark, QString* error) override;
    void updateDapIcon() override;

    testsupport::TestContext tc;
    QString media, card, musicFolder, mountInfo;
    core::SideDatabases db;
    std::unique_ptr<TestDrives> drives;
    TestReports reports;
    RecordingTransfers transfers;
    TestTranscoder transcoder;
    QStringList permissionRequests;
    std::atomic<int> dapIcons{0};
    std::unique_ptr<syncengine::CardFileCopy> fileCopy;
    std::unique_ptr<syncengine::CardChanges> changes;
};

} // namespace executetest
