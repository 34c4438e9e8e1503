// The split of the alphabet over the cards: range texts, card titles and boxes, the search for the
// even split, the suggestion dialog and the slider.

#include "sizesfixture.h"

#include <QDir>
#include <QTimeZone>

using syncengine::CardSplit;

namespace {

// Turns a list of artists and sizes into the per-letter totals the split works from, through a
// real run of the calculation, and gives the tests short ways to set the card sizes and to read
// the stored cutoff.
struct Split : SizesFixture {
    // Totals made by a real calculation over an additional folder: one file per artist.
    void totalsOf(const QList<QPair<QString, qint64>>& files) {
        // Each call gets a folder of its own, so a test that calls this several times never counts
        // the files of an earlier call.
        const QString extra = tc.home.path() + QStringLiteral("/Extra%1").arg(++folders);
        for (const auto& [artist, size] : files)
            musicFile(extra + QLatin1Char('/') + artist + QStringLiteral("/Album/song.mp3"), size);
        // An empty list creates no file, and so no folder either; the calculation still needs one
        // to look through.
        QDir().mkpath(extra);
        setAdditionalFolder(extra);
        // Returns only when the run has ended, so the totals are ready for the caller's next line.
        calculate();
    }
    // QVariant() means no size is set for that card. The tests also pass 0, which must lead to the
    // same behaviour.
    void cardSizes(const QVariant& one, const QVariant& two) {
        settings().setAnyValue(core::keys::Card1DriveSize, one);
        settings().setAnyValue(core::keys::Card2DriveSize, two);
    }
    // Reloads first, so the answer is what was really stored and not a value held in memory. The
    // -1 tells "nothing saved" from a saved cutoff of 0, which is a valid split.
    qint64 savedCutoff() {
        settings().defaults().reload();
        return settings().defaults().integerValue(QStringLiteral("cutoff"), -1);
    }
    int folders = 0;
};

} // namespace

// The cutoff is the number of letters on the left card: 13 gives A through M. A side with a single
// letter drops the "through", and values outside 0 to 26 read like the nearest end.
TEST(CardSplitTexts, RangesAtEachCutoff) {
    struct Case {
        int cutoff;
        const char *left, *right;
    };
    const Case cases[] = {
        {-1, "No tracks on left", "All tracks on right"}, {0, "No tracks on left", "All tracks on right"},
        {1, "A on left", "B through Z on right"},         {13, "A through M on left", "N through Z on right"},
        {25, "A through Y on left", "Z on right"},        {26, "All tracks on left", "No tracks on right"},
        {27, "All tracks on left", "No tracks on right"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cutoff);
        const auto [left, right] = CardSplit::rangeTexts(c.cutoff);
        EXPECT_EQ(left, QString::fromUtf8(c.left));
        EXPECT_EQ(right, QString::fromUtf8(c.right));
    }
}

TEST_F(Split, TitlesAndBoxes) {
    settings().set(core::keys::Card1InternalName, QStringLiteral("/storage/sd1"));
    // With cards of 100 bytes and a cutoff of 13 these make 94% on the left and 96% on the right,
    // one on each side of the point where the title turns red.
    totalsOf({{"Abba", 94}, {"Zed", 96}});
    struct Case {
        const char* what;
        QVariant size1, size2;
        QByteArray access1;
        bool running;
        const char *box1, *title1, *color1, *box2, *title2, *color2;
    };
    const Case cases[] = {
        {"sizes set",
         100,
         100,
         {},
         false,
         "CARD1",
         "CARD1 ~94 bytes 94%",
         "label",
         "CARD2",
         "CARD2 ~96 bytes 96%",
         "red"},
        {"no sizes, no drives",
         QVariant(),
         QVariant(),
         {},
         false,
         "Left Storage",
         "",
         "",
         "Right Storage",
         "",
         ""},
        {"no size, a chosen drive", QVariant(), 0, "bookmark", false, "CARD1", "CARD1 ~94 bytes", "",
         "Right Storage", "", ""},
        {"running", 100, 100, {}, true, "", "CARD1 Calculating...", "", "", "Calculating... CARD2", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cardSizes(c.size1, c.size2);
        settings().set(core::keys::Card1DriveNameAccessData, c.access1);
        // The flag is set by hand, without a calculation, so the display sees a run in progress
        // while the totals from above stay in place.
        state().sizeTaskRunning() = c.running;
        // Earlier rows and the calculation wrote lines of the same kinds; only those after this
        // mark belong to the current row.
        const qsizetype mark = tc.board.writes().size();
        split->updateDistributionWithValue(13);
        state().sizeTaskRunning() = false;
        // What this display wrote last of each kind ("cardTitle 1"); "" when it wrote none.
        auto latest = [&](const QString& kind) {
            const QString prefix = kind + QLatin1Char(' ');
            QString value;
            for (const QString& line : sequence(mark))
                if (line.startsWith(prefix))
                    value = line.mid(prefix.size());
            return value;
        };
        EXPECT_EQ(latest("cardLabel 1"), QStringLiteral("A through M on left"));
        EXPECT_EQ(latest("cardLabel 2"), QStringLiteral("N through Z on right"));
        EXPECT_EQ(latest("cardInternalName 1"), QStringLiteral("/storage/sd1"));
        EXPECT_EQ(latest("cardBoxTitle 1"), QString::fromUtf8(c.box1));
        EXPECT_EQ(latest("cardTitle 1"), QString::fromUtf8(c.title1));
        EXPECT_EQ(latest("cardTitleColour 1"), QString::fromUtf8(c.color1));
        EXPECT_EQ(latest("cardBoxTitle 2"), QString::fromUtf8(c.box2));
        EXPECT_EQ(latest("cardTitle 2"), QString::fromUtf8(c.title2));
        EXPECT_EQ(latest("cardTitleColour 2"), QString::fromUtf8(c.color2));
    }
}

TEST_F(Split, BestSplitSearch) {
    // Before any calculation there are no totals: nothing can be compared.
    cardSizes(qint64(32768), qint64(32768));
    EXPECT_EQ(split->findDistribution(), 0);

    // Equal cards, music only under A and Z: the first split with a difference of 0.
    totalsOf({{"Abba", 10240}, {"Zed", 10240}});
    // Cutoffs 1 through 25 all put one file on each card, 10240 of 32768 bytes or 31.25% on both,
    // so the lowest of the equal ones must win.
    EXPECT_EQ(split->findDistribution(), 1);

    // A card that reports no capacity counts as having no size: with everything on card 1 the
    // difference is the one below 100 points.
    cardSizes(qint64(40960), qint64(0));
    // At cutoff 26 card 1 holds 20480 of 40960 bytes, which is 50 points against nothing on card
    // 2.
    EXPECT_EQ(split->findDistribution(), 26);

    // A tiny second card takes nothing.
    cardSizes(qint64(1) << 30, qint64(10));
    totalsOf({{"Abba", 1000}, {"Moby", 1000}, {"Zed", 1000}});
    // A single 1000-byte artist would fill the 10-byte card a hundred times over, so only the
    // split that leaves card 2 empty is acceptable.
    EXPECT_EQ(split->findDistribution(), 26);

    // While sizes are being counted there is no answer.
    state().sizeTaskRunning() = true;
    // The answer is -1 and not 0, because 0 is also what a finished search returns.
    EXPECT_EQ(split->findDistribution(), -1);
    state().sizeTaskRunning() = false;

    // All totals 0: no split brings the difference below 100 points.
    totalsOf({});
    cardSizes(qint64(32768), qint64(32768));
    EXPECT_EQ(split->findDistribution(), 0);
}

TEST_F(Split, SuggestionWithOneOrNoCard) {
    totalsOf({{"Abba", 10240}, {"Zed", 10240}});
    settings().set(core::keys::Cutoff, 13);
    cardSizes(QVariant(), QVariant());
    split->suggestDriveSplit();
    // Without any card size there is nothing to base a split on, and the cutoff keeps its value.
    EXPECT_EQ(settings().get(core::keys::Cutoff), 13);

    cardSizes(qint64(32768), QVariant());
    split->suggestDriveSplit();
    // Only one card has a size, so it takes the whole alphabet, and this is saved without asking.
    EXPECT_EQ(settings().get(core::keys::Cutoff), 26);
    // The board's split runs the other way from the cutoff: 26 minus the cutoff, so 26 shows as 0.
    EXPECT_EQ(ctx().board().snapshot().split, 0);
    EXPECT_EQ(savedCutoff(), 26);

    cardSizes(qint64(0), qint64(32768)); // a size of 0 is no size
    split->suggestDriveSplit();
    EXPECT_EQ(settings().get(core::keys::Cutoff), 0);
    EXPECT_EQ(ctx().board().snapshot().split, 26);
    EXPECT_EQ(savedCutoff(), 0);
    EXPECT_EQ(ctx().board().snapshot().card(1).label, QStringLiteral("No tracks on left"));
    EXPECT_TRUE(tc.ui.alerts().isEmpty());
}

TEST_F(Split, SuggestionDialog) {
    // A fixed date, so the test can tell that accepting a suggestion leaves it alone, unlike
    // moving the slider.
    const QDateTime libraryDate = QDateTime::fromSecsSinceEpoch(1700000000, QTimeZone::utc());
    settings().set(core::keys::LastiTunesXMLFileDate, libraryDate);
    settings().set(core::keys::Cutoff, 13);
    totalsOf({{"Abba", 10240}, {"Zed", 10240}});
    cardSizes(qint64(32768), qint64(32768));

    // Answer 1 is the second button, "No thanks". Only the first dialog is scripted; the later
    // ones get the test double's default answer, which accepts.
    tc.ui.scriptAlertAnswers({1});
    split->suggestDriveSplit();
    ASSERT_EQ(tc.ui.alerts().size(), 1);
    const core::Alert alert = tc.ui.alerts().at(0);
    EXPECT_EQ(alert.message, QStringLiteral("Suggested split based on drive sizes:"));
    EXPECT_EQ(
        alert.informativeText,
        QStringLiteral("Based on the size of the two drives you have selected, and your music file sizes, we "
                       "suggest you split the disks:\n\nA-A on CARD1\nB-Z on CARD2"));
    EXPECT_EQ(alert.buttons, (QStringList{"Set it for me", "No thanks"}));
    EXPECT_EQ(settings().get(core::keys::Cutoff), 13);
    // Declining stores nothing, and the 13 set above was never written to the stored settings
    // either.
    EXPECT_EQ(savedCutoff(), -1);

    split->suggestDriveSplit();
    ASSERT_EQ(tc.ui.alerts().size(), 2);
    EXPECT_EQ(settings().get(core::keys::Cutoff), 1);
    EXPECT_EQ(ctx().board().snapshot().split, 25);
    EXPECT_EQ(savedCutoff(), 1);
    EXPECT_EQ(settings().get(core::keys::LastiTunesXMLFileDate), libraryDate);

    // Everything on card 1: the second line has no letter to start from.
    cardSizes(qint64(1) << 30, qint64(10));
    split->suggestDriveSplit();
    ASSERT_EQ(tc.ui.alerts().size(), 3);
    EXPECT_TRUE(tc.ui.alerts().at(2).informativeText.endsWith(
        QStringLiteral("\n\nA-Z on CARD1\nNo tracks on CARD2")));
    EXPECT_EQ(settings().get(core::keys::Cutoff), 26);
}

// The suggestion waits, asking again on its own, while the tutorial shows, while sizes are being
// counted (the calculate button pressed mid-run) and while the best split is 0.
TEST_F(Split, SuggestionWaitsAndAsksAgain) {
    totalsOf({{"Abba", 10240}, {"Zed", 10240}});
    cardSizes(qint64(10), qint64(1) << 20); // card 1 far too small: the best split is 0
    split->suggestDriveSplit();
    // The condition is never true, so events are served for the whole time and a repeated attempt
    // has its chance to show a dialog too early.
    testsupport::processEventsUntil([] { return false; }, 200);
    EXPECT_TRUE(tc.ui.alerts().isEmpty());
    // Nothing calls the suggestion again after this change: the dialog must come from the attempt
    // that is still waiting.
    cardSizes(qint64(1) << 20, qint64(1) << 20);
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return tc.ui.alerts().size() == 1; }));

    tutorial = true;
    split->suggestDriveSplit();
    testsupport::processEventsUntil([] { return false; }, 200);
    EXPECT_EQ(tc.ui.alerts().size(), 1);
    tutorial = false;
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return tc.ui.alerts().size() == 2; }));

    platform::Semaphore release;
    std::atomic<bool> holding{false};
    // Blocks the calculation on its own queue until the test signals, which keeps the run in
    // progress for as long as needed. The flag is atomic because the test's thread polls it
    // meanwhile.
    onUnlock = [&] {
        holding = true;
        release.wait();
    };
    // Started directly, since calculate() waits for the end of the run and would never return
    // while the hook holds it.
    sizes->calculateAllSizes();
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return holding.load(); }));
    split->calculatePressed();
    testsupport::processEventsUntil([] { return false; }, 200);
    EXPECT_EQ(tc.ui.alerts().size(), 2);
    release.signal();
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return tc.ui.alerts().size() == 3; }));
    EXPECT_FALSE(state().sizeTaskRunning().load());
}

TEST_F(Split, SliderStoresTheCutoffAndMarksTheLibraryChanged) {
    // A recent date, so that the reset by the slider shows.
    settings().set(core::keys::LastiTunesXMLFileDate, QDateTime::currentDateTimeUtc());
    // The slider counts from the other end than the cutoff, so position 0 stores 26.
    split->distributionSliderMoved(0);
    EXPECT_EQ(settings().get(core::keys::Cutoff), 26);
    EXPECT_EQ(ctx().board().snapshot().card(1).label, QStringLiteral("All tracks on left"));
    EXPECT_EQ(ctx().board().snapshot().card(2).label, QStringLiteral("No tracks on right"));
    EXPECT_EQ(settings().get(core::keys::LastiTunesXMLFileDate),
              QDateTime(QDate(1970, 1, 1), QTime(0, 0, 1), QTimeZone::utc()));
    EXPECT_EQ(savedCutoff(), 26);
    // Beyond the end of the range: 26 - 40 is -14, which must be stored as 0.
    split->distributionSliderMoved(40);
    EXPECT_EQ(settings().get(core::keys::Cutoff), 0);
    EXPECT_EQ(savedCutoff(), 0);
}
