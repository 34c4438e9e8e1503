// The recursive listing: the column splitter, reply lines to entries, chunked reading, and a
// whole storage of the simulated player with its progress texts.
#include "mtpfixture.h"
#include "transferfixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>

#include <optional>

#include <gtest/gtest.h>

using namespace player::mtp;
using mtptest::MtpFixture;

TEST(MtpListingParse, SplitLineBySpaces) {
    struct Case {
        const char* line;
        int columns;
        QStringList fields;
    };
    const Case cases[] = {
        {"1 2 3 4 5 6 name with  inner spaces ",
         6,
         {"1", "2", "3", "4", "5", "6", "name with  inner spaces"}},
        {"  1   2  3 4 5 6     spaced name ", 6, {"1", "2", "3", "4", "5", "6", "spaced name"}},
        {"a\tb c d", 6, {"a\tb", "c", ""}}, // a tab is no separator; the last character is never examined
        {"a b c d",
         2,
         {"a", "b", "c "}}, // the rest after the count keeps its spaces, less the last character
        {"x", 6, {""}},
        {"", 6, {""}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(splitLineBySpaces(QString::fromUtf8(c.line), c.columns), c.fields) << c.line;
}

TEST(MtpListingParse, ReplyLinesBecomeEntries) {
    struct Case {
        const char* line;
        std::optional<MtpDirectoryEntry> entry;
    };
    const auto e = [](const char* id, int dir, const char* format, const char* size, const char* date,
                      const char* name) {
        return MtpDirectoryEntry{id, dir, format, size, date, QString::fromUtf8(name)};
    };
    const Case cases[] = {
        {"12 65537 3001 0 2024-01-02 03:04:05 Music/Ärtist Ö ",
         e("12", 1, "3001", "0", "2024-01-02 03:04:05", "Music/Ärtist Ö")},
        {"13 65537 3009 1234 2024-01-02 03:04:05 Music/01 \"Quoted\"  song.mp3 ",
         e("13", 0, "3009", "1234", "2024-01-02 03:04:05", "Music/01 \"Quoted\"  song.mp3")},
        {"14 65537 3000 5 1971-01-01 01:01:01 \ta\tb\t ",
         e("14", 0, "3000", "5", "1971-01-01 01:01:01", "a\tb")},
        {"15 1 3001 0 a b nam/e ", e("15", 1, "3001", "0", "1971-01-01 01:01:01", "nam/e")}, // date too short
        {"1 2 3000 4 5 6 abcde ", e("1", 0, "3000", "4", "1971-01-01 01:01:01", "abcde")},   // 21 characters
        {"1 2 3000 4 5 6 abcd ", std::nullopt},                                              // 20 characters
        {"this line has no seven fields", std::nullopt},
        {"16 65537 3001 0 2024-01-02 03:04:05      ",
         e("16", 1, "3001", "0", "2024-01-02 03:04:05", "")}, // no name: kept as printed
        // A line ending in a backslash carries its name escaped, and kept exactly.
        {"17 65537 3009 5 2024-01-02 03:04:05 Music/ends in space.mp3 \\",
         e("17", 0, "3009", "5", "2024-01-02 03:04:05", "Music/ends in space.mp3 ")},
        {"18 65537 3009 5 2024-01-02 03:04:05 \\x20lead\\ttab\\rcr\\nlf\\\\back\\x7f\\",
         e("18", 0, "3009", "5", "2024-01-02 03:04:05", " lead\ttab\rcr\nlf\\back\x7f")},
        {"19 65537 3009 5 2024-01-02 03:04:05 a\\qb\\xZZ\\x4\\", // unknown or cut escapes stay
         e("19", 0, "3009", "5", "2024-01-02 03:04:05", "a\\qb\\xZZ\\x4")},
        // The plain form is read as before: a backslash inside is the name's own.
        {"20 65537 3009 5 2024-01-02 03:04:05 a\\tb\\ ",
         e("20", 0, "3009", "5", "2024-01-02 03:04:05", "a\\tb\\")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(directoryEntryFromLine(QString::fromUtf8(c.line)), c.entry) << c.line;
}

TEST(MtpListingParse, ChunksSplitInsideACharacterAndHeadLinesAreDropped) {
    const QByteArray reply = "selected storage 1\nselected storage 2\n"
                             "1 65537 3009 10 2024-01-02 03:04:05 \xc3\x84\xc3\x96.mp3 \n"
                             "selected storage 3 is not at the head \n"
                             "2 65537 3001 0 2024-01-02 03:04:05 Folder \n";
    MtpListingParser parser(100, 1000);
    for (qsizetype i = 0; i < reply.size(); i += 3) // every multi-byte character is cut somewhere
        EXPECT_TRUE(parser.feed(reply.mid(i, 3)));
    EXPECT_EQ(parser.lastName(), QStringLiteral("Folder"));
    EXPECT_EQ(parser.length(), reply.size());
    // A last line without its line feed counts too.
    EXPECT_TRUE(parser.feed("3 65537 3009 1 2024-01-02 03:04:05 no line feed "));
    const QList<MtpDirectoryEntry> entries = parser.finish();
    ASSERT_EQ(entries.size(), 4);
    EXPECT_EQ(entries[0].fileName, QStringLiteral("ÄÖ.mp3"));
    EXPECT_EQ(entries[1].fileID, QStringLiteral("selected"));
    EXPECT_EQ(entries[2].isDirectory, 1);
    EXPECT_EQ(entries[3].fileName, QStringLiteral("no line feed"));
}

TEST(MtpListingParse, OutputBeyondALimitKeepsNothing) {
    const QByteArray line = "1 65537 3009 10 2024-01-02 03:04:05 Music/song.mp3 \n"; // 51 bytes
    struct Case {
        const char* name;
        qint64 entryLimit, byteLimit;
        QByteArray output;
        bool over;
    };
    const Case cases[] = {
        {"as many entries as allowed", 3, 1000, line.repeated(3), false},
        {"one entry more", 3, 1000, line.repeated(4), true},
        {"as many bytes as allowed", 100, 3 * line.size(), line.repeated(3), false},
        {"one byte more", 100, 3 * line.size(), line.repeated(3) + "x", true},
        {"one line that never ends", 100, 1000, QByteArray(1001, 'x'), true},
        {"short lines past the bytes give no entries but count", 100, 1000, QByteArray(1001, '\n'), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MtpListingParser parser(c.entryLimit, c.byteLimit);
        bool fed = true;
        for (qsizetype i = 0; i < c.output.size(); i += 7)
            fed = parser.feed(c.output.mid(i, 7)) && fed;
        EXPECT_EQ(fed, !c.over);
        EXPECT_EQ(parser.overLimit(), c.over);
        if (c.over) {
            EXPECT_FALSE(parser.feed(line)); // nothing more is taken once past a limit
        }
        const QList<MtpDirectoryEntry> entries = parser.finish();
        EXPECT_EQ(entries.size(), c.over ? 0 : c.output.count('\n'));
    }
}

namespace {
const QString kPhoneStorage = QStringLiteral("Internal shared storage");

struct ListingFixture : MtpFixture {
    explicit ListingFixture(MtpTiming timing = mtptest::fastTiming()) : MtpFixture(timing) {
        const QDateTime when(QDate(2023, 12, 24), QTime(18, 30, 0));
        sim.writeFile(QStringLiteral("int/Music/B & \"Q\"/01 Ünïcode name.mp3"), QByteArray(4321, 'x'), when);
        sim.writeFile(QStringLiteral("int/Music/B & \"Q\"/folder.jpg"), QByteArray(50, 'j'), when);
        QDir(sim.root()).mkpath(QStringLiteral("int/Podcasts"));
        storages.setClock([] { return qint64(0); });
    }
};
} // namespace

TEST(MtpListing, ListsAWholeStorageIntoEntries) {
    ListingFixture f;
    ASSERT_TRUE(f.storages.getMTPStorages());
    const MtpListing listing =
        f.listing.getMTPDirectoryOnStorage(QStringLiteral("Internal shared storage"), 1);
    ASSERT_EQ(listing.status, MtpStatus::Ok);
    QStringList names;
    for (const MtpDirectoryEntry& e : listing.entries)
        names << e.fileName + (e.isDirectory ? QStringLiteral("/") : QString());
    EXPECT_EQ(names, (QStringList{"Music/", "Music/B & \"Q\"/", "Music/B & \"Q\"/01 Ünïcode name.mp3",
                                  "Music/B & \"Q\"/folder.jpg", "Podcasts/"}));
    EXPECT_EQ(listing.entries[2].fileSize, QStringLiteral("4321"));
    EXPECT_EQ(listing.entries[2].fileDate, QStringLiteral("2023-12-24 18:30:00"));
    EXPECT_EQ(listing.entries[2].fileFormat, QStringLiteral("3009"));
    EXPECT_EQ(f.sim.commandLog(),
              (QStringList{"storage-list", "quit", "storage \"65537\"", "lsext-r", "quit"}));
    EXPECT_FALSE(f.shared.slot().isTaken());
    EXPECT_EQ(f.listing.mtpListingSide(), 1);
}

TEST(MtpListing, ProgressTextsGoToTheSidesDetailField) {
    using core::StatusRow;
    struct Row {
        int side;
        StatusRow readRow;
        std::optional<StatusRow> parseRow; // none: no texts of the parse
        const char* done;
    };
    const Row rows[] = {
        {1, StatusRow::Card1, StatusRow::Card1, "Done getting MTP directory of left storage."},
        {2, StatusRow::Card2, StatusRow::Card2, "Done getting MTP directory of right storage."},
        {3, StatusRow::Card2, std::nullopt, nullptr},
    };
    const auto name = [](StatusRow r) { return QString::number(static_cast<int>(r)); };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.side);
        ListingFixture f;
        ASSERT_TRUE(f.storages.getMTPStorages());
        // From a worker, as the player scan calls it.
        platform::SerialQueue scan(QStringLiteral("scan.drive"));
        MtpListing listing;
        scan.async([&] {
            listing = f.listing.getMTPDirectoryOnStorage(QStringLiteral("Internal shared storage"), row.side);
        });
        ASSERT_TRUE(testsupport::processEventsUntil([&] { return !listing.entries.isEmpty(); }));
        scan.sync([] {});
        QCoreApplication::processEvents();
        QStringList read, parse, other;
        for (const testsupport::BoardRecord::Write& w : f.tc.board.writes()) {
            std::optional<StatusRow> detailOf;
            for (StatusRow r :
                 {StatusRow::Library, StatusRow::Additional, StatusRow::Card1, StatusRow::Card2})
                if (w.field == core::StatusChanges::detailField(r))
                    detailOf = r;
            if (!detailOf) {
                if (w.field != core::StatusField::BatchBar) // the storage read before
                    other << w.setter;
                continue;
            }
            const QString text = w.after.row(*detailOf).detail;
            if (text.contains(QStringLiteral(" read: ")) || text.startsWith(QStringLiteral("Read ")))
                read << name(*detailOf);
            else if (text.endsWith(QStringLiteral("items to go...")) ||
                     text.startsWith(QStringLiteral("Done getting")))
                parse << name(*detailOf) + QLatin1Char('|') + text;
            else
                other << name(*detailOf) + QLatin1Char('|') + text;
        }
        ASSERT_FALSE(read.isEmpty());
        for (const QString& r : read)
            EXPECT_EQ(r, name(row.readRow));
        if (row.parseRow) {
            // The reply is parsed as it arrives: nothing is left to count down once it has ended.
            EXPECT_EQ(parse, QStringList{QStringLiteral("%1|%2").arg(name(*row.parseRow), row.done)});
        } else {
            EXPECT_TRUE(parse.isEmpty());
        }
        EXPECT_TRUE(other.isEmpty()) << other.join(',').toStdString();
    }
}

TEST(MtpListing, UnknownStorageOrBusySlotRunsNothing) {
    // The main thread never waits for the slot: with a wait longer than the test's time limit
    // the busy case below would not end in time.
    MtpTiming timing = mtptest::fastTiming();
    timing.listingSlotWait = 3600;
    ListingFixture f(timing);
    ASSERT_TRUE(f.storages.getMTPStorages());
    const int before = static_cast<int>(f.sim.commandLog().size());
    EXPECT_EQ(f.listing.getMTPDirectoryOnStorage(QStringLiteral("Missing"), 1).status, MtpStatus::NoStorage);
    const auto token = f.shared.slot().claim();
    EXPECT_EQ(f.listing.getMTPDirectoryOnStorage(QStringLiteral("Internal shared storage"), 1).status,
              MtpStatus::Refused);
    EXPECT_TRUE(f.shared.slot().holds(token)); // the other client's handle is not lost
    EXPECT_EQ(f.sim.commandLog().size(), before);
}

TEST(MtpListing, ASilentClientIsEndedButASlowOneThatKeepsPrintingIsNot) {
    // Each folder takes 1.2 s to read, 4.8 s in all against a silence limit of 3 s: the output
    // keeps the listing alive.
    ListingFixture slow;
    slow.sim.configure({QStringLiteral("list_ms=1200")});
    ASSERT_TRUE(slow.storages.getMTPStorages());
    const MtpListing whole =
        slow.listing.getMTPDirectoryOnStorage(QStringLiteral("Internal shared storage"), 1);
    EXPECT_EQ(whole.status, MtpStatus::Ok);
    EXPECT_EQ(whole.entries.size(), 5);

    // "storage-list", "quit", "storage ...", then "lsext-r" hangs.
    ListingFixture f;
    f.sim.configure({QStringLiteral("hang=4")});
    ASSERT_TRUE(f.storages.getMTPStorages());
    const MtpListing hung = f.listing.getMTPDirectoryOnStorage(QStringLiteral("Internal shared storage"), 1);
    EXPECT_EQ(hung.status, MtpStatus::TimedOut);
    EXPECT_TRUE(hung.entries.isEmpty());
    EXPECT_FALSE(f.shared.slot().isTaken());
    EXPECT_FALSE(f.shared.slot().terminate()); // no client left behind in the slot
    // Later commands are not refused.
    EXPECT_EQ(f.runner.executeMTPCommand({QStringLiteral("device-info")}, 5, 0, false).status, MtpStatus::Ok);
    EXPECT_EQ(f.listing.getMTPDirectoryOnStorage(QStringLiteral("Internal shared storage"), 1).entries.size(),
              5);
}

TEST(MtpListing, AClientThatFailsGivesFailed) {
    ListingFixture f;
    ASSERT_TRUE(f.storages.getMTPStorages());
    // The player is gone by the time the listing runs.
    f.sim.configure({QStringLiteral("no_device=1")});
    const MtpListing gone = f.listing.getMTPDirectoryOnStorage(QStringLiteral("Internal shared storage"), 1);
    EXPECT_EQ(gone.status, MtpStatus::Failed);
    EXPECT_TRUE(gone.entries.isEmpty());
    EXPECT_FALSE(f.shared.slot().isTaken());
}

TEST(MtpListing, AClientThatPrintsForEverIsEndedAtALimitWithNothingKept) {
    struct Case {
        const char* name;
        const char* script; // what the client in the player's place does once the storage is read
        qint64 entryLimit, byteLimit;
    };
    const Case cases[] = {
        {"endless entries", "exec yes '1 65537 3009 100 2024-01-02 03:04:05 Music/endless.mp3 '", 5000,
         qint64(1) << 40},
        {"endless bytes in one line", "exec cat /dev/zero", 2000000, 4 << 20},
        {"endless lines too short to be entries", "exec yes ''", 2000000, 4 << 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MtpTiming timing = mtptest::fastTiming();
        timing.listingEntryLimit = c.entryLimit;
        timing.listingByteLimit = c.byteLimit;
        ListingFixture f(timing);
        ASSERT_TRUE(f.storages.getMTPStorages()); // the simulator's table, kept for the listing
        // The client's place now holds a program that never stops printing.
        ASSERT_TRUE(QFile::remove(f.sim.clientPath()));
        QFile script(f.sim.clientPath());
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write(QByteArray("#!/bin/sh\n") + c.script + "\n");
        script.close();
        ASSERT_TRUE(script.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        const MtpListing listing = f.listing.getMTPDirectoryOnStorage(kPhoneStorage, 1);
        EXPECT_EQ(listing.status, MtpStatus::TooLarge);
        EXPECT_TRUE(listing.entries.isEmpty());
        EXPECT_FALSE(f.shared.slot().isTaken());
        EXPECT_FALSE(f.shared.slot().terminate()); // the client was ended, not left printing
    }
}

TEST(MtpListing, NamesWithSpacesTabsAndLineBreaksComeBackExactAndCanBeRemoved) {
    // Each as the last name of a path and as a folder's name on the way to a file.
    const QStringList names{QStringLiteral("ends in space "), QStringLiteral("tab\there"),
                            QStringLiteral("tab at end\t"),   QStringLiteral("cr\rhere"),
                            QStringLiteral("lf\nhere"),       QStringLiteral(" leading space"),
                            QStringLiteral("back\\slash "),   QStringLiteral("plain \\ name")};
    for (const bool batched : {false, true}) {
        SCOPED_TRACE(batched ? "batched" : "per file");
        mtptest::TransferFixture f;
        f.setBatchMode(batched);
        QStringList expected;
        for (const QString& n : names) {
            f.sim.writeFile(QStringLiteral("int/") + n, "x");
            f.sim.writeFile(QStringLiteral("int/Music/") + n + QStringLiteral("/in.mp3"), "y");
            expected << n << QStringLiteral("Music/") + n + QStringLiteral("/")
                     << QStringLiteral("Music/") + n + QStringLiteral("/in.mp3");
        }
        expected << QStringLiteral("Music/");
        ASSERT_TRUE(f.storages.getMTPStorages());
        const MtpListing listing = f.listing.getMTPDirectoryOnStorage(kPhoneStorage, 1);
        ASSERT_EQ(listing.status, MtpStatus::Ok);
        QStringList listed;
        for (const MtpDirectoryEntry& e : listing.entries)
            listed << e.fileName + (e.isDirectory ? QStringLiteral("/") : QString());
        listed.sort();
        expected.sort();
        EXPECT_EQ(listed, expected);

        // Every file listed is removed by the name the listing gave; a name trimmed or changed
        // on the way would fail as a file the player does not have.
        for (const MtpDirectoryEntry& e : listing.entries) {
            if (e.isDirectory)
                continue;
            const auto outcome =
                f.transfers.deleteFileUsingMTPFrom(kPhoneStorage + QLatin1Char('/') + e.fileName, 1);
            EXPECT_EQ(outcome, batched ? MtpTransferOutcome::Recorded : MtpTransferOutcome::Done)
                << e.fileName.toStdString();
        }
        if (batched) {
            EXPECT_EQ(f.batch.executeCachedMTP(), MtpBatchOutcome::Completed);
            EXPECT_EQ(f.batch.lastBatchUndone(), 0);
        }
        QStringList left;
        for (QDirIterator it(f.sim.root() + QStringLiteral("/int"), QDir::Files,
                             QDirIterator::Subdirectories);
             it.hasNext();)
            left << it.next();
        EXPECT_TRUE(left.isEmpty()) << left.join('|').toStdString();
    }
}
