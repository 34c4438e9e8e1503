// The whole-drive write test on real cards: a writable card, a read-only one and the empty folder
// of one that is gone, with the library folder writable or on a read-only mount (root ignores
// file modes, so read-only mounts stand for places that cannot be written).
#include "harness.h"

#include <gtest/gtest.h>

using drivestest::entriesOf;
using drivestest::Harness;
using drivestest::S;
using drivestest::writeFile;
using testsupport::Card;

namespace {

const char* const kLibrary =
    "Quiven was unable to read the iTunes library location.\n\nPlease re-select "
    "your Music folder to give Quiven access, and try again...";
const char* const kPrimary = "Quiven can not access the primary DAP drive for writing files and can not "
                             "continue.\nPlease re-select the drive.";
const char* const kOnly = "Quiven can not access the DAP drive for writing files and can not "
                          "continue.\nPlease re-select the drive.";
QString drives(const char* which) {
    return S("Quiven is unable to access ") + S(which) +
           S(" for writing files. Please check your DAP.\nYou can try disconnecting and reconnecting it.\nIf "
             "this "
             "does not work, please re-select the DAP drives");
}

struct Places {
    Harness h;
    Card rw{h.home.path(), Card::exfat(S("RW"))};
    Card ro{h.home.path(), Card::exfat(S("RO"))};
    Card lib{h.home.path(), Card::tmpfs(S("LIB"))};
    bool ready() {
        return rw.mount(h.media + S("RW")) && ro.mount(h.media + S("RO"), true) &&
               QDir().mkpath(h.media + S("GONE")) && lib.mount(h.home.path() + S("/ROLIB"), true);
    }
    std::optional<QString> run(bool all) {
        std::optional<QString> answer;
        // A worker, as in a sync: the status texts go to the main thread.
        h.ctx->queues().task2().sync([&] {
            answer = all ? h.drives->writeTest.checkAllDrivesWritable()
                         : h.drives->writeTest.checkAllMusicDrivesWritable();
        });
        Harness::drainMain();
        return answer;
    }
};

} // namespace

TEST(DriveWriteTest, AnswersBySplitLibraryAndCards) {
    QUIVEN_REQUIRE_CARDS();
    Places p;
    ASSERT_TRUE(p.ready()) << p.rw.error().toStdString() << p.ro.error().toStdString()
                           << p.lib.error().toStdString();
    Harness& h = p.h;
    struct Case {
        int cutoff;
        bool libraryWritable;
        const char *card1, *card2;
        std::optional<QString> answer;
    };
    const Case cases[] = {
        {13, true, "RW", "RW", std::nullopt},
        {13, true, "RO", "RW", drives("the first DAP drive")},
        {13, true, "RW", "GONE", drives("the second DAP drive")},
        {13, true, "GONE", "RO", drives("either DAP drive")},
        {13, false, "RW", "RW", S(kLibrary)},
        {13, false, "GONE", "GONE", S(kLibrary)},
        {0, true, "GONE", "RW", std::nullopt}, // card 1 is not tested
        {0, true, "RW", "RO", S(kOnly)},
        {0, true, "RW", "GONE", S(kOnly)},
        {0, false, "RW", "GONE", S(kLibrary)},
        {26, true, "RW", "GONE", std::nullopt}, // card 2 is not tested
        {26, true, "RO", "RW", S(kPrimary)},
        {26, true, "GONE", "RW", S(kPrimary)},
        {26, false, "GONE", "RW", S(kLibrary)},
    };
    for (const Case& c : cases) {
        h.settings().set(core::keys::Cutoff, c.cutoff);
        h.useCard(1, S(c.card1));
        h.useCard(2, S(c.card2));
        h.libraryPath = (c.libraryWritable ? h.music : h.home.path() + S("/ROLIB")) + S("/Library.xml");
        const QString what = QStringLiteral("cutoff %1 library %2 cards %3 %4")
                                 .arg(c.cutoff)
                                 .arg(c.libraryWritable)
                                 .arg(S(c.card1), S(c.card2));
        EXPECT_EQ(p.run(true), c.answer) << what.toStdString();
        EXPECT_EQ(p.run(false), c.answer) << what.toStdString();
    }
    // Nothing is left anywhere, and nothing was written into the gone card's folder.
    EXPECT_EQ(entriesOf(h.media + S("RW")), QStringList());
    EXPECT_EQ(entriesOf(h.media + S("GONE")), QStringList());
    EXPECT_EQ(entriesOf(h.music), QStringList());
    // Each place's access was opened and given back.
    EXPECT_EQ(h.musicUnlocks.load(), h.musicLocks.load());
    EXPECT_GT(h.musicUnlocks.load(), 0);
    EXPECT_TRUE(h.ui.alerts().isEmpty());
}

TEST(DriveWriteTest, StatusTextsCardReaderModeAndPaths) {
    QUIVEN_REQUIRE_CARDS();
    Places p;
    ASSERT_TRUE(p.ready());
    Harness& h = p.h;
    h.useCard(1, S("RW"));
    h.useCard(2, S("GONE"));
    h.libraryPath = h.home.path() + S("/ROLIB/Library.xml");

    // Card-reader mode: the logged test answers nothing without touching a file; the other tests.
    h.settings().set(core::keys::SingleDriveSyncMode, true);
    EXPECT_EQ(p.run(true), std::nullopt);
    EXPECT_EQ(h.musicUnlocks.load(), 0);
    EXPECT_TRUE(h.board.writes().isEmpty());
    EXPECT_EQ(p.run(false), S(kLibrary));
    QStringList texts = h.board.details(core::StatusRow::Card1);
    EXPECT_EQ(texts, (QStringList{S("Checking file access..."), S("Checking iTunes access..."),
                                  S("Checking DAP Drive 1 access... Waiting for the system"),
                                  S("Checking DAP Drive 2 access... Waiting for the system"),
                                  S("Done checking access...")}));
    h.settings().set(core::keys::SingleDriveSyncMode, false);
    texts.clear();
    const qsizetype before = h.board.writes().size();
    p.run(true);
    for (const testsupport::BoardRecord::Write& w : h.board.writes().mid(before)) {
        EXPECT_EQ(w.field, core::StatusField::Card1Detail);
        texts << w.after.row(core::StatusRow::Card1).detail;
    }
    EXPECT_EQ(texts, (QStringList{S("Checking drive access... please wait..."),
                                  S("Checking iTunes access... please wait..."),
                                  S("Checking DAP1 access... Waiting for the system..."),
                                  S("Checking DAP2 access... Waiting for the system..."), QString()}));

    // On the main thread the status texts are not shown.
    const qsizetype shown = h.board.writes().size();
    h.drives->writeTest.checkAllMusicDrivesWritable();
    Harness::drainMain();
    EXPECT_EQ(h.board.writes().size(), shown);

    // A music folder stored with backslashes lands in Music/Albums on the card; without that folder
    // the card is not writable, with it it is; a leftover test file goes.
    h.libraryPath = h.music + S("/Library.xml");
    h.settings().set(core::keys::Cutoff, 26);
    h.settings().set(core::keys::SlashMode, S("\\"));
    h.settings().set(core::keys::DAPDirectory, S("Music\\Albums\\"));
    EXPECT_EQ(h.drives->writeTest.cardTestFilePath(1), h.media + S("RW/Music/Albums/TestFileDrive1.txt"));
    EXPECT_EQ(p.run(false), S(kPrimary));
    QDir().mkpath(h.media + S("RW/Music/Albums"));
    writeFile(h.media + S("RW/Music/Albums/TestFileDrive1.txt"), "left over");
    EXPECT_EQ(p.run(false), std::nullopt);
    EXPECT_EQ(entriesOf(h.media + S("RW/Music/Albums")), QStringList());
    // A music folder that climbs out of the card is never written.
    h.settings().set(core::keys::DAPDirectory, S("..\\..\\"));
    EXPECT_EQ(p.run(false), S(kPrimary));
    EXPECT_FALSE(QFileInfo::exists(h.home.path() + S("/TestFileDrive1.txt")));
}

TEST(DriveWriteTest, TheSeparatorSettingRewritesOnlyThePathBelowTheCard) {
    Harness h;
    // A folder above the cards whose name holds the player's separator: it is this system's path
    // and stays as it is.
    const QString base = h.home.path() + S("/a b\\x/media/");
    h.settings().set(core::keys::PathPartOfDriveName, base);
    h.useCard(1, S("RW"));
    h.useCard(2, S("RW2"));
    h.settings().set(core::keys::SlashMode, S("\\"));
    struct Case {
        const char* folder;
        const char* below; // the path below the card's root
    };
    const Case cases[] = {
        {"Music\\Albums\\", "Music/Albums/TestFileDrive%1.txt"},
        {"", "TestFileDrive%1.txt"},
        {"\\Music\\", "Music/TestFileDrive%1.txt"},
    };
    for (const Case& c : cases) {
        h.settings().set(core::keys::DAPDirectory, S(c.folder));
        for (int side : {1, 2})
            EXPECT_EQ(h.drives->writeTest.cardTestFilePath(side),
                      base + (side == 1 ? S("RW/") : S("RW2/")) + S(c.below).arg(side))
                << c.folder;
    }
}
