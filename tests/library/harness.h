#pragma once
// A context on a temporary home with the library subsystem built on it, the fixture library
// written to the music folder, and hooks that record what the library code asked of the shell.

#include "fixture.h"
#include "library/library.h"
#include "support/librarydoubles.h"
#include "support/testhome.h"

#include <QCoreApplication>
#include <QDir>

#include <atomic>
#include <deque>
#include <memory>
#include <random>

struct Harness {
    explicit Harness(bool native = false, library::MonitorDelays delays = {}) {
        musicFolder = tc.home.path() + QStringLiteral("/Music");
        QDir().mkpath(musicFolder + QStringLiteral("/iTunes"));
        libraryPath = musicFolder + QStringLiteral("/iTunes/iTunes Library.xml");
        fixture::writeFile(libraryPath, fixture::defaultLibraryXml());
        setNative(native);
        doubles.changesInLibrary = true;
        lib = std::make_unique<library::Library>(
            *tc.ctx, doubles.collaborators(),
            [this](QString* error) -> library::NativeLibraryPtr {
                if (nativeOpensLeft.load() == 0) {
                    if (error)
                        *error = QStringLiteral("The music library is not available.");
                    return nullptr;
                }
                if (nativeOpensLeft.load() > 0)
                    --nativeOpensLeft;
                if (fakeNative)
                    return fakeNative;
                return library::XmlNativeLibrary::open(libraryPath, error);
            },
            delays);
        doubles.attachTo(*lib);
        lib->tracks.setRandomSource([this] { return random(); });
        lib->location.setLocateProgram(QString());
    }

    ~Harness() {
        lib->monitor.stopMonitoringForITunes();
        lib.reset();
        // Blocks already queued for the main thread (progress updates) still name the fake
        // interface: let them run while it exists.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }

    core::AppContext& ctx() { return *tc.ctx; }
    core::Settings& settings() { return tc.ctx->settings(); }
    void setNative(bool native) { tc.ctx->settings().set(core::keys::NativeAccess, native); }

    // Loads the library file in the file mode and waits for the swap on the main thread.
    bool loadXml(const QString& path = {}) {
        setNative(false);
        const QString p = path.isEmpty() ? libraryPath : path;
        lib->source.setLibraryXmlPath(p);
        // Shared with the callback: should the wait run out on a busy machine, a load that ends
        // later writes into these rather than into this frame.
        auto finished = std::make_shared<std::atomic<bool>>(false);
        auto loaded = std::make_shared<std::atomic<bool>>(false);
        lib->access.loadItunesDataFromLocation(p, [finished, loaded](bool ok) {
            *loaded = ok;
            *finished = true;
        });
        testsupport::processEventsUntil([&] { return finished->load(); }, 120000);
        return loaded->load();
    }
    bool openNative() {
        setNative(true);
        lib->access.dropNativeLibrary();
        return lib->access.openNativeLibrary(false);
    }

    testsupport::TestContext tc;
    QString musicFolder, libraryPath;
    // What the library asked of the shell and the layers above it; built before the library and
    // gone after it.
    testsupport::LibraryDoubles doubles;
    std::unique_ptr<library::Library> lib;
    std::shared_ptr<fixture::FakeNativeLibrary> fakeNative;
    // Native opens that still succeed; every open after them fails. -1: no limit.
    std::atomic<int> nativeOpensLeft{-1};
    int &saves = doubles.saves, &sizeCalculations = doubles.sizeCalculations, &quits = doubles.quits,
        &resets = doubles.resets, &tutorialStage = doubles.stage;
    bool &sizesCalculating = doubles.calculating, &changesInLibrary = doubles.changesInLibrary;
    std::atomic<int>& volumeChecks = doubles.volumeChecks;
    QStringList& openedUrls = doubles.openedUrls;
    QList<library::FolderPanel>& panels = doubles.panels;
    std::deque<QString>& panelAnswers = doubles.panelAnswers;
    std::function<void()>& onPanel = doubles.onPanel;
    std::mt19937 random{1234};
};
