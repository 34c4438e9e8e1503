#pragma once
// A temporary home with the library subsystem, both side databases, the sanitiser, the throttle,
// the cover makers and the scans built on it; real music files written under Music/Media; the
// cards' roots under the home's media folder.

#include "fixture.h"
#include "library/library.h"
#include "library/libraryscan.h"
#include "media/thumbnails.h"
#include "support/librarydoubles.h"
#include "support/qtprint.h"
#include "support/testhome.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

struct ScanFixture : ::testing::Test {
    ScanFixture();
    ~ScanFixture() override;

    core::AppContext& ctx() { return *tc.ctx; }
    core::Settings& settings() { return tc.ctx->settings(); }

    // A file of that size (sparse) below the music folder; answers its path.
    QString musicFile(const QString& relative, qint64 size);
    static QString fileUrl(const QString& path);
    // A track of the library file whose location is the file's URL ("" for none).
    static fixture::Track track(int id, const QString& artist, const QString& album, const QString& name,
                                const QString& location);
    // Writes the library file with these tracks and the playlists, each inside the sync folder.
    void writeLibrary(const QList<fixture::Track>& tracks, const QList<QPair<QString, QList<int>>>& playlists,
                      const QList<QPair<QString, QList<int>>>& topLevel = {});

    bool loadXml();
    bool openNative();

    // Empties and opens both side databases, as the sync start does.
    void freshDatabases();
    // Runs the library scan on its queue and serves the main thread until it has returned.
    void runLibraryScan();
    void runAdditionalScan(int side);

    // The rows of a side: key -> every column.
    QMap<QString, QVariantMap> rows(int side);
    QString root(int side) const;
    int errors() { return ctx().syncState().syncErrorCount().load(); }
    bool logged(const QString& text) const;
    static QStringList sorted(QStringList list) {
        list.sort();
        return list;
    }

    // The player's drives as the scans see them: the cards' roots below the home's media folder,
    // the polls counted, the additional folder opened from its stored bookmark.
    struct Drives final : library::ScanDrives, library::SanitiserCardRoots {
        explicit Drives(ScanFixture& f) : f(f) {}
        QString dapMountedDrive(int side) override {
            ++f.rootCalls;
            if (f.onRoot)
                f.onRoot(side);
            return f.root(side);
        }
        void pollDAPToKeepAlive() override { ++f.keepAlivePolls; }
        bool unlockSandboxDrive(int) override { return library::unlockAdditionalFolderFromBookmark(*f.lib); }
        void quivenLockSandboxDrive(int) override {}
        QStringList cardRoots() override { return {f.root(1), f.root(2)}; }
        ScanFixture& f;
    };
    struct NoPicture final : library::ScanPlayerPicture {
        void updateDapIcon() override {}
    };

    testsupport::TestContext tc;
    QString music, libraryPath;
    std::shared_ptr<library::NativeLibrary> nativeOverride;
    testsupport::LibraryDoubles libraryDoubles;
    Drives drives{*this};
    NoPicture picture;
    std::unique_ptr<library::Library> lib;
    std::unique_ptr<core::SideDatabases> db;
    std::shared_ptr<library::NameSanitiser> sanitiser;
    std::atomic<int> cpuCount{8};
    std::atomic<double> slowWaitTimer{0.0};
    std::unique_ptr<library::ScanThrottle> throttle;
    std::unique_ptr<media::Thumbnails> thumbnails;
    // Called for each root asked for; tests use it to act in the middle of a scan.
    std::function<void(int side)> onRoot;
    std::atomic<int> rootCalls{0};
    std::atomic<int> keepAlivePolls{0};
    std::unique_ptr<library::LibraryScan> scan;
};
