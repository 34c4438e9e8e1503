#pragma once
// The scan fixture (a temporary home, the library, both side databases, the scans) with the card
// drives, the script runs and the playlist writer built on it. The cards' roots are the home's
// media folder's CARD1 and CARD2; the writer runs on the side's worker ("task2", "task3") while
// the test serves the main thread.

#include "core/scriptruns.h"
#include "media/playlistwriter.h"
#include "player/drives.h"
#include "scanfixture.h"

#include <QFile>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

// Text of the tests' own literals, which are UTF-8.
inline QString S(const char* s) {
    return QString::fromUtf8(s);
}

// The fixture is also what the sync lends the writer: the writer's own guarded copy to the cards,
// its failures recorded, nothing placed over MTP (Skipped) unless a test transports, and no file
// of the library known below any folder (there is no side database here).
struct PlaylistFixture : ScanFixture, media::PlaylistCardWrites {
    PlaylistFixture();
    ~PlaylistFixture() override;

    // Builds the writer anew with `seams`, this fixture attached.
    void makeWriter();

    void copyFileUsingFinderFunctionFrom(const QString& source, const QString& destination,
                                         int side) override {
        writer->copyToCardThroughGuard(source, destination, side);
    }
    void reportError(int error, const QString& operation, int) override {
        std::lock_guard lock(mutex_);
        reports_.append(Report{error, operation});
    }
    media::MtpPlacement copyFileUsingMTPFrom(const QString&, const QString&, int) override {
        return media::MtpPlacement::Skipped;
    }
    std::optional<qint64> libraryFilesBelow(int, const QString&) override { return 0; }
    std::optional<QHash<QString, QString>> placedTracks(int) override { return std::nullopt; }
    bool playlistsDueAfterStop(int) override { return false; }

    // One call of the writer on the side's worker, waited for.
    void save(int side);
    // Both sides' calls at the same time, each on its own worker.
    void saveBoth();
    // Starts the side's call and returns; done() says when it has returned.
    void start(int side);
    bool done(int side) const { return finished_[side == 2 ? 1 : 0]->load(); }
    bool waitDone(int side, int limitMs = 60000);

    // Writes and loads a library: the sync folder "Quiven" (id "B0") holding the playlists, those
    // without a parent directly. `edit` may change the file's text before it is written.
    void useLibrary(const QList<fixture::Track>& tracks, QList<fixture::Playlist> playlists,
                    const std::function<void(QByteArray&)>& edit = {});
    // A track of the music folder, its file not written.
    fixture::Track song(int id, const QString& artist, const QString& album, const QString& name,
                        const QString& extension = QStringLiteral("mp3")) const;

    static QByteArray read(const QString& path);
    QString temp(int side, const QString& name, const QString& chain = {}) const {
        return writer->temporaryFile(side, chain, name, QStringLiteral("m3u"));
    }
    int count() const { return tc.ctx->syncState().playlistsCopiedCount().load(); }

    // Writes the user's "processplaylists.scpt" (a shell script) into the scripts folder.
    void installScript(const QByteArray& body);

    // A clock that moves `step` seconds every time the writer reads it.
    void useSteppingClock(double stepSeconds);

    struct Report {
        int error;
        QString operation;
    };
    QList<Report> reports() const {
        std::lock_guard lock(mutex_);
        return reports_;
    }

    media::PlaylistSeams seams;
    player::NoDriveDesktop desktop;
    std::unique_ptr<player::Drives> drives;
    std::unique_ptr<core::ScriptRuns> scripts;
    std::unique_ptr<media::PlaylistWriter> writer;

private:
    mutable std::mutex mutex_;
    QList<Report> reports_;
    std::shared_ptr<std::atomic<bool>> finished_[2];
    std::atomic<qint64> clockMs_{0};
};
