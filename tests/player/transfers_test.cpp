// Copies and deletes over MTP: player paths, exact names on the simulated player directly and
// batched, the batch file's text, outcomes of refused and failed commands, the learned speeds.
#include "transferfixture.h"

#include <QScopeGuard>

#include <gtest/gtest.h>

// Other sources of this test executable, compiled with this one as a single unit, define helpers
// of the same names: this file's own live in a namespace of their own.
namespace transferstest {

using namespace player::mtp;
using mtptest::TransferFixture;

namespace {

const QString kInternal = QStringLiteral("Internal shared storage");

} // namespace

TEST(MtpTransfers, PlayerPathsSplitIntoStorageFolderAndFile) {
    struct Case {
        const char* path;
        std::optional<PlayerPath> parts;
    };
    const Case cases[] = {
        {"Phone/Music/A/x.mp3", PlayerPath{"Phone", "/Music/A/", "x.mp3"}},
        {"Phone/x.mp3", PlayerPath{"Phone", "//", "x.mp3"}}, // a file in the storage's root
        {"SD card/A B/c d.m4a", PlayerPath{"SD card", "/A B/", "c d.m4a"}},
        {"Phone/Music/Empty/",
         PlayerPath{"Phone", "/Music/", "Empty"}}, // a folder, as the folder removal names it
        {"no slash", std::nullopt},
        {"Phone/", std::nullopt},
        {"Phone/Music/../x.mp3", std::nullopt},
        {"Phone/../x.mp3", std::nullopt},
        {"Phone/Music/..", std::nullopt},
        {"Phone/./x.mp3", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MtpTransfers::splitPlayerPath(QString::fromUtf8(c.path)), c.parts) << c.path;
}

TEST(MtpTransfers, ExactNamesAreCopiedAndEachDeleteRemovesOnlyItsOwnFile) {
    // "\" and a double quote inside quoted words, "%" in the local path and the name, a
    // decomposed accent, and line breaks that would end a command line: each must arrive as it
    // is, beside the names it could be mistaken for, and no part of a name runs as a command.
    const QStringList names{QStringLiteral("AC\\DC.mp3"),
                            QStringLiteral("ACDC.mp3"),
                            QStringLiteral("ends in a backslash\\"),
                            QStringLiteral("12\" Mix.mp3"),
                            QStringLiteral("100% 50%.mp3"),
                            QString::fromUtf8("Cafe\xCC\x81.mp3"),
                            QStringLiteral("two\nlines.mp3"),
                            QStringLiteral("ACDC.mp3\nrm ACDC.mp3\r")};
    for (const bool batched : {false, true}) {
        SCOPED_TRACE(batched ? "batched" : "direct");
        TransferFixture f;
        f.setBatchMode(batched);
        ASSERT_TRUE(f.storages.getMTPStorages());
        const QString localFolder = f.sim.scratch() + QStringLiteral("/from 100% 50%");
        QDir().mkpath(localFolder);
        const auto outcome = batched ? MtpTransferOutcome::Recorded : MtpTransferOutcome::Done;
        auto runBatch = [&] {
            if (batched) {
                EXPECT_EQ(f.batch.executeCachedMTP(), MtpBatchOutcome::Completed);
            }
        };

        for (const QString& name : names) {
            QFile local(localFolder + QLatin1Char('/') + name);
            ASSERT_TRUE(local.open(QIODevice::WriteOnly));
            local.write(name.toUtf8());
            local.close();
            EXPECT_EQ(f.transfers.copyFileUsingMTPFrom(local.fileName(),
                                                       kInternal + QStringLiteral("/Music/Mix/") + name, 1),
                      outcome)
                << name.toStdString();
        }
        runBatch();

        QStringList left = names;
        left.sort();
        ASSERT_EQ(f.namesIn(QStringLiteral("int/Music/Mix")), left);
        for (const QString& name : names) {
            QFile copied(f.sim.root() + QStringLiteral("/int/Music/Mix/") + name);
            ASSERT_TRUE(copied.open(QIODevice::ReadOnly)) << name.toStdString();
            EXPECT_EQ(copied.readAll(), name.toUtf8());
        }
        // "ACDC.mp3" first: a lost "\" would make the delete of "AC\DC.mp3" remove it.
        QStringList order = names;
        order.move(1, 0);
        for (const QString& name : order) {
            EXPECT_EQ(f.transfers.deleteFileUsingMTPFrom(kInternal + QStringLiteral("/Music/Mix/") + name, 1),
                      outcome)
                << name.toStdString();
            runBatch();
            left.removeOne(name);
            EXPECT_EQ(f.namesIn(QStringLiteral("int/Music/Mix")), left) << name.toStdString();
        }
    }
}

TEST(MtpTransfers, BatchFileNamesEachPlaceOnceAndAFreshFileBeginsWithItsStorage) {
    TransferFixture f;
    f.setBatchMode(true);
    ASSERT_TRUE(f.storages.getMTPStorages());
    const QString one = f.sim.localFile(QStringLiteral("one.mp3"), 10);
    const QString two = f.sim.localFile(QStringLiteral("two.mp3"), 10);
    const QString three = f.sim.localFile(QStringLiteral("three.mp3"), 10);
    const QString percent = f.sim.localFile(QStringLiteral("100% 50%.mp3"), 10);
    const QString card = QStringLiteral("SD card");
    using O = MtpTransferOutcome;
    EXPECT_EQ(f.transfers.copyFileUsingMTPFrom(one, kInternal + QStringLiteral("/A/one.mp3"), 1),
              O::Recorded);
    EXPECT_EQ(f.transfers.deleteFileUsingMTPFrom(kInternal + QStringLiteral("/A/old.mp3"), 1), O::Recorded);
    EXPECT_EQ(f.transfers.copyFileUsingMTPFrom(two, kInternal + QStringLiteral("/A/two.mp3"), 1),
              O::Recorded);
    EXPECT_EQ(f.transfers.copyFileUsingMTPFrom(three, card + QStringLiteral("/A/three.mp3"), 2), O::Recorded);
    EXPECT_EQ(f.transfers.copyFileUsingMTPFrom(percent, card + QStringLiteral("/A/100% 50%.mp3"), 2),
              O::Recorded);
    EXPECT_EQ(f.transfers.copyFileUsingMTPFrom(one, card + QStringLiteral("/top.mp3"), 2), O::Recorded);
    // Only the first "%" of the local path is escaped; the client reads "\%" as "%".
    QString percentWord = percent;
    percentWord.replace(QStringLiteral("100%"), QStringLiteral("100\\%"));
    EXPECT_EQ(f.batchText(), QStringLiteral("storage \"65537\"\n"
                                            "mkpath \"/A/\"\n"
                                            "cd \"/A/\"\n"
                                            "put \"%1\" \"one.mp3\"\n"
                                            "cd \"/A/\"\n"
                                            "rm \"old.mp3\"\n"
                                            "mkpath \"/A/\"\n"
                                            "cd \"/A/\"\n"
                                            "put \"%2\" \"two.mp3\"\n"
                                            "storage \"131073\"\n"
                                            "mkpath \"/A/\"\n"
                                            "cd \"/A/\"\n"
                                            "put \"%3\" \"three.mp3\"\n"
                                            "put \"%4\" \"100% 50%.mp3\"\n"
                                            "mkpath \"//\"\n"
                                            "cd \"//\"\n"
                                            "put \"%1\" \"top.mp3\"\n")
                                 .arg(one, two, three, percentWord));

    // The next sync's file names its storage and folder again, though the last file ended there.
    f.batch.discardBatchFile();
    EXPECT_FALSE(QFile::exists(f.batch.batchFilePath()));
    EXPECT_EQ(f.transfers.copyFileUsingMTPFrom(one, card + QStringLiteral("/top.mp3"), 2), O::Recorded);
    EXPECT_EQ(
        f.batchText(),
        QStringLiteral("storage \"131073\"\nmkpath \"//\"\ncd \"//\"\nput \"%1\" \"top.mp3\"\n").arg(one));

    // A storage the table does not hold: nothing is recorded, nothing run.
    EXPECT_EQ(f.transfers.copyFileUsingMTPFrom(one, QStringLiteral("Gone/A/one.mp3"), 1), O::Skipped);
    EXPECT_EQ(f.transfers.deleteFileUsingMTPFrom(QStringLiteral("Gone/A/one.mp3"), 1), O::Skipped);
    EXPECT_EQ(f.batchText().count(QLatin1Char('\n')), 4);

    // A batch file that cannot be written: the copy failed, it was not recorded.
    f.batch.discardBatchFile();
    QDir().mkpath(f.batch.batchFilePath()); // a folder where the file would go
    EXPECT_EQ(f.transfers.copyFileUsingMTPFrom(one, card + QStringLiteral("/top.mp3"), 2), O::Failed);
    EXPECT_EQ(f.transfers.deleteFileUsingMTPFrom(card + QStringLiteral("/top.mp3"), 2), O::Failed);
}

TEST(MtpTransfers, RefusedFailedAndCrashedCopiesAreNotDoneAndTeachNothing) {
    TransferFixture f;
    ASSERT_TRUE(f.storages.getMTPStorages());
    const QString big = f.sim.localFile(QStringLiteral("big.mp3"), 2000000); // more than the storage holds
    const QString song = f.sim.localFile(QStringLiteral("song.mp3"), 50000);
    const QString dest = kInternal + QStringLiteral("/Music/");

    EXPECT_EQ(f.transfers.copyFileUsingMTPFrom(big, dest + QStringLiteral("big.mp3"), 1),
              MtpTransferOutcome::Failed);
    EXPECT_TRUE(f.namesIn(QStringLiteral("int/Music")).isEmpty());

    const int before = f.sim.commandLog().size();
    f.sim.configure({QStringLiteral("crash=%1").arg(before + 4)}); // the put line of the next copy
    EXPECT_EQ(f.transfers.copyFileUsingMTPFrom(song, dest + QStringLiteral("song.mp3"), 1),
              MtpTransferOutcome::Failed);
    // The client killed at the delete's first line.
    f.sim.configure({QStringLiteral("crash=%1").arg(f.sim.commandLog().size() + 1)});
    EXPECT_EQ(f.transfers.deleteFileUsingMTPFrom(dest + QStringLiteral("kept.mp3"), 1), MtpTransferOutcome::Failed);
    f.sim.configure({});

    const auto token = f.shared.slot().claim();
    EXPECT_EQ(f.transfers.copyFileUsingMTPFrom(song, dest + QStringLiteral("song.mp3"), 1),
              MtpTransferOutcome::Failed);
    EXPECT_EQ(f.transfers.deleteFileUsingMTPFrom(dest + QStringLiteral("song.mp3"), 1),
              MtpTransferOutcome::Failed);
    f.shared.slot().release(token);

    EXPECT_FALSE(f.tc.ctx->defaults().contains(QStringLiteral("mtpSpeedFormp3")));
    EXPECT_FALSE(f.tc.ctx->defaults().contains(QStringLiteral("mtpXfersFormp3")));

    // The same copy carried out is done and teaches a speed.
    EXPECT_EQ(f.transfers.copyFileUsingMTPFrom(song, dest + QStringLiteral("song.mp3"), 1),
              MtpTransferOutcome::Done);
    EXPECT_EQ(f.tc.ctx->defaults().integerValue(QStringLiteral("mtpXfersFormp3")), 1);
    EXPECT_GT(f.tc.ctx->defaults().integerValue(QStringLiteral("mtpSpeedFormp3")), 0);
    EXPECT_EQ(f.transfers.deleteFileUsingMTPFrom(dest + QStringLiteral("song.mp3"), 1),
              MtpTransferOutcome::Done);

    // A delete the player answers is this file's failure alone (Refused); one that finds no
    // player, or not its storage, says the player is gone; a client that dies failed.
    struct Case {
        const char* name;
        QString path;
        QStringList conf;
        MtpTransferOutcome outcome;
    };
    f.sim.writeFile(QStringLiteral("int/Music/kept.mp3"), "k");
    const Case cases[] = {
        {"no such file", dest + QStringLiteral("song.mp3"), {}, MtpTransferOutcome::Refused},
        {"no such folder", dest + QStringLiteral("Nope/song.mp3"), {}, MtpTransferOutcome::Refused},
        {"the player will not",
         dest + QStringLiteral("kept.mp3"),
         {"no_remove=kept.mp3"},
         MtpTransferOutcome::Refused},
        {"the player is gone", dest + QStringLiteral("kept.mp3"), {"no_device=1"}, MtpTransferOutcome::Gone},
        {"the storage is gone", dest + QStringLiteral("kept.mp3"), {"gone_at=1"}, MtpTransferOutcome::Gone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        f.sim.configure(c.conf);
        EXPECT_EQ(f.transfers.deleteFileUsingMTPFrom(c.path, 1), c.outcome);
    }
    for (const char* conf : {"no_device=1", "gone_at=1"}) {
        SCOPED_TRACE(conf);
        f.sim.configure({QString::fromLatin1(conf)});
        EXPECT_EQ(f.transfers.copyFileUsingMTPFrom(song, dest + QStringLiteral("again.mp3"), 1),
                  MtpTransferOutcome::Gone);
    }
    f.sim.configure({});
    EXPECT_EQ(f.namesIn(QStringLiteral("int/Music")), QStringList{"kept.mp3"});
}

TEST(MtpTransfers, SpeedsAreLearnedFromCarriedOutCopiesOnly) {
    struct Step {
        const char* name;
        const char* file; // the local file; its size is `size`
        qint64 size;
        double interval; // seconds between the attempt's start and end
        MtpStatus status;
        double timeout;  // the time limit the copy is run with
        const char* key; // the extension the speed is stored under
        qint64 speed;    // stored afterwards, 0 = no entry
        qint64 count;
    };
    using S = MtpStatus;
    const qint64 max32 = 2147483647;
    const Step steps[] = {
        {"a small file: 30 s and nothing learned", "a.mp3", 100, 1, S::Ok, 30, "mp3", 0, 0},
        // Untimed, a copy is timed as a USB 2 link's slowest: 2 x (100 MB / 1 MiB/s).
        {"untimed: the slowest link", "b.mp3", 100000000, 50000, S::Ok, 190, "mp3", 2000, 1},
        {"512 takes the stored speed's place", "c.mp3", 4000, 4, S::Ok, 30, "mp3", 756, 2},
        {"third sample", "d.mp3", 8000, 2, S::Ok, 30, "mp3", 1674, 3},
        // A stored speed below any link's (a small file's time is mostly the client starting)
        // times nothing slower than the slowest link.
        {"a slow stored speed times at the slowest link", "e.mp3", 167400000, 100000, S::Ok, 318, "mp3", 1674,
         4},
        {"a failed copy teaches nothing", "f.mp3", 1000000, 0.001, S::Failed, 30, "mp3", 1674, 4},
        {"a refused copy teaches nothing", "g.mp3", 1000000, 0.001, S::Refused, 30, "mp3", 1674, 4},
        {"fifth sample", "h.mp3", 674000, 1000, S::Ok, 30, "mp3", 1474, 5},
        {"fixed from then on", "i.mp3", 1000000, 1, S::Ok, 30, "mp3", 1474, 5},
        {"upper case is another extension", "j.MP3", 4000, 1, S::Ok, 30, "MP3", 4000, 1},
        {"an interval of 0 counts as a second", "k.wav", 5000, 0, S::Ok, 30, "wav", 5000, 1},
        {"a sample past 32 bits is cut", "l.m4a", 100000000, 0.001, S::Ok, 190, "m4a", max32, 1},
    };

    TransferFixture f;
    ASSERT_TRUE(f.storages.getMTPStorages());
    QList<double> timeouts;
    double interval = 0;
    MtpStatus status = S::Ok;
    f.transfers.setExecutor([&](const QStringList&, double timeout, int retries, bool isCopy) {
        EXPECT_EQ(retries, 3);
        EXPECT_TRUE(isCopy);
        timeouts << timeout;
        MtpExecution run;
        run.reply.status = status;
        run.start = std::chrono::steady_clock::now();
        run.end = run.start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                  std::chrono::duration<double>(interval));
        return run;
    });
    platform::UserDefaults& d = f.tc.ctx->defaults();
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        const QString local = f.sim.scratch() + QLatin1Char('/') + QLatin1String(s.file);
        QFile file(local);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(s.size)); // sparse: the executor never reads it
        file.close();
        interval = s.interval;
        status = s.status;
        timeouts.clear();
        const auto outcome = f.transfers.copyFileUsingMTPFrom(local, kInternal + QStringLiteral("/M/x"), 1);
        EXPECT_EQ(outcome, s.status == S::Ok ? MtpTransferOutcome::Done : MtpTransferOutcome::Failed);
        EXPECT_EQ(timeouts, QList<double>{s.timeout});
        const QString key = QString::fromLatin1(s.key);
        EXPECT_EQ(d.integerValue(QStringLiteral("mtpSpeedFor") + key), s.speed);
        EXPECT_EQ(d.integerValue(QStringLiteral("mtpXfersFor") + key), s.count);
        QFile::remove(local);
    }

    // A stored speed of 0 or below is no record: the copy is timed as untimed and learning
    // starts afresh.
    for (const qint64 stored : {qint64(0), qint64(-5)}) {
        d.apply({{QStringLiteral("mtpSpeedForaac"), stored}, {QStringLiteral("mtpXfersForaac"), 4}});
        const QString local = f.sim.localFile(QStringLiteral("z.aac"), 100000);
        interval = 10;
        status = S::Ok;
        timeouts.clear();
        EXPECT_EQ(f.transfers.copyFileUsingMTPFrom(local, kInternal + QStringLiteral("/M/z.aac"), 1),
                  MtpTransferOutcome::Done);
        EXPECT_EQ(timeouts, QList<double>{30});
        EXPECT_EQ(d.integerValue(QStringLiteral("mtpSpeedForaac")), 10000);
        EXPECT_EQ(d.integerValue(QStringLiteral("mtpXfersForaac")), 1);
    }

    // A learned speed faster than the slowest link times the copy: 2 x (1 GB / 10 MB/s).
    {
        d.apply({{QStringLiteral("mtpSpeedForogg"), 10000000}, {QStringLiteral("mtpXfersForogg"), 5}});
        const QString local = f.sim.scratch() + QStringLiteral("/y.ogg");
        QFile file(local);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(1000000000)); // sparse: the executor never reads it
        file.close();
        timeouts.clear();
        EXPECT_EQ(f.transfers.copyFileUsingMTPFrom(local, kInternal + QStringLiteral("/M/y.ogg"), 1),
                  MtpTransferOutcome::Done);
        EXPECT_EQ(timeouts, QList<double>{200});
        QFile::remove(local);
    }

    // The clearing removes the speeds of its seven extensions only; their counts stay but are
    // not read without a speed.
    struct Notices : player::mtp::TransferNotices {
        void popOver(const QString& text, const QString& button) override { popovers << text << button; }
        QStringList popovers;
    } notices;
    const QStringList& popovers = notices.popovers;
    TransferFixture g({}, &notices);
    g.tc.ctx->defaults().apply({{QStringLiteral("mtpSpeedFormp3"), 1474},
                                {QStringLiteral("mtpXfersFormp3"), 5},
                                {QStringLiteral("mtpSpeedForMP3"), 4000},
                                {QStringLiteral("mtpSpeedForflac"), 3000}});
    g.transfers.clearMTPSpeedCache();
    platform::UserDefaults& gd = g.tc.ctx->defaults();
    EXPECT_FALSE(gd.contains(QStringLiteral("mtpSpeedFormp3")));
    EXPECT_EQ(gd.integerValue(QStringLiteral("mtpXfersFormp3")), 5);
    EXPECT_EQ(gd.integerValue(QStringLiteral("mtpSpeedForMP3")), 4000);
    EXPECT_EQ(gd.integerValue(QStringLiteral("mtpSpeedForflac")), 3000);
    EXPECT_EQ(popovers, (QStringList{"MTP Speed Cache has been cleared.", "OK"}));
    ASSERT_TRUE(g.storages.getMTPStorages());
    g.transfers.setExecutor([&](const QStringList&, double timeout, int, bool) {
        timeouts << timeout;
        MtpExecution run;
        run.start = std::chrono::steady_clock::now();
        run.end = run.start + std::chrono::seconds(2);
        return run;
    });
    timeouts.clear();
    EXPECT_EQ(g.transfers.copyFileUsingMTPFrom(g.sim.localFile(QStringLiteral("n.mp3"), 1000000),
                                               kInternal + QStringLiteral("/M/n.mp3"), 1),
              MtpTransferOutcome::Done);
    EXPECT_EQ(timeouts, QList<double>{30});
    EXPECT_EQ(gd.integerValue(QStringLiteral("mtpSpeedFormp3")), 500000);
    EXPECT_EQ(gd.integerValue(QStringLiteral("mtpXfersFormp3")), 1);
}

namespace {

// Converts every copy to a FLAC file of 40000 bytes, a kept one (as the real transcoder names it)
// when asked for, or fails; releases the kept files as the real one does.
class FakeTranscoder : public core::Transcoder {
public:
    explicit FakeTranscoder(QString folder) : folder_(std::move(folder)) {}
    core::ConvertedFile convertedFiles(const QString& source, const QString& destination, int side,
                                       core::ConvertedOutput output) override {
        asked << QStringList{source, destination, QString::number(side)};
        outputs << output;
        core::ConvertedFile c;
        if (fail) {
            c.status = core::ConvertedFile::Status::Failed;
            c.error = QStringLiteral("Invalid data found when processing input");
            return c;
        }
        c.status = core::ConvertedFile::Status::Converted;
        c.file = folder_ + (output == core::ConvertedOutput::Kept
                                ? QStringLiteral("/kept%1-%2.flac").arg(side).arg(++kept_)
                                : QStringLiteral("/temporary%1.flac").arg(side));
        c.destination = destination.left(destination.lastIndexOf(QLatin1Char('.'))) + QStringLiteral(".flac");
        QFile f(c.file);
        if (f.open(QIODevice::WriteOnly))
            f.write(QByteArray(40000, 'f'));
        return c;
    }
    void releaseKeptFiles() override {
        for (const QString& name : QDir(folder_).entryList({QStringLiteral("kept*")}, QDir::Files))
            QFile::remove(folder_ + QLatin1Char('/') + name);
    }
    QStringList keptFiles() const { return QDir(folder_).entryList({QStringLiteral("kept*")}, QDir::Files); }

    bool fail = false;
    QList<QStringList> asked;
    QList<core::ConvertedOutput> outputs;

private:
    QString folder_;
    int kept_ = 0;
};

} // namespace

TEST(MtpTransfers, CopiesGoAsTheTranscoderSaysAndAFailedConversionIsAFailedCopy) {
    for (const bool batched : {false, true}) {
        SCOPED_TRACE(batched ? "batched" : "direct");
        TransferFixture f;
        f.setBatchMode(batched);
        ASSERT_TRUE(f.storages.getMTPStorages());
        const QString work = f.sim.scratch() + QStringLiteral("/compress");
        QDir().mkpath(work);
        FakeTranscoder transcoder(work);
        f.tc.ctx->setTranscoder(&transcoder);
        // Unset before the transcoder goes, also when a check ends the case early.
        const auto unset = qScopeGuard([&f] { f.tc.ctx->setTranscoder(nullptr); });
        const QString one = f.sim.localFile(QStringLiteral("one.wav"), 80000);
        const QString two = f.sim.localFile(QStringLiteral("two.wav"), 80000);
        const auto done = batched ? MtpTransferOutcome::Recorded : MtpTransferOutcome::Done;

        EXPECT_EQ(f.transfers.copyFileUsingMTPFrom(one, kInternal + QStringLiteral("/M/one.wav"), 2), done);
        EXPECT_EQ(f.transfers.copyFileUsingMTPFrom(two, kInternal + QStringLiteral("/M/two.wav"), 2), done);
        EXPECT_EQ(transcoder.asked,
                  (QList<QStringList>{{one, kInternal + QStringLiteral("/M/one.wav"), "2"},
                                      {two, kInternal + QStringLiteral("/M/two.wav"), "2"}}));
        // A batched copy is read at the run, after the side's next conversion: each has its own
        // file, which stays until the run has read it.
        const auto output = batched ? core::ConvertedOutput::Kept : core::ConvertedOutput::Shared;
        EXPECT_EQ(transcoder.outputs, (QList<core::ConvertedOutput>{output, output}));
        if (batched) {
            EXPECT_EQ(transcoder.keptFiles().size(), 2);
            EXPECT_EQ(f.batch.executeCachedMTP(), MtpBatchOutcome::Completed);
            EXPECT_TRUE(transcoder.keptFiles().isEmpty());
        }
        EXPECT_EQ(f.namesIn(QStringLiteral("int/M")), (QStringList{"one.flac", "two.flac"}));
        EXPECT_EQ(QFileInfo(f.sim.root() + QStringLiteral("/int/M/two.flac")).size(), 40000);
        // The speed is learned under the extension of what was copied.
        EXPECT_EQ(f.tc.ctx->defaults().integerValue(QStringLiteral("mtpXfersForflac")), batched ? 0 : 2);
        EXPECT_FALSE(f.tc.ctx->defaults().contains(QStringLiteral("mtpXfersForwav")));

        // A conversion that failed copies nothing and records nothing.
        transcoder.fail = true;
        const int logged = f.sim.commandLog().size();
        EXPECT_EQ(f.transfers.copyFileUsingMTPFrom(one, kInternal + QStringLiteral("/N/one.wav"), 2),
                  MtpTransferOutcome::Failed);
        EXPECT_EQ(f.sim.commandLog().size(), logged);
        EXPECT_FALSE(QFile::exists(f.batch.batchFilePath()));
    }
}

} // namespace transferstest
