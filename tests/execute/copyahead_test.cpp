// Copies of converted tracks through the real transcoder, with a converter of our own that notes
// each run and waits for a gate file: the loop names the files after the one it copies, so their
// conversions run while it waits; every file on the card is its own song; a stop or a quit in the
// middle leaves no converter running and nothing of theirs in the cache.
#include "harness.h"
#include "media/transcoder.h"

#include <QDirIterator>
#include <QThread>

#include <algorithm>
#include <csignal>
#include <thread>

using namespace executetest;

namespace {

constexpr int kTracks = 6;

struct ConvertingCopies {
    Harness h;
    // Declared after the harness: it goes first, while the context it reads is still there.
    std::unique_ptr<media::Transcoder> transcoder;
    QString calls = h.tc.home.path() + QStringLiteral("/calls");
    QString gate = h.tc.home.path() + QStringLiteral("/gate");
    QStringList sources, onCard;
    std::thread loop;

    ConvertingCopies() {
        h.set(core::keys::CompressTarget, true);
        h.set(core::keys::TypeOfTranscode, QStringLiteral("MP3"));
        h.set(core::keys::CompressRate, QStringLiteral("256"));
        h.set(core::keys::Capitalizeint, qint64(0));
        h.set(core::keys::MultiDAP, false);
        QDir().mkpath(calls);
        // Notes its process id and sources, one a line, waits for the gate, then writes each
        // source's bytes with a mark, as the converted file, into the output (the partial file)
        // paired with it, and lists each input's audio stream as the tool does.
        const QByteArray script =
            "#!/bin/sh\nn=0; m=0; prev=\n"
            "for a in \"$@\"; do\n"
            "  [ \"$prev\" = -i ] && { n=$((n+1)); eval \"src$n=\\$a\"; }\n"
            "  case \"$a\" in *.partial.*) m=$((m+1)); eval \"out$m=\\$a\";; esac\n"
            "  prev=$a\n"
            "done\n"
            "i=1; while [ $i -le $n ]; do eval \"printf '%s\\n' \\\"\\$src$i\\\"\"; i=$((i+1)); done > '" +
            QFile::encodeName(calls) + "'/$$\n" + "while [ ! -e '" + QFile::encodeName(gate) +
            "' ]; do sleep 0.05; done\n"
            "i=1; while [ $i -le $n ]; do\n"
            "  eval \"s=\\$src$i; o=\\$out$i\"\n"
            "  printf 'Input #%d, wav, from x:\\n  Stream #%d:0: Audio: pcm_s16le\\n' $((i-1)) $((i-1)) >&2\n"
            "  cat \"$s\" > \"$o\" && printf '%s' '-as-mp3' >> \"$o\" || exit 1\n"
            "  i=$((i+1))\n"
            "done\n";
        QDir().mkpath(h.ctx().locations().scripts());
        const QString tool = h.ctx().locations().scripts() + QStringLiteral("/ffmpeg");
        Harness::writeFile(tool, script);
        EXPECT_TRUE(QFile::setPermissions(tool, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

        transcoder = std::make_unique<media::Transcoder>(h.ctx());
        transcoder->setAheadLimit(3);
        transcoder->setAheadSpareBytes(0);
        h.useTranscoder(transcoder.get());

        QList<Row> rows;
        for (int i = 0; i < kTracks; ++i) {
            sources << h.music(QStringLiteral("Artist/Album/%1 Song.wav").arg(i), 1000 + i, char('a' + i));
            onCard << h.onCard(QStringLiteral("Music/Artist/Album/%1 Song.mp3").arg(i));
            rows << Row{h.onCard(QStringLiteral("Music/Artist/Album/%1 Song.wav").arg(i)), sources.last(),
                        1000 + i, 1, 0, 0, 0, {}, onCard.last().toLower()};
        }
        h.addRows(1, rows);
    }
    ~ConvertingCopies() {
        // Whatever a failed check left waiting ends.
        Harness::writeFile(gate, {});
        if (loop.joinable())
            loop.join();
    }

    void start() {
        loop = std::thread([this] { h.changes->copyChangesToDrive(h.root(), 1, 1); });
    }
    // The converter's runs so far: process id -> sources.
    QMap<qint64, QStringList> runs() const {
        QMap<qint64, QStringList> out;
        for (const QString& name : QDir(calls).entryList(QDir::Files))
            out.insert(name.toLongLong(), QString::fromUtf8(Harness::read(calls + QLatin1Char('/') + name))
                                              .split(QLatin1Char('\n'), Qt::SkipEmptyParts));
        return out;
    }
    // Every source the converter was given, once per run, sorted.
    QStringList converted() const {
        QStringList out;
        for (const QStringList& sources : runs())
            out << sources;
        out.sort();
        return out;
    }
    bool allEnded(const QList<qint64>& pids) const {
        return std::none_of(pids.begin(), pids.end(), [](qint64 pid) { return ::kill(pid_t(pid), 0) == 0; });
    }
    QStringList cacheFiles() {
        QStringList out;
        QDirIterator it(h.ctx().cacheFolders().tempCompressDataLocation(), QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            out << QFileInfo(it.next()).fileName();
        return out;
    }
    QStringList filesOnCard() const {
        return Harness::tree(h.root()).filter(QStringLiteral(".mp3"), Qt::CaseInsensitive);
    }
};

TEST(ConvertingCopies, NextFilesConvertWhileTheLoopWaitsAndEachCopyIsItsOwnSong) {
    ConvertingCopies c;
    c.start();
    // Three runs of the converter at once (the limit counts every run started ahead, the one
    // with the file asked for among them), no more, the six named files spread over them.
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return c.runs().size() == 3; }, 60000))
        << c.runs().size() << " runs; reports " << c.h.reports.lines() << "; cache " << c.cacheFiles();
    QThread::msleep(300);
    EXPECT_EQ(c.runs().size(), 3);
    EXPECT_EQ(c.converted(), c.sources);

    Harness::writeFile(c.gate, {});
    c.loop.join();
    for (int i = 0; i < kTracks; ++i) {
        EXPECT_EQ(Harness::read(c.onCard[i]), QByteArray(1000 + i, char('a' + i)) + "-as-mp3") << i;
        EXPECT_EQ(c.h.row(1, c.onCard[i].toLower()).value(QStringLiteral("isOnDAP")).toInt(), 1) << i;
    }
    EXPECT_EQ(c.converted(), c.sources); // each once
    EXPECT_EQ(c.h.ctx().syncState().numberChanged(), kTracks);
    EXPECT_TRUE(c.h.reports.lines().isEmpty()) << c.h.reports.lines();
    EXPECT_EQ(c.cacheFiles().filter(QStringLiteral("ahead")), QStringList{});
}

TEST(ConvertingCopies, AStopOrAQuitMidLoopEndsTheConversionsAhead) {
    enum class End { Stop, Quit };
    for (const End end : {End::Stop, End::Quit}) {
        SCOPED_TRACE(end == End::Stop ? "stop" : "quit");
        ConvertingCopies c;
        c.start();
        ASSERT_TRUE(testsupport::processEventsUntil([&] { return c.runs().size() == 3; }, 60000))
        << c.runs().size() << " runs; reports " << c.h.reports.lines() << "; cache " << c.cacheFiles();
        const QList<qint64> pids = c.runs().keys();

        if (end == End::Stop) {
            c.h.ctx().syncState().setMustStop(true);
            ASSERT_TRUE(testsupport::processEventsUntil([&] { return c.allEnded(pids); }, 60000));
            EXPECT_EQ(c.cacheFiles().filter(QStringLiteral("ahead")), QStringList{});
            // The file the loop was waiting for is converted to its end, and nothing after it.
            Harness::writeFile(c.gate, {});
            c.loop.join();
            EXPECT_EQ(c.runs().size(), 4);
            EXPECT_EQ(c.converted().count(c.sources[0]), 2);
            for (const QString& file : c.filesOnCard())
                EXPECT_EQ(file, QStringLiteral("Music/Artist/Album/0 Song.mp3"));
            if (!c.filesOnCard().isEmpty()) {
                EXPECT_EQ(Harness::read(c.onCard[0]), QByteArray(1000, 'a') + "-as-mp3");
            }
        } else {
            c.transcoder->shutDown();
            c.loop.join();
            EXPECT_TRUE(c.allEnded(pids));
            // Every file failed as the quit's; none reached the card, and none ran again.
            EXPECT_EQ(c.runs().size(), 3);
            EXPECT_EQ(c.filesOnCard(), QStringList{});
            EXPECT_EQ(c.h.reports.lines().size(), kTracks) << c.h.reports.lines();
            EXPECT_EQ(c.h.reports.lines().filter(QStringLiteral("quitting")).size(), kTracks)
                << c.h.reports.lines();
        }
        EXPECT_EQ(c.cacheFiles().filter(QStringLiteral("ahead")), QStringList{});
        EXPECT_EQ(c.cacheFiles().filter(QStringLiteral("partial")), QStringList{});
        // The rest of the teardown: the transcoder goes before the harness.
        c.transcoder.reset();
        EXPECT_TRUE(c.allEnded(c.runs().keys()));
    }
}

} // namespace
