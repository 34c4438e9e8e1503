// What both writers show on the status board with a clock the test moves, and how many files
// they count, on tmpfs cards.
#include "harness.h"
#include "support/cards.h"

#include <QFileInfo>

#include <gtest/gtest.h>

using testsupport::Card;

namespace {

QStringList texts(std::initializer_list<const char*> list) {
    QStringList out;
    for (const char* t : list)
        out << S(t);
    return out;
}

QList<double> numbers(std::initializer_list<double> list) {
    return QList<double>(list);
}

constexpr core::StatusRow kLeft = core::StatusRow::Card1;
constexpr core::StatusRow kRight = core::StatusRow::Card2;

struct Progress : PlaylistFixture {
    // "Road", "Trip", "Quiven Music" and "Vizi Albums" (albums "Alpha-Mia" on card 1, "Beta-Nils" on
    // card 2); "Quiven Music" is written but never placed.
    void countedLibrary() {
        useLibrary({song(1, S("Mia"), S("Alpha"), S("mango")), song(2, S("Nils"), S("Beta"), S("Nova"))},
                   {{S("Road"), S("00000000000000C1"), QString(), false, false, {1, 2}},
                    {S("Trip"), S("00000000000000C2"), QString(), false, false, {2}},
                    {S("Quiven Music"), S("00000000000000C3"), QString(), false, false, {1, 2}},
                    {S("Vizi Albums"), S("00000000000000C4"), QString(), false, false, {1, 2}}});
    }
};

} // namespace

TEST_F(Progress, BothWritersTextsBarsAndTimeRemaining) {
    QUIVEN_REQUIRE_CARDS();
    Card card(tc.home.path(), Card::tmpfs(S("CARD1")));
    ASSERT_TRUE(card.mount(root(1))) << card.error().toStdString();
    countedLibrary();
    settings().set(core::keys::DetailedTimeDisplay, true);
    // Every reading of the clock is 15 s after the one before.
    useSteppingClock(15);
    save(1);

    EXPECT_EQ(tc.board.details(kLeft),
              texts({"Creating playlists...", "Saving Playlists to DAP", "Saving \"Road\" to DAP",
                     "Saving \"Trip\" to DAP", "Saving \"Vizi Albums\" to DAP", "Done saving playlists",
                     "Creating Album playlists...", "Saving Playlists to DAP", "Saving \"Alpha-Mia\" to DAP",
                     "Saving \"Beta-Nils\" to DAP", ""}));
    EXPECT_EQ(tc.board.barMaxima(kLeft), numbers({8, 4, 100, 4, 2, 100}));
    EXPECT_EQ(tc.board.barValues(kLeft), numbers({0, 1, 2, 3, 4, 0, 1, 2, 2, 3, 100, 0, 1, 2, 0, 1, 2, 100}));
    // Pass 2 at 15, 30, 45 and 60 s with 1, 2, 2 ("Quiven Music" is not done) and 3 of 4 done; the
    // albums at 15 and 30 s of their own run with 1 and 2 of 2.
    EXPECT_EQ(tc.board.barTexts(kLeft),
              texts({"~45s to complete", "~30s to complete", "~45s to complete", "~20s to complete", "",
                     "~15s to complete", "~00s to complete", ""}));
    EXPECT_TRUE(tc.board.barValues(kRight).isEmpty());

    EXPECT_EQ(count(), 5);
    EXPECT_TRUE(QFileInfo::exists(temp(1, S("Quiven Music"))));
    EXPECT_FALSE(QFileInfo::exists(root(1) + S("/Quiven Music.m3u")));
    EXPECT_FALSE(QFileInfo::exists(root(1) + S("/Music.m3u")));
}

TEST_F(Progress, NoEstimateInTheFirstTwoSecondsAndAtMostOneASecond) {
    QUIVEN_REQUIRE_CARDS();
    Card card(tc.home.path(), Card::tmpfs(S("CARD1")));
    ASSERT_TRUE(card.mount(root(1))) << card.error().toStdString();
    QList<fixture::Playlist> playlists;
    for (int i = 0; i < 12; ++i)
        playlists << fixture::Playlist{
            S("P%1").arg(i), QString::asprintf("00000000000000D%X", i), QString(), false, false, {1}};
    useLibrary({song(1, S("Mia"), S("Alpha"), S("mango"))}, playlists);
    useSteppingClock(0.4);
    save(1);
    // Pass 2's readings at 0.4 s steps: the estimate after more than 2 s (the 6th) and then only
    // when more than a second has passed (the 9th and the 12th).
    const QStringList shown = tc.board.barTexts(kLeft);
    EXPECT_EQ(shown,
              texts({"A few seconds remaining", "A few seconds remaining", "A few seconds remaining", ""}));
    const QList<double> bars = tc.board.barValues(kLeft);
    ASSERT_EQ(bars.size(), 12 + 1 + 12 + 1 + 1);
    EXPECT_EQ(count(), 12);
}

TEST_F(Progress, CountsOverTwoSidesInTurnAndAtOnce) {
    QUIVEN_REQUIRE_CARDS();
    Card card1(tc.home.path(), Card::tmpfs(S("CARD1")));
    Card card2(tc.home.path(), Card::tmpfs(S("CARD2")));
    ASSERT_TRUE(card1.mount(root(1))) << card1.error().toStdString();
    ASSERT_TRUE(card2.mount(root(2))) << card2.error().toStdString();
    countedLibrary();
    settings().set(core::keys::SplitPlaylists, true);
    // The sync's start sets the count to 0; the writers only add, both sides to one count.
    save(1);
    save(2);
    EXPECT_EQ(count(), 10);
    ctx().syncState().playlistsCopiedCount().store(0);
    saveBoth();
    EXPECT_EQ(count(), 10);
    EXPECT_TRUE(QFileInfo::exists(root(1) + S("/Road I.m3u")));
    EXPECT_TRUE(QFileInfo::exists(root(2) + S("/Road O.m3u")));
    EXPECT_TRUE(QFileInfo::exists(root(2) + S("/Beta-Nils O.m3u")));
    // Each side's files in its own folder of the cache, never the other's.
    EXPECT_EQ(read(root(1) + S("/Road I.m3u")), read(temp(1, S("Road"))));
    EXPECT_EQ(read(root(2) + S("/Road O.m3u")), read(temp(2, S("Road"))));
    EXPECT_NE(read(temp(1, S("Road"))), read(temp(2, S("Road"))));
    EXPECT_TRUE(tc.board.details(kRight).contains(S("Done saving playlists")));
}
