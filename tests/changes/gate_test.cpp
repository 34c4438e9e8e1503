/*
 * Checks when a sync's worker has to ask the user before it changes a card, what the question says
 * and what each answer does. The gate blocks the thread that calls it while the preview lives on
 * the main loop, so a test runs it on a worker through Asking and turns the event loop itself
 * until that worker returns. Answers are scripted on the fake interface or pressed on an open
 * preview. The outcome is read from the stop flag, the batch setting and the fakes. The change
 * totals must be set before the gate is asked.
 */
#include "changesfixture.h"

#include "core/appcontext.h"
#include "sync/changepreviewcontroller.h"
#include "sync/permissiongate.h"

#include <QThread>

#include <thread>

using namespace changestest;
using testsupport::FakeUi;
using Answer = core::ChangePreview::Answer;

namespace {

// Counts stops instead of stopping anything; the count is atomic because a stop may arrive on
// another thread than the one reading it.
struct FakeStopper : syncengine::StopSyncPort {
    std::atomic<int> calls{0};
    void stopSync() override { ++calls; }
};

// Hands out a fixed music root, empty unless a test sets it, and keeps a permission request as one
// "folder | message" string, so that a test compares both parts at once.
struct FakeMusic : syncengine::MusicAccessPort {
    QString root;
    QStringList asked;
    QString commonMusicRoot() override { return root; }
    void askForLibraryPermission(const QString& folder, const QString& message) override {
        asked << folder + QStringLiteral(" | ") + message;
    }
};

struct GateFixture : ChangesFixture {
    // 134217728 bytes is 128 MiB: the 100000000 used below lies under this limit and 200000000
    // over it. Batch mode starts off, so a test that finds it on knows that the gate switched it.
    GateFixture() {
        set(core::keys::DoNotAskBeforeAction, false);
        set(core::keys::MostAllowedChanges, 134217728);
        set(core::keys::BatchMTPCommands, false);
    }
    // A kind of change with no bytes also gets no files: totals(1000, 0, 0) means one file to copy
    // and nothing else. A test that wants files without bytes has to set the file count
    // afterwards.
    void totals(qint64 copy, qint64 move, qint64 del, qint64 files = 1) {
        core::ChangeTotals& t = tc.ctx->syncState().changeTotals();
        t.reset();
        t.bytesToCopy = copy;
        t.bytesToMove = move;
        t.bytesToDelete = del;
        t.filesToCopy = copy ? files : 0;
        t.filesToMove = move ? files : 0;
        t.filesToDelete = del ? files : 0;
    }

    // The gate on a worker, as a sync asks it; the main loop turns until it has returned.
    struct Asking {
        explicit Asking(syncengine::PermissionGate& gate)
            : thread([&] {
                  gate.askForPermission();
                  done = true;
              }) {}
        // Blocks until the gate has returned, so a question still open here must first be answered
        // or ended by the stop flag.
        ~Asking() { thread.join(); }
        // Declared before the thread because members are initialised in this order: the flag has
        // to exist before the worker can set it.
        std::atomic<bool> done{false};
        std::thread thread;
    };
    bool ask() {
        Asking a(gate);
        return testsupport::processEventsUntil([&] { return a.done.load(); }, 20000);
    }

    // The fakes come before the gate, which is initialised from them.
    std::shared_ptr<FakeStopper> stopper = std::make_shared<FakeStopper>();
    FakeMusic music;
    syncengine::PermissionGate gate{*tc.ctx, db, drives, stopper, music};
};

} // namespace

// Calls compose directly, without a window or a worker. Amounts are cut to whole binary units, not
// rounded, and padded to two digits: 7500000000 / 1073741824 is 6.98 and reads "06 GB", 3000 /
// 1024 is 2.9 and reads "02 KB". A kind of change with zero bytes is left out.
TEST(PermissionGateText, MessagesAndBatchSwitch) {
    struct Case {
        qint64 copy, move, del;
        bool mtp;
        QString message;
        bool batch;
    };
    const QString head = QStringLiteral("Quiven is about to make the following changes: ");
    // On an MTP player 4999999999 bytes leave batch mode alone and 7500000000 switch it on. The
    // card reader advice is absent at 12999999999 and present at 13000000000; without MTP it still
    // appears, but batch mode stays off.
    const Case cases[] = {
        {7500000000, 1536, 3000, true,
         QStringLiteral(
             "This is a lot of data so Android, so Quiven is switching to MTP Batched mode.  Quiven is about "
             "to make the following changes: 06 GB will be copied. 01 KB will be moved or renamed. 02 KB "
             "will be deleted. "),
         true},
        {4999999999, 0, 0, true, head + QStringLiteral("04 GB will be copied. "), false},
        {12999999999, 0, 0, true,
         QStringLiteral("This is a lot of data so Android, so Quiven is switching to MTP Batched mode.  ") +
             head + QStringLiteral("12 GB will be copied. "),
         true},
        {13000000000, 0, 0, true,
         QStringLiteral(
             "This is a lot of data, switching to MTP Batch Mode.  It may be faster to sync direct to the "
             "SDCard in a card reader. ") +
             head + QStringLiteral("12 GB will be copied. "),
         true},
        {13000000000, 0, 0, false,
         QStringLiteral(
             "This is a lot of data. It may be faster to sync direct to the SDCard in a card reader. ") +
             head + QStringLiteral("12 GB will be copied. "),
         false},
        {0, 0, 0, false, head, false},
        {0, 0, 1, false, head + QStringLiteral("01 bytes will be deleted. "), false},
    };
    for (const Case& c : cases) {
        const auto q = syncengine::PermissionGate::compose(c.copy, c.move, c.del, c.mtp);
        EXPECT_EQ(q.message, c.message) << c.copy;
        EXPECT_EQ(q.switchesBatchOn, c.batch) << c.copy;
    }
}

// The rows share one fake interface, so the previews add up: their number must grow by one for a
// row that asks and stay the same for one that does not.
TEST_F(GateFixture, WhenTheGateAsks) {
    struct Case {
        const char* name;
        bool doNotAsk;
        qint64 copy, del, deleteFiles;
        bool asks;
    };
    const Case cases[] = {
        {"nothing to change", false, 0, 0, 0, false},
        {"small change, not asking for those", true, 100000000, 0, 0, false},
        {"change over the limit", true, 200000000, 0, 0, true},
        {"small change, setting off", false, 100000000, 0, 0, true},
        // Files of unknown size weigh nothing but are still deleted: asked.
        {"zero-byte deletes", false, 0, 0, 2, true},
    };
    // One answer for each of the three rows that ask.
    tc.ui.scriptPreviewAnswers(
        {FakeUi::PreviewAnswer::Continue, FakeUi::PreviewAnswer::Continue, FakeUi::PreviewAnswer::Continue});
    int asked = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        set(core::keys::DoNotAskBeforeAction, c.doNotAsk);
        totals(c.copy, 0, c.del);
        // Set after totals(), which would give zero files to a delete of zero bytes; the last row
        // needs 0 bytes with 2 files.
        tc.ctx->syncState().changeTotals().filesToDelete = c.deleteFiles;
        ASSERT_TRUE(ask());
        asked += c.asks;
        EXPECT_EQ(tc.ui.previews().size(), asked);
        EXPECT_FALSE(tc.ctx->syncState().mustStop());
    }
}

TEST_F(GateFixture, ContinueGoesOnAndAnAndroidPlayerSwitchesToBatchMode) {
    set(core::keys::Mtpdevice, true);
    music.root = QStringLiteral("/home/tester/Music");
    totals(7500000000, 0, 0);
    tc.ui.scriptPreviewAnswers({FakeUi::PreviewAnswer::Continue});
    ASSERT_TRUE(ask());
    ASSERT_EQ(tc.ui.previews().size(), 1);
    const auto preview = tc.ui.previews().first();
    EXPECT_TRUE(preview->message().startsWith(
        QStringLiteral("This is a lot of data so Android, so Quiven is switching to MTP Batched mode.")));
    EXPECT_TRUE(preview->batchCheckboxShown());
    EXPECT_TRUE(preview->batchCheckboxOn());
    EXPECT_EQ(preview->title(1), QStringLiteral("MY_CARD"));
    EXPECT_EQ(preview->title(2), QStringLiteral("OTHER"));
    EXPECT_FALSE(tc.ctx->syncState().mustStop());
    EXPECT_TRUE(tc.ctx->settings().get(core::keys::BatchMTPCommands));
    EXPECT_EQ(music.asked, QStringList{QStringLiteral(
                               "/home/tester/Music | MTP Batch Mode needs Access to all your Music")});
    EXPECT_EQ(stopper->calls.load(), 0);
    // Waited for separately, since the worker can return before the main loop has closed the
    // window.
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return tc.ui.previewCloses() == 1; }));
}

// Both refusals must end alike. The flag and the count are reset for each answer, so the second
// round cannot pass on what the first left behind.
TEST_F(GateFixture, StopAndCloseStopTheSyncOnce) {
    for (auto answer : {FakeUi::PreviewAnswer::Stop, FakeUi::PreviewAnswer::Close}) {
        tc.ctx->syncState().setMustStop(false);
        stopper->calls = 0;
        totals(1000, 0, 0);
        tc.ui.scriptPreviewAnswers({answer});
        bool stopSeenAtWake = false;
        {
            Asking a(gate);
            ASSERT_TRUE(testsupport::processEventsUntil([&] { return a.done.load(); }));
            // Read before waiting for the stopper: a sync goes on as soon as the gate returns, so
            // the flag must be up by then, while the stop itself may come later.
            stopSeenAtWake = tc.ctx->syncState().mustStop();
        }
        EXPECT_TRUE(stopSeenAtWake);
        EXPECT_FALSE(tc.ui.previews().last()->batchCheckboxShown());
        ASSERT_TRUE(testsupport::processEventsUntil([&] { return stopper->calls.load() == 1; }));
        // A press after the answer changes nothing.
        tc.ctx->syncState().setMustStop(false);
        tc.ui.previews().last()->answer(Answer::Stop);
        EXPECT_FALSE(tc.ctx->syncState().mustStop());
    }
    // An empty block goes through the stats queue before the last count, so that a second stop
    // still waiting there would show.
    tc.ctx->queues().stats().sync([] {});
    EXPECT_EQ(stopper->calls.load(), 1);
}

// No answer is scripted, so the preview stays open and the worker keeps waiting until the test
// raises the flag.
TEST_F(GateFixture, AStopFromElsewhereEndsTheWaitAndClosesTheWindow) {
    totals(1000, 0, 0);
    {
        Asking a(gate);
        ASSERT_TRUE(testsupport::processEventsUntil([&] { return tc.ui.openPreview() != nullptr; }));
        EXPECT_FALSE(a.done.load());
        // A card lost, a quit or the status menu: the flag only.
        tc.ctx->syncState().setMustStop(true);
        ASSERT_TRUE(testsupport::processEventsUntil([&] { return a.done.load(); }));
    }
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return tc.ui.openPreview() == nullptr; }));
    EXPECT_EQ(tc.ui.previewCloses(), 1);
    // The stop came from elsewhere: its raiser stops the sync, not the gate a second time.
    tc.ctx->queues().stats().sync([] {});
    EXPECT_EQ(stopper->calls.load(), 0);
}

TEST_F(GateFixture, EachQuestionWaitsForItsOwnAnswer) {
    totals(1000, 0, 0);
    tc.ui.scriptPreviewAnswers({FakeUi::PreviewAnswer::Continue});
    ASSERT_TRUE(ask());
    // Continue pressed a second time on the answered question...
    tc.ui.previews().first()->answer(Answer::Continue);
    // ...must not let the next question through.
    Asking second(gate);
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return tc.ui.previews().size() == 2; }));
    // The condition is never true, so this only turns the loop for four of the gate's wait slices,
    // long enough for a leftover answer to let the worker through.
    testsupport::processEventsUntil([] { return false; }, 4 * syncengine::PermissionGate::waitSliceMs);
    EXPECT_FALSE(second.done.load());
    ASSERT_NE(tc.ui.openPreview(), nullptr);
    tc.ui.openPreview()->answer(Answer::Continue);
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return second.done.load(); }));
    EXPECT_FALSE(tc.ctx->syncState().mustStop());
}

TEST_F(GateFixture, AQuestionNobodyCanSeeIsAStop) {
    // An interface with no preview window of its own: every call but the preview's.
    struct WindowlessUi : core::UiPort {
        int runAlert(const core::Alert&) override { return 0; }
        void notify(const QString&, const QString&) override {}
    };
    WindowlessUi windowless;
    // The casts give both entries one pointer type, which a braced list in a range-for needs.
    for (core::UiPort* ui : {static_cast<core::UiPort*>(&windowless), static_cast<core::UiPort*>(nullptr)}) {
        SCOPED_TRACE(ui ? "windowless interface" : "no interface");
        core::AppContext ctx(tc.home.locations(), core::LaunchValues{}, ui);
        ctx.setLogWindow(&tc.ui);
        auto ownStopper = std::make_shared<FakeStopper>();
        syncengine::PermissionGate silent(ctx, db, drives, ownStopper, music);
        ctx.syncState().changeTotals().bytesToCopy = 4096;
        // Declared last and so destroyed first: the worker is joined before the gate and the
        // context it uses go away.
        Asking a(silent);
        // Not a wait for a stop that never comes: the unseen question answers itself.
        const bool ended = testsupport::processEventsUntil([&] { return a.done.load(); }, 20000);
        // Taken before the rescue below can raise the same flag, so the value is the gate's own
        // doing.
        const bool stopped = ctx.syncState().mustStop();
        if (!ended)
            ctx.syncState().setMustStop(true); // frees the worker, so a failure is reported, not hung
        ASSERT_TRUE(ended);
        EXPECT_TRUE(stopped);
        ctx.queues().stats().sync([] {});
        EXPECT_EQ(ownStopper->calls.load(), 1);
    }
}
