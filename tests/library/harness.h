#pragma once
// A context on a temporary home with the library subsystem built on it, the fixture library
// written to the music folder, and hooks that record what the library code asked of the shell.

#include "fixture.h"
#include "library/library.h"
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
        library::LibraryHooks hooks;
        hooks.saveSettings = [this] { ++saves; };
        hooks.calculateAllSizes = [this] { ++sizeCalculations; };
        hooks.sizesCalculating = [this] { return sizesCalculating; };
        hooks.areChangesIniTunes = [this] { return changesInLibrary; };
        hooks.checkForChangedVolumes = [this] { ++volumeChecks; };
        hooks.quitTheAppOutright = [this] { ++quits; };
        hooks.resetSettings = [this] { ++resets; };
        hooks.openUrl = [this](const QString& url) { openedUrls << url; };
        hooks.chooseFolder = [this](const library::FolderPanel& p) {
            panels << p;
            if (onPanel)
                onPanel();
            if (panelAnswers.empty())
                return QString();
            const QString a = panelAnswers.front();
            panelAnswers.pop_front();
            return a;
        };
        hooks.tutorialStage = [this] { return tutorialStage; };
        hooks.setTutorialStage = [this](int s) { tutorialStage = s; };
        lib = std::make_unique<library::Library>(
            *tc.ctx, hooks,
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
    void setNative(bool native) { tc.ctx->settings().setValue(QStringLiteral("nativeAccess"), native); }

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
    std::unique_ptr<library::Library> lib;
    std::shared_ptr<fixture::FakeNativeLibrary> fakeNative;
    // Native opens that still succeed; every open after them fails. -1: no limit.
    std::atomic<int> nativeOpensLeft{-1};
    int saves = 0, sizeCalculations = 0, quits = 0, resets = 0, tutorialStage = 0;
    bool sizesCalculating = false, changesInLibrary = true;
    std::atomic<int> volumeChecks{0};
    QStringList openedUrls;
    QList<library::FolderPanel> panels;
    std::deque<QString> panelAnswers;
    std::function<void()> onPanel; // runs while a panel is shown
    std::mt19937 random{1234};
};
