// Copies to a card that is a temporary folder: new and replaced files, the old version kept
// through every failure, what is counted and marked, MTP outcomes, the tenth error.
#include "harness.h"

#include <QDir>

#include <atomic>
#include <cerrno>
#include <memory>

using namespace executetest;

namespace {

// The card holds the old version of Music/A/x.mp3; the library's new one is 4000 bytes of 'n'.
struct Replacement {
    Harness h;
    QString target, source;
    QByteArray old = QByteArray(1500, 'o');

    Replacement() {
        target = h.onCard(QStringLiteral("Music/A/x.mp3"));
        QDir().mkpath(QFileInfo(target).path());
        Harness::writeFile(target, old);
        source = h.music(QStringLiteral("Artist/Album/x.mp3"), 4000, 'n');
    }
    void run(qint64 size = 4000) {
        h.addRows(1, {{target, QStringLiteral("file://") + source, size, 1}});
        h.copies();
        h.drain();
    }
};

} // namespace

TEST(Copies, NewAndReplacedFilesCountedAndMarked) {
    Replacement r;
    const QString fresh = r.h.music(QStringLiteral("Artist/Other/y.mp3"), 2500, 'y');
    r.h.addRows(1, {{r.h.onCard(QStringLiteral("Music/B/C/y.mp3")), fresh, 2500, 1}});
    r.h.ctx().syncState().changeTotals().bytesToCopy = 6500;
    r.run();
    EXPECT_EQ(Harness::tree(r.h.root()), (QStringList{"Music/", "Music/A/", "Music/A/x.mp3", "Music/B/",
                                                      "Music/B/C/", "Music/B/C/y.mp3"}));
    EXPECT_EQ(Harness::read(r.target), QByteArray(4000, 'n'));
    EXPECT_EQ(Harness::read(r.h.onCard(QStringLiteral("Music/B/C/y.mp3"))), QByteArray(2500, 'y'));
    core::SyncState& s = r.h.ctx().syncState();
    EXPECT_EQ(s.changed(), 6500);
    EXPECT_EQ(s.numberChanged(), 2);
    EXPECT_EQ(s.overallProgressNumber(), 6500u);
    EXPECT_EQ(r.h.row(1, r.target).value(QStringLiteral("isOnDAP")).toInt(), 1);
    EXPECT_EQ(r.h.row(1, r.target).value(QStringLiteral("DAPsize")).toLongLong(), 4000);
    EXPECT_TRUE(r.h.reports.lines().isEmpty()) << r.h.reports.lines();
    const QList<double> progress =
        r.h.tc.board.values(core::StatusField::Progress, [](const auto& s) { return s.progress; });
    ASSERT_FALSE(progress.isEmpty());
    EXPECT_EQ(progress.last(), 1.0);
    const QString title = r.h.ctx().board().snapshot().windowTitle;
    EXPECT_TRUE(title.startsWith(QStringLiteral("Copied 06 KB of 06 KB (100.00 %) at "))) << title;
    EXPECT_TRUE(title.endsWith(QStringLiteral(" MB/s"))) << title;
}

struct FailureCase {
    const char* name;
    std::function<void(Replacement&)> arrange;
    QStringList reported; // each report's text after the operation
    QStringList logged;   // further log-window lines ("Reason: ...")
};

// Whatever goes wrong, the card keeps the old version whole and holds nothing half-written;
// nothing is counted or marked.
TEST(Copies, OldVersionSurvivesEveryFailure) {
    const QList<FailureCase> cases = {
        {"free space not above the size",
         [](Replacement& r) { r.h.drives->faults->freeSpaceLie = 4000; },
         {"Out of space"},
         {}},
        {"source missing",
         [](Replacement& r) { QFile::remove(r.source); },
         {"No such file or directory"},
         {"Reason: No such file or directory"}},
        {"the card fills mid-file",
         [](Replacement& r) {
             r.h.drives->faults->freeSpaceLie = 1 << 30;
             r.h.drives->faults->spaceLeft = 3000;
         },
         {"No space left on device"},
         {"Reason: No space left on device"}},
        {"the conversion fails",
         [](Replacement& r) { r.h.transcoder.fail << QStringLiteral("x.mp3"); },
         {"ffmpeg could not convert the file"},
         {}},
        {"an input/output error writing",
         [](Replacement& r) {
             r.h.drives->faults->inject = [](const QString& op, const QString&) {
                 return op == "write" ? EIO : 0;
             };
         },
         {"Input/output error"},
         {"Reason: Input/output error"}},
        {"the destination is refused by the card",
         [](Replacement& r) {
             r.h.drives->faults->inject = [](const QString& op, const QString&) {
                 return op == "replace" ? EINVAL : 0;
             };
         },
         {"Invalid argument"},
         {"Reason: Invalid argument"}},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        Replacement r;
        c.arrange(r);
        r.run();
        EXPECT_EQ(Harness::tree(r.h.root()), (QStringList{"Music/", "Music/A/", "Music/A/x.mp3"}));
        EXPECT_EQ(Harness::read(r.target), r.old);
        QStringList reported;
        for (const QString& line : r.h.reports.lines())
            reported << line.section(QStringLiteral("  "), 2);
        EXPECT_EQ(reported, c.reported);
        for (const QString& line : c.logged)
            EXPECT_TRUE(r.h.tc.ui.logLines().contains(line)) << line << r.h.tc.ui.logLines();
        EXPECT_EQ(r.h.ctx().syncState().changed(), 0);
        EXPECT_EQ(r.h.ctx().syncState().numberChanged(), 0);
        EXPECT_EQ(r.h.row(1, r.target).value(QStringLiteral("isOnDAP")).toInt(), 0);
    }
}

TEST(Copies, ShortCountsAndAShortPassStillEndWhole) {
    for (const bool shortSource : {false, true}) {
        SCOPED_TRACE(shortSource ? "the first pass read less than the file" : "every write takes 999 bytes");
        Replacement r;
        if (shortSource) {
            r.h.drives->faults->shortSource = 100;
            r.h.drives->faults->shortSourceTimes = 1;
        } else {
            r.h.drives->faults->shortWrite = 999;
        }
        r.run();
        EXPECT_EQ(Harness::tree(r.h.root()), (QStringList{"Music/", "Music/A/", "Music/A/x.mp3"}));
        EXPECT_EQ(Harness::read(r.target), QByteArray(4000, 'n'));
        EXPECT_EQ(r.h.ctx().syncState().numberChanged(), 1);
        // The short pass is one error of the sync; the second pass, from a fresh temporary file,
        // is the copy.
        EXPECT_EQ(r.h.reports.lines().size(), shortSource ? 1 : 0) << r.h.reports.lines();
        if (shortSource) {
            EXPECT_TRUE(r.h.reports.lines().constFirst().endsWith(
                QStringLiteral("Final copied file size different")));
        }
    }
}

// A file of several blocks: whatever the card or the source does on the way, the file arrives
// whole and in order, or the old version stays.
TEST(Copies, AFileOfManyBlocksArrivesWholeInOrderOrNotAtAll) {
    constexpr qint64 kBlock = syncengine::CardFileCopy::kFastBlock;
    struct Case {
        const char* name;
        qint64 size;
        std::function<void(Faults&)> arrange;
        bool arrives;
        QStringList reported;
    };
    const QList<Case> cases = {
        {"blocks and a part", 3 * kBlock + 12345, [](Faults&) {}, true, {}},
        {"whole blocks", 3 * kBlock, [](Faults&) {}, true, {}},
        {"the card takes part of each write",
         2 * kBlock + 7,
         [](Faults& f) { f.shortWrite = 100000; },
         true,
         {}},
        {"the source reads short once",
         2 * kBlock + 7,
         [](Faults& f) {
             f.shortSource = kBlock / 2;
             f.shortSourceTimes = 1;
         },
         true,
         {"Final copied file size different"}},
        {"a read fails once mid-file",
         3 * kBlock,
         [](Faults& f) {
             f.inject = [reads = std::make_shared<std::atomic<int>>(0)](const QString& op, const QString&) {
                 return op == "read" && ++*reads == 2 ? EIO : 0;
             };
         },
         true,
         {}},
        {"the card fills mid-file",
         3 * kBlock,
         [](Faults& f) {
             f.freeSpaceLie = qint64(1) << 40;
             f.spaceLeft = kBlock + kBlock / 3;
         },
         false,
         {"No space left on device"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Replacement r;
        // Every 4 bytes their own offset: a block lost, repeated or out of order shows.
        QByteArray bytes(c.size, Qt::Uninitialized);
        for (qint64 i = 0; i < c.size; ++i)
            bytes[i] = char((i / 4) >> (8 * (i % 4)));
        Harness::writeFile(r.source, bytes);
        c.arrange(*r.h.drives->faults);
        r.run(c.size);
        EXPECT_EQ(Harness::tree(r.h.root()), (QStringList{"Music/", "Music/A/", "Music/A/x.mp3"}));
        EXPECT_TRUE(Harness::read(r.target) == (c.arrives ? bytes : r.old));
        EXPECT_EQ(r.h.ctx().syncState().numberChanged(), c.arrives ? 1 : 0);
        QStringList reported;
        for (const QString& line : r.h.reports.lines())
            reported << line.section(QStringLiteral("  "), 2);
        EXPECT_EQ(reported, c.reported);
    }
}

// A row of size 0 copies nothing and leaves the card's file alone; its track does not reach the
// card, which is an error of that track and in the sync's record of it.
TEST(Copies, SizeZeroIsNotCopiedAndIsAnError) {
    Replacement r;
    r.run(0);
    EXPECT_EQ(Harness::read(r.target), r.old);
    const QStringList reported = r.h.reports.lines();
    ASSERT_EQ(reported.size(), 1);
    EXPECT_TRUE(reported.front().contains(QStringLiteral("The size to copy is 0."))) << reported.front().toStdString();
    EXPECT_TRUE(r.h.ctx().trackOutcomes().notedOn(1).contains(QStringLiteral("file://") + r.source));
    EXPECT_EQ(r.h.row(1, r.target).value(QStringLiteral("isOnDAP")).toInt(), 0);
    EXPECT_EQ(r.h.drives->faults->log, QStringList{});
}

TEST(Copies, TranscodedFileGoesUnderItsNewExtension) {
    Harness h;
    const QString source = h.music(QStringLiteral("Artist/Album/x.m4a"), 3000, 'a');
    h.transcoder.convert << QStringLiteral("x.m4a");
    // The library's row of a converted track is keyed by the converted name.
    const QString key = h.onCard(QStringLiteral("Music/x.mp3")).toLower();
    h.addRows(1, {{h.onCard(QStringLiteral("Music/x.m4a")), source, 3000, 1, 0, 0, 0, {}, key}});
    h.copies();
    EXPECT_EQ(Harness::tree(h.root()), (QStringList{"Music/", "Music/x.mp3"}));
    EXPECT_EQ(Harness::read(h.onCard(QStringLiteral("Music/x.mp3"))), QByteArray(3000, 'a') + "-as-mp3");
    EXPECT_EQ(h.row(1, key).value(QStringLiteral("isOnDAP")).toInt(), 1);
}

TEST(Copies, RefusedSourceAsksForItsFolderOnceAndCopiesAgainAtOnce) {
    struct Case {
        const char* name;
        int refusals; // reads of the sources refused before they succeed
        int reports;
    };
    for (const Case& c : {Case{"granted", 2, 0}, Case{"still refused", 1000, 2}}) {
        SCOPED_TRACE(c.name);
        Harness h;
        const QString a = h.music(QStringLiteral("Artist/Album/a.mp3"), 100);
        const QString b = h.music(QStringLiteral("Artist/Album/b.mp3"), 100);
        auto refusals = std::make_shared<QMap<QString, int>>();
        h.drives->faults->inject = [refusals, limit = c.refusals](const QString& op, const QString& path) {
            return op == "openSource" && ++(*refusals)[path] <= limit ? EACCES : 0;
        };
        h.addRows(1, {{h.onCard(QStringLiteral("a.mp3")), a, 100, 1},
                      {h.onCard(QStringLiteral("b.mp3")), b, 100, 1}});
        h.copies();
        h.drain();
        // One request for the music folder, three levels above the files, for both files.
        EXPECT_EQ(h.permissionRequests, QStringList{h.musicFolder + QLatin1Char('/')});
        EXPECT_EQ(h.reports.lines().size(), c.reports);
        EXPECT_EQ(h.ctx().syncState().numberChanged(), 2 - c.reports);
        if (c.reports) {
            EXPECT_TRUE(h.tc.ui.logLines().contains(QStringLiteral("Error: Permission denied")));
        }
    }
    EXPECT_EQ(
        syncengine::CardFileCopy::musicFolderOf(QStringLiteral("/Volumes/Music/Artist/Album/01 Track.m4a")),
        QStringLiteral("/Volumes/Music/"));
    EXPECT_EQ(syncengine::CardFileCopy::musicFolderOf(QStringLiteral("/a/b/c")), QStringLiteral("/"));
}

TEST(Copies, TheTenthErrorEndsTheLoopBeforeTheNextFile) {
    Harness h;
    QList<Row> rows;
    for (int i = 0; i < 12; ++i)
        rows << Row{h.onCard(QStringLiteral("f%1.mp3").arg(i)),
                    h.musicFolder + QStringLiteral("/none%1.mp3").arg(i), 10, 1};
    h.addRows(1, rows);
    h.copies();
    EXPECT_EQ(h.reports.lines().size(), 10);
    EXPECT_EQ(h.reports.halts(), 1);
    EXPECT_EQ(h.drives->faults->items, 10);
}

TEST(Copies, CardGoneMidLoopIsReportedOnce) {
    Harness h;
    QList<Row> rows;
    for (int i = 0; i < 4; ++i)
        rows << Row{h.onCard(QStringLiteral("Music/f%1.mp3").arg(i)),
                    h.music(QStringLiteral("f%1.mp3").arg(i), 10), 10, 1};
    h.addRows(1, rows);
    h.drives->faults->beforeItem[3] = [&] {
        // From here on every change finds the card gone (the library's files still read).
        h.drives->faults->inject = [](const QString& op, const QString&) {
            return op == "status" || op == "openSource" || op == "read" ? 0 : ENODEV;
        };
    };
    h.copies();
    EXPECT_EQ(h.reports.codes(), QList<int>{ENODEV});
    EXPECT_EQ(h.drives->faults->items, 3);
    EXPECT_EQ(Harness::tree(h.root()), (QStringList{"Music/", "Music/f0.mp3", "Music/f1.mp3"}));
    EXPECT_EQ(h.ctx().syncState().numberChanged(), 2);
}

// The rows of copied files are committed in batches; a stop, or a card gone, in the middle of a
// batch still leaves the file saying exactly which files arrived, read back after the side is
// closed and opened again (what was only in an open transaction would be gone).
TEST(Copies, RowsOfWhatArrivedAreCommittedWhenTheLoopEndsEarly) {
    struct Case {
        const char* what;
        int files, at; // the item (counted from 1) whose turn ends the loop
        bool cardGone; // its copy fails; a stop ends its copy too
    };
    for (const Case& c :
         {Case{"stop in the second batch", 150, 131, false}, Case{"stop in the first batch", 150, 4, false},
          Case{"card gone in the second batch", 150, 120, true}}) {
        Harness h;
        QList<Row> rows;
        for (int i = 0; i < c.files; ++i)
            rows << Row{h.onCard(QStringLiteral("Music/f%1.mp3").arg(i)),
                        h.music(QStringLiteral("f%1.mp3").arg(i), 10), 10, 1};
        h.addRows(1, rows);
        h.drives->faults->beforeItem[c.at] = [&] {
            if (c.cardGone)
                h.drives->faults->inject = [](const QString& op, const QString&) {
                    return op == "status" || op == "openSource" || op == "read" ? 0 : ENODEV;
                };
            else
                h.ctx().syncState().setMustStop(true);
        };
        h.copies();
        h.db.closeDB(1);
        ASSERT_TRUE(h.db.openDB(1)) << c.what;
        int marked = 0, onCard = 0;
        for (int i = 0; i < c.files; ++i) {
            const QString target = h.onCard(QStringLiteral("Music/f%1.mp3").arg(i));
            const bool there = QFileInfo::exists(target);
            const bool recorded = h.row(1, target).value(QStringLiteral("isOnDAP")).toInt() == 1;
            EXPECT_EQ(recorded, there) << c.what << ": " << i;
            marked += recorded ? 1 : 0;
            onCard += there ? 1 : 0;
        }
        EXPECT_EQ(onCard, c.at - 1) << c.what;
        EXPECT_EQ(marked, onCard) << c.what;
    }
}

// --- copies ahead on the loop's second lane ------------------------------------------------------

namespace {

// `folders` album folders of `each` files, each file's bytes its own; the rows in album order. With
// `perArtist`, the albums are in artist folders of so many albums each.
QList<Row> albumRows(Harness& h, int folders, int each, QStringList* targets = nullptr, int perArtist = 0) {
    QList<Row> rows;
    for (int f = 0; f < folders; ++f)
        for (int i = 0; i < each; ++i) {
            QString name = QStringLiteral("Album %1/%2.mp3").arg(f).arg(i);
            if (perArtist > 0)
                name.prepend(QStringLiteral("Artist %1/").arg(f / perArtist));
            const QString target = h.onCard(QStringLiteral("Music/") + name);
            rows << Row{target, h.music(name, 1000 + 10 * (f * each + i), char('a' + (f * each + i) % 26)),
                        1000 + 10 * (f * each + i), 1};
            if (targets)
                *targets << target;
        }
    return rows;
}

// Temporary files left on the card.
QStringList temporaries(const QString& root) {
    QStringList out;
    for (const QString& entry : Harness::tree(root))
        if (entry.contains(QStringLiteral(".quiven-")))
            out << entry;
    return out;
}

} // namespace

// Several lanes at once, each album on one, the albums of an artist on different lanes: the lanes
// make the artist's folder, none yet on the card, at the same time.
TEST(CopiesAhead, EveryFileArrivesWholeCountedAndMarkedOnce) {
    Harness h;
    h.drives->faults->twins = true;
    QStringList targets;
    const QList<Row> rows = albumRows(h, 8, 5, &targets, 4);
    qint64 total = 0;
    for (const Row& r : rows)
        total += r.size;
    h.ctx().syncState().changeTotals().bytesToCopy = total;
    h.addRows(1, rows);
    h.copies();
    h.drain();
    // More than one lane took files of its own.
    const QList<int>& byTwin = h.drives->faults->changesByTwin;
    EXPECT_GT(byTwin.size() - byTwin.count(0), 1);
    for (const Row& r : rows) {
        EXPECT_EQ(Harness::read(r.path), Harness::read(r.source)) << r.path;
        EXPECT_EQ(h.row(1, r.path).value(QStringLiteral("isOnDAP")).toInt(), 1) << r.path;
    }
    EXPECT_EQ(temporaries(h.root()), QStringList{});
    core::SyncState& s = h.ctx().syncState();
    EXPECT_EQ(s.numberChanged(), rows.size());
    EXPECT_EQ(s.changed(), total);
    EXPECT_EQ(s.overallProgressNumber(), quint64(total));
    EXPECT_TRUE(h.reports.lines().isEmpty()) << h.reports.lines();
}

// A file copied ahead that fails is reported at its turn as any other and keeps the card's old
// version; the file before it, in another folder, arrives.
TEST(CopiesAhead, AFailureAheadIsReportedAtItsTurnAndKeepsTheOldVersion) {
    struct Case {
        const char* name;
        std::function<int(const QString& op, const QString& path)> inject;
        bool sourceGone;
        QString reported;
    };
    const auto inB = [](const char* what, int error) {
        return [what, error](const QString& op, const QString& path) {
            return op == QLatin1String(what) && path.contains(QStringLiteral("/B/")) ? error : 0;
        };
    };
    const QList<Case> cases = {
        {"its temporary file cannot be made", inB("createNew", EIO), false, "Input/output error"},
        {"the card is full", inB("createNew", ENOSPC), false, "No space left on device"},
        {"the destination is refused", inB("replace", EINVAL), false, "Invalid argument"},
        {"its source is gone", nullptr, true, "No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Replacement r;
        r.h.drives->faults->twins = true;
        // The first file goes to Music/A and is the loop's own; x, in Music/B, goes ahead.
        const QString first = r.h.onCard(QStringLiteral("Music/A/first.mp3"));
        const QString target = r.h.onCard(QStringLiteral("Music/B/x.mp3"));
        QDir().mkpath(QFileInfo(target).path());
        Harness::writeFile(target, r.old);
        r.h.addRows(1, {{first, r.h.music(QStringLiteral("Artist/Album/first.mp3"), 2000, 'f'), 2000, 1},
                        {target, QStringLiteral("file://") + r.source, 4000, 1}});
        r.h.drives->faults->inject = c.inject;
        if (c.sourceGone)
            QFile::remove(r.source);
        r.h.copies();
        r.h.drain();
        EXPECT_EQ(Harness::read(target), r.old);
        EXPECT_EQ(Harness::read(first), QByteArray(2000, 'f'));
        EXPECT_EQ(temporaries(r.h.root()), QStringList{});
        QStringList reported;
        for (const QString& line : r.h.reports.lines())
            reported << line.section(QStringLiteral("  "), 2);
        EXPECT_EQ(reported, QStringList{c.reported});
        EXPECT_EQ(r.h.ctx().syncState().numberChanged(), 1);
        EXPECT_EQ(r.h.row(1, target).value(QStringLiteral("isOnDAP")).toInt(), 0);
        EXPECT_EQ(r.h.row(1, first).value(QStringLiteral("isOnDAP")).toInt(), 1);
    }
}

// However the loop ends early, a file copied ahead whose turn did not come is marked exactly when
// it is on the card, no track's name holds part of a file, and nothing is reported for it. (A
// card gone mid-file keeps the temporary file it can no longer remove; after a stop none stays.)
TEST(CopiesAhead, AnEarlyEndLeavesTheRecordTrue) {
    struct Case {
        const char* what;
        int at; // the item (from 1) whose turn ends the loop
        bool cardGone;
    };
    // The card goes while the loop copies the first folder's files, which are its own (a folder
    // being copied by the loop goes to no lane): that copy finds it gone, whatever went ahead.
    for (const Case& c : {Case{"stop", 3, false}, Case{"stop", 12, false}, Case{"card gone", 3, true}}) {
        SCOPED_TRACE(c.what);
        SCOPED_TRACE(c.at);
        Harness h;
        h.drives->faults->twins = true;
        QStringList targets, sources;
        const QList<Row> rows = albumRows(h, 5, 4, &targets);
        for (const Row& r : rows)
            sources << r.source;
        h.addRows(1, rows);
        h.drives->faults->beforeItem[c.at] = [&] {
            if (c.cardGone) {
                // The lane may be asking for it at this moment.
                QMutexLocker lock(&h.drives->faults->mutex);
                h.drives->faults->inject = [](const QString& op, const QString&) {
                    return op == "status" || op == "openSource" || op == "read" ? 0 : ENODEV;
                };
            } else {
                h.ctx().syncState().setMustStop(true);
            }
        };
        h.copies();
        h.db.closeDB(1);
        ASSERT_TRUE(h.db.openDB(1));
        int onCard = 0;
        for (int i = 0; i < targets.size(); ++i) {
            const bool there = QFileInfo::exists(targets.at(i));
            EXPECT_EQ(h.row(1, targets.at(i)).value(QStringLiteral("isOnDAP")).toInt() == 1, there)
                << targets.at(i);
            if (there)
                EXPECT_EQ(Harness::read(targets.at(i)), Harness::read(sources.at(i))) << targets.at(i);
            onCard += there ? 1 : 0;
        }
        EXPECT_GE(onCard, c.at - 1);
        EXPECT_EQ(h.ctx().syncState().numberChanged(), onCard);
        if (!c.cardGone)
            EXPECT_EQ(temporaries(h.root()), QStringList{});
        EXPECT_EQ(h.reports.codes(), c.cardGone ? QList<int>{ENODEV} : QList<int>{});
    }
}

TEST(CopiesAhead, TheTenthErrorEndsTheLoopAndNothingAheadIsReportedAfterIt) {
    Harness h;
    h.drives->faults->twins = true;
    QList<Row> rows;
    for (int i = 0; i < 16; ++i)
        rows << Row{h.onCard(QStringLiteral("Music/%1/f%2.mp3").arg(i % 4).arg(i)),
                    h.musicFolder + QStringLiteral("/none%1.mp3").arg(i), 10, 1};
    h.addRows(1, rows);
    h.copies();
    EXPECT_GT(h.drives->faults->twinChanges, 0);
    EXPECT_EQ(h.reports.lines().size(), 10);
    EXPECT_EQ(h.reports.halts(), 1);
    EXPECT_EQ(h.drives->faults->items, 10);
    EXPECT_EQ(temporaries(h.root()), QStringList{});
}

// --- MTP ----------------------------------------------------------------------------------------

TEST(Copies, OverMtpOnlyDoneAndRecordedAreCountedAndMarked) {
    Harness h;
    h.set(core::keys::Mtpdevice, true);
    h.set(core::keys::BatchMTPCommands, false);
    const QString src = h.music(QStringLiteral("a.mp3"), 10);
    const QStringList names = {"done", "recorded", "failed", "skipped"};
    QList<Row> rows;
    for (const QString& n : names)
        rows << Row{QStringLiteral("Phone/Music/%1.mp3").arg(n), src, 10, 1};
    h.addRows(1, rows);
    h.transfers.outcomes[QStringLiteral("Phone/Music/recorded.mp3")] = syncengine::TransferOutcome::Recorded;
    h.transfers.outcomes[QStringLiteral("Phone/Music/failed.mp3")] = syncengine::TransferOutcome::Failed;
    h.transfers.outcomes[QStringLiteral("Phone/Music/skipped.mp3")] = syncengine::TransferOutcome::Skipped;
    h.onWorker([&] { h.changes->copyChangesToDrive(QStringLiteral("Phone"), 1, 1); });
    EXPECT_EQ(h.transfers.calls().size(), 4);
    EXPECT_EQ(h.ctx().syncState().numberChanged(), 2);
    EXPECT_EQ(h.ctx().syncState().changed(), 20);
    // The bar and the overall progress still advance over every file.
    EXPECT_EQ(h.ctx().syncState().overallProgressNumber(), 40u);
    for (const QString& n : names)
        EXPECT_EQ(
            h.row(1, QStringLiteral("Phone/Music/%1.mp3").arg(n)).value(QStringLiteral("isOnDAP")).toInt(),
            n == "done" || n == "recorded" ? 1 : 0)
            << n;
}

// The path of a file on the player is no path of this computer: a file that happens to lie at
// that relative path in the working folder is neither removed nor given a folder.
TEST(Copies, OverMtpTheWorkingFolderIsLeftAlone) {
    Harness h;
    h.set(core::keys::Mtpdevice, true);
    const QString work = h.tc.home.path() + QStringLiteral("/work-folder");
    QDir().mkpath(work + QStringLiteral("/Storage/Music/A"));
    Harness::writeFile(work + QStringLiteral("/Storage/Music/A/x.mp3"), "users own");
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(work));
    h.addRows(1, {{QStringLiteral("Storage/Music/A/x.mp3"), h.music(QStringLiteral("x.mp3"), 10), 10, 1},
                  {QStringLiteral("Storage/Music/B/y.mp3"), h.music(QStringLiteral("y.mp3"), 10), 10, 1}});
    h.onWorker([&] { h.changes->copyChangesToDrive(QStringLiteral("Storage"), 1, 1); });
    QDir::setCurrent(before);
    EXPECT_EQ(Harness::tree(work),
              (QStringList{"Storage/", "Storage/Music/", "Storage/Music/A/", "Storage/Music/A/x.mp3"}));
    EXPECT_EQ(Harness::read(work + QStringLiteral("/Storage/Music/A/x.mp3")), "users own");
    EXPECT_EQ(h.transfers.calls().size(), 2);
}

TEST(Copies, AlbumArtIsLookedForUnderTheSourcesArtistAndAlbum) {
    const QString art = QStringLiteral("/cache/art/");
    const struct {
        const char* source;
        const char* expected;
    } cases[] = {
        {"/Music/Artist/Album/01 Song.mp3", "/cache/art/Artist/Album/folder.jpg"},
        {"Artist/Album/01 Song.mp3", "/cache/art/Artist/Album/folder.jpg"},
        {"/Album/01 Song.mp3", "/cache/art//Album/folder.jpg"},
        {"Album/01 Song.mp3", ""},
        {"01 Song.mp3", ""},
        {"/01 Song.mp3", ""},
        {"//x", "/cache/art///folder.jpg"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(syncengine::CardChanges::albumArtPath(art, QString::fromUtf8(c.source)),
                  QString::fromUtf8(c.expected))
            << c.source;
}
