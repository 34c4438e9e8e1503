/*
 * Drives a status board through its setters, from the main thread and from workers, and checks
 * what its listeners receive. record() subscribes a Heard, which collects the picture and the
 * changed fields of every delivery, and turnLoop() handles the main loop's events so that queued
 * deliveries arrive; deliver() hands them over directly. The handle from listen() keeps a
 * subscription alive, so a test holds it for as long as it wants to hear. Nothing locks a Heard:
 * the tests read it on the main thread and rely on deliveries running there too.
 */
#include "core/statusboard.h"
#include "platform/mainthread.h"
#include "support/testhome.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Every delivery a listener heard, in order.
struct Heard {
    // Both lists grow together: entry i of each belongs to the same delivery.
    std::vector<core::StatusSnapshot> pictures;
    std::vector<core::StatusChanges> changes;
};

// The listener keeps a reference to heard, so heard must outlive the returned handle. The tests
// declare it first, which makes the handle go first. Dropping the handle ends the subscription, so
// the result must be stored.
std::shared_ptr<void> record(core::StatusBoard& board, Heard& heard) {
    return board.listen([&heard](const core::StatusSnapshot& s, const core::StatusChanges& c) {
        heard.pictures.push_back(s);
        heard.changes.push_back(c);
    });
}

// processEvents() returns when nothing is pending, so this never waits. Several passes also reach
// an event posted while an earlier one was handled. The five passes are the upper limit on
// deliveries in the merging test below.
void turnLoop() {
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

} // namespace

TEST(StatusBoard, WritesFromWorkersAreMergedIntoFewDeliveriesOfTheLastValues) {
    core::StatusBoard board;
    Heard heard;
    const auto listening = record(board, heard);
    constexpr int kWrites = 3000;
    std::vector<std::thread> workers;
    const core::StatusRow rows[] = {core::StatusRow::Library, core::StatusRow::Card1, core::StatusRow::Card2};
    // w is copied because the loop goes on changing it. Each worker writes only its own row, so
    // that row's last value is kWrites however the threads interleave.
    for (int w = 0; w < 3; ++w)
        workers.emplace_back([&, w] {
            for (int i = 1; i <= kWrites; ++i) {
                board.setBarValue(rows[w], i);
                board.setDetail(rows[w], QString::number(i));
            }
        });
    for (auto& t : workers)
        t.join();
    // The main thread was blocked in join() and has handled no events yet, so 3 * 3000 * 2 = 18000
    // writes stand behind the few deliveries made here.
    turnLoop();
    // Fatal on failure, since back() on an empty vector is undefined.
    ASSERT_FALSE(heard.changes.empty());
    // However many writes there were, each turn of the loop delivered once.
    EXPECT_LE(heard.changes.size(), 5u);
    const core::StatusSnapshot& last = heard.pictures.back();
    // The last picture holds the whole board, not only what its own delivery changed, so all three
    // rows can be read from it.
    for (core::StatusRow r : rows) {
        EXPECT_EQ(last.row(r).bar.value, kWrites);
        EXPECT_EQ(last.row(r).detail, QString::number(kWrites));
    }
    // Only what was written is named as changed.
    core::StatusChanges all;
    // One delivery names just the fields changed since the one before, so the fields of all of
    // them are joined before they are checked.
    for (const auto& c : heard.changes)
        all.fields |= c.fields;
    EXPECT_TRUE(all.has(core::StatusField::Card2Detail));
    EXPECT_TRUE(all.has(core::StatusField::LibraryBar));
    EXPECT_FALSE(all.has(core::StatusField::AdditionalBar));
    // A row's bar, bar text and detail are separate fields: writing the first and the last must
    // not mark the text.
    EXPECT_FALSE(all.has(core::StatusField::Card1BarText));
    EXPECT_FALSE(all.has(core::StatusField::Go));
    EXPECT_FALSE(all.has(core::StatusField::ProgressText));
}

TEST(StatusBoard, ProgressLinesAreEachToldInOrderEvenWithinOneTurn) {
    core::StatusBoard board;
    Heard heard;
    const auto listening = record(board, heard);
    // From here on the name record means this object and hides the function above, so the listener
    // has to be made first.
    testsupport::BoardRecord record;
    record.attach(board);
    // The doubled line is deliberate: equal neighbours must both be told, whereas writing an
    // unchanged value elsewhere counts as no change.
    const QStringList lines{QStringLiteral("Scanning card..."), QStringLiteral("Copying..."),
                            QStringLiteral("Copying..."), QStringLiteral("Done")};
    std::thread worker([&] {
        for (const QString& line : lines)
            board.setProgressText(line);
    });
    worker.join();
    // A plain state write in the same turn as the lines must not push any of them out.
    board.setGoEnabled(false);
    turnLoop();
    // The lines are gathered over all deliveries, so the check holds whether they came in one or
    // in several.
    QStringList told;
    for (const auto& c : heard.changes)
        told += c.progressLines;
    EXPECT_EQ(told, lines);
    // The picture keeps only the latest line; the earlier ones are found in the changes alone.
    EXPECT_EQ(heard.pictures.back().progressText, QStringLiteral("Done"));
    // A test's record of the writes sees each line as written, in order.
    EXPECT_EQ(record.progressLines(), lines);
    EXPECT_FALSE(heard.pictures.back().go.enabled);
    // Nothing new: no delivery at all.
    const size_t deliveries = heard.changes.size();
    // Go is already disabled, and the detail of Card1 was never set, so an empty one equals what
    // the board holds.
    board.setGoEnabled(false);
    board.setDetail(core::StatusRow::Card1, QString());
    turnLoop();
    EXPECT_EQ(heard.changes.size(), deliveries);
}

TEST(StatusBoard, EachKindOfSetterReachesItsOwnFieldOfThePicture) {
    // One row per setter: the field the delivery names and what the picture then holds.
    core::StatusBoard board;
    struct Case {
        std::function<void()> write;
        core::StatusField field;
        std::function<bool(const core::StatusSnapshot&)> holds;
    };
    // The writes run in this order on one shared board, so a case also sees what earlier ones left
    // behind. Each case needs a field of its own and a value unlike the one at launch, because the
    // count after the loop depends on both.
    const std::vector<Case> cases = {
        {[&] { board.showBar(core::StatusRow::Additional, 0, 40, 10); }, core::StatusField::AdditionalBar,
         [](const auto& s) {
             // The numbers stand in another order than in the call, 10 before 0 and 40, so
             // mixed-up arguments would show. The true comes from showBar() itself.
             return s.row(core::StatusRow::Additional).bar == core::StatusBar{10, 0, 40, true};
         }},
        {[&] { board.setBarText(core::StatusRow::Card2, QStringLiteral("~1:00s")); },
         core::StatusField::Card2BarText,
         [](const auto& s) { return s.row(core::StatusRow::Card2).barText == QStringLiteral("~1:00s"); }},
        {[&] {
             // Title and colour share one field, so these two writes must still give one delivery
             // naming one field.
             board.setCardTitleColour(2, QStringLiteral("red"));
             board.setCardTitle(2, QStringLiteral("SD 2"));
         },
         core::StatusField::Card2,
         [](const auto& s) {
             return s.card(2).title == QStringLiteral("SD 2") && s.card(2).titleColour == "red";
         }},
        {[&] { board.setCardAlpha(1, 0.5); }, core::StatusField::Card1,
         [](const auto& s) { return s.card(1).alpha == 0.5 && s.card(2).alpha == 1.0; }},
        {[&] { board.setGo(QStringLiteral("STOP"), false); }, core::StatusField::Go,
         [](const auto& s) { return s.go.title == QStringLiteral("STOP"); }},
        {[&] { board.setSpinner(true); }, core::StatusField::Spinner,
         [](const auto& s) { return s.spinner; }},
        {[&] { board.setStatusBoxCollapsed(true); }, core::StatusField::StatusBox,
         [](const auto& s) { return s.statusBox.collapsed; }},
        {[&] { board.setBatchBar(3, 9); }, core::StatusField::BatchBar,
         [](const auto& s) { return s.batchBar.value == 3 && s.batchBar.maximum == 9; }},
        {[&] { board.setWindowTitle(QStringLiteral("Playlist Folder: Quiven A")); },
         core::StatusField::WindowTitle,
         [](const auto& s) { return s.windowTitle == QStringLiteral("Playlist Folder: Quiven A"); }},
        {[&] { board.setSplit(20); }, core::StatusField::Split, [](const auto& s) { return s.split == 20; }},
        {[&] { board.setMtpShown(true); }, core::StatusField::Mtp, [](const auto& s) { return s.mtpShown; }},
        {[&] { board.setPlayerLabel(QStringLiteral("Current DAP: X")); }, core::StatusField::Player,
         [](const auto& s) { return s.player.label == QStringLiteral("Current DAP: X"); }},
        {[&] { board.setTrackCount(QStringLiteral("12")); }, core::StatusField::Counts,
         [](const auto& s) { return s.counts.tracks == QStringLiteral("12"); }},
        {[&] { board.setTrayLine(QStringLiteral("Syncing"), QStringLiteral("menuicongreen")); },
         core::StatusField::Tray,
         [](const auto& s) { return s.tray.image == QStringLiteral("menuicongreen"); }},
        {[&] { board.setProgress(0.25); }, core::StatusField::Progress,
         [](const auto& s) { return s.progress == 0.25; }},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        // A new Heard and a new subscription for each case let the counts start at zero although
        // the board is kept.
        Heard heard;
        const auto listening = record(board, heard);
        cases[i].write();
        // This test handles no events, so the single delivery counted below can only come from
        // this call.
        board.deliver();
        ASSERT_EQ(heard.changes.size(), 1u) << "case " << i;
        EXPECT_TRUE(heard.changes[0].has(cases[i].field)) << "case " << i;
        // Exactly one field: a setter that marks a neighbour as well fails here.
        EXPECT_EQ(heard.changes[0].fields.count(), 1u) << "case " << i;
        EXPECT_TRUE(cases[i].holds(heard.pictures[0])) << "case " << i;
        EXPECT_TRUE(cases[i].holds(board.snapshot())) << "case " << i;
    }
    // A window built now draws what differs from launch: every field written above, and no other.
    const core::StatusChanges late = core::StatusChanges::between(core::StatusSnapshot{}, board.snapshot());
    EXPECT_EQ(late.fields.count(), cases.size());
    EXPECT_FALSE(late.has(core::StatusField::Card1Detail));
}

TEST(StatusBoard, AListenerThatWentAndABoardThatWentAreNotReached) {
    // Both outlive the board, so they can still be checked after it has gone.
    Heard kept, dropped;
    {
        core::StatusBoard board;
        const auto keep = record(board, kept);
        { const auto gone = record(board, dropped); }
        board.setSplit(3);
        turnLoop();
        EXPECT_EQ(kept.changes.size(), 1u);
        EXPECT_TRUE(dropped.changes.empty());
        // A delivery on its way when the board goes finds nothing to run.
        board.setSplit(4);
    }
    turnLoop();
    EXPECT_EQ(kept.changes.size(), 1u);
}

TEST(StatusBoard, AWorkerWritingThroughTheTeardownOfTheContextIsHarmless) {
    auto t = std::make_unique<testsupport::TestContext>();
    core::AppContext* ctx = t->ctx.get();
    Heard heard;
    auto listening = record(ctx->board(), heard);
    std::atomic<int> writes{0};
    // The unit keeps writing until the teardown has begun, and on after it: the board outlives
    // the queues, so every write lands.
    ASSERT_TRUE(ctx->queues().task1().async([&writes, ctx] {
        // acceptingWork() turns false once the teardown has begun, which moves the unit on to its
        // last hundred writes while the main thread is inside t.reset().
        while (ctx->queues().acceptingWork()) {
            // fetch_add() gives a new number every time, so each write is a real change and never
            // equals the value before.
            ctx->board().setBarValue(core::StatusRow::Card1, writes.fetch_add(1));
            std::this_thread::sleep_for(100us);
        }
        for (int i = 0; i < 100; ++i)
            ctx->board().setProgressText(QString::number(writes.fetch_add(1)));
    }));
    // Waiting for a first delivery proves that the unit has started and written at least once
    // before the teardown.
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return !heard.changes.empty(); }));
    // The window goes first, then the whole context with deliveries still queued.
    listening.reset();
    t.reset();
    turnLoop();
    // At least one write before the teardown and the hundred after it: 1 + 100 = 101. Fewer would
    // mean that the unit was cut off.
    EXPECT_GE(writes.load(), 101);
}
