#pragma once
// A temporary home with the library, the drive names, the size calculation and the card split
// built on it, with short delays; sparse music files of known sizes under Music/Media; the
// window's hooks and the settings window's calls noted among the board's writes, so their order
// among the display changes shows.

#include "fixture.h"
#include "library/library.h"
#include "platform/dispatch.h"
#include "player/drivenames.h"
#include "player/sideaccess.h"
#include "support/librarydoubles.h"
#include "support/qtprint.h"
#include "support/testhome.h"
#include "sync/cardsplit.h"
#include "sync/sizecalculation.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>

// The fixture stands in for the drives, the main window, the split display and GO: each call is
// noted among the board's writes.
struct SizesFixture : ::testing::Test,
                      player::SideAccess,
                      syncengine::SizeWindow,
                      syncengine::SplitDisplay,
                      syncengine::SizeGoButton {
    explicit SizesFixture(core::LaunchValues launch = {});
    ~SizesFixture() override;

    // Runs on the calculation's queue.
    bool unlockSandboxDrive(int side) override;
    void updateGoButtonWith(const QString& title, bool hidden, bool enabled, const QString& reason) override;
    void bindTableView() override;
    // Notes the call, then refreshes the split.
    void updateDistributionWithValue(int cutoff) override;
    bool tutorialShowing() override { return tutorial.load(); }
    void popOver(core::HintAnchor anchor, const QString& text, const QString& button,
                 std::function<void()> action) override;
    void showHelp() override {}

    core::AppContext& ctx() { return *tc.ctx; }
    core::Settings& settings() { return tc.ctx->settings(); }
    core::SyncState& state() { return tc.ctx->syncState(); }

    // A sparse file of that size; a relative path lies below the music folder.
    QString musicFile(const QString& relative, qint64 size);
    static QString fileUrl(const QString& path);
    // A track whose artist is the sort key (the sort field is left unset).
    static fixture::Track track(int id, const QString& artist, const QString& location);
    // Writes and loads the library file: the playlists inside the sync folder, the others at the top.
    void loadLibrary(const QList<fixture::Track>& tracks, const QList<QPair<QString, QList<int>>>& playlists,
                     const QList<QPair<QString, QList<int>>>& topLevel = {});
    void setAdditionalFolder(const QString& path);

    // One request, served until that run has ended (its GO button hook ran).
    void calculate();
    int runsEnded() const { return goCalls.load(); }
    // The board's writes from the given one on, one line each ("progressText Loading...",
    // "cardTitle 1 CARD1 ~94 bytes 94%", "goEnabled false"), among them the fixture's notes: the
    // window's hooks ("hook bindTableView") and the settings window's calls ("sortOrderEnabled
    // false", "cardInternalName 1 /storage/sd1").
    QStringList sequence(qsizetype from = 0) const;
    QStringList errorLines() const;
    syncengine::LetterTotals totals() const;

    testsupport::TestContext tc;
    QString music;
    testsupport::LibraryDoubles libraryDoubles;
    std::unique_ptr<library::Library> lib;
    std::unique_ptr<player::DriveNames> names;
    // Runs in the additional folder's access hook, on the calculation's queue.
    std::function<void()> onUnlock;
    std::atomic<int> unlockCalls{0};
    std::atomic<int> goCalls{0};
    std::atomic<bool> tutorial{false};
    std::unique_ptr<syncengine::SizeCalculation> sizes;
    std::unique_ptr<syncengine::CardSplit> split;
};

// A machine with two processors, for the throttle's pause.
struct SlowMachine : SizesFixture {
    static core::LaunchValues twoProcessors() {
        core::LaunchValues v;
        v.cpuCount = 2;
        return v;
    }
    SlowMachine() : SizesFixture(twoProcessors()) {}
};
