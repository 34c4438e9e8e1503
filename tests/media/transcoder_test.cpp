// Conversion while copying, with the real ffmpeg on tiny tracks the tests make:
// which files are converted and how, the size records, the argument lists the
// tool is given, every way a conversion can fail (none of which may leave a
// file a copy would take or a record), kept files, both sides at once, the FLAC
// artwork script, quit and stop with a conversion running, and conversions
// running ahead of the copies.

#include "media/transcoder.h"
#include "scriptfixture.h"
#include "support/testhome.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <csignal>
#include <memory>
#include <sys/mount.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

using core::ConvertedFile;
using core::ConvertedOutput;
using media::Transcoder;
using Status = core::ConvertedFile::Status;

bool ffmpeg(const QStringList& arguments) {
    QProcess p;
    p.setProgram(QStringLiteral("/usr/bin/ffmpeg"));
    p.setArguments(QStringList{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y")} +
                   arguments);
    p.setStandardInputFile(QProcess::nullDevice());
    p.start();
    return p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// "codec_name=mp3|bit_rate=320000|duration=1.0" of the first audio stream.
QMap<QString, QString> probe(const QString& file) {
    QProcess p;
    p.start(QStringLiteral("/usr/bin/ffprobe"),
            {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
             QStringLiteral("a:0"), QStringLiteral("-show_entries"),
             QStringLiteral("stream=codec_name,bit_rate:format=duration"), QStringLiteral("-of"),
             QStringLiteral("default=nw=1"), file});
    p.waitForFinished(60000);
    QMap<QString, QString> out;
    for (const QByteArray& line : p.readAllStandardOutput().split('\n'))
        if (const qsizetype eq = line.indexOf('='); eq > 0)
            out.insert(QString::fromUtf8(line.left(eq)), QString::fromUtf8(line.mid(eq + 1)));
    return out;
}

bool writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

QByteArray bytesOf(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The tracks, made once for every test: a second of tone in each format, an m4a
// with a PNG cover, a longer one, and a file that is no audio at all.
struct Tracks {
    QTemporaryDir dir{QDir::tempPath() + QStringLiteral("/quiven-tracks-XXXXXX")};
    QString folder = dir.path() + QStringLiteral("/Music/Artist/Album");
    QString m4a, aiff, wav, mp3, flac, noExtension, longWav, notAudio, twoSeconds;
    bool ok = false;

    Tracks() {
        QDir().mkpath(folder);
        const QString cover = dir.path() + QStringLiteral("/cover.png");
        const QStringList tone{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                               QStringLiteral("sine=frequency=440:duration=1")};
        m4a = folder + QStringLiteral("/01 Song.M4a");
        aiff = folder + QStringLiteral("/02 Song.aiff");
        wav = folder + QStringLiteral("/03 Song.wav");
        mp3 = folder + QStringLiteral("/04 Song.mp3");
        flac = folder + QStringLiteral("/05 Song.flac");
        noExtension = folder + QStringLiteral("/06 Song");
        longWav = folder + QStringLiteral("/07 Long.wav");
        notAudio = folder + QStringLiteral("/08 Text.m4a");
        twoSeconds = folder + QStringLiteral("/09 Two.wav");
        ok = ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                     QStringLiteral("color=c=red:s=16x16"), QStringLiteral("-frames:v"), QStringLiteral("1"),
                     cover}) &&
             ffmpeg(tone + QStringList{QStringLiteral("-i"), cover, QStringLiteral("-map"),
                                       QStringLiteral("0"), QStringLiteral("-map"), QStringLiteral("1"),
                                       QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-c:v"),
                                       QStringLiteral("png"), QStringLiteral("-disposition:v:0"),
                                       QStringLiteral("attached_pic"), m4a}) &&
             ffmpeg(tone + QStringList{aiff}) && ffmpeg(tone + QStringList{wav}) &&
             ffmpeg(tone + QStringList{QStringLiteral("-c:a"), QStringLiteral("libmp3lame"), mp3}) &&
             ffmpeg(tone + QStringList{flac}) && QFile::copy(wav, noExtension) &&
             ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                     QStringLiteral("sine=frequency=330:duration=20"), longWav}) &&
             ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                     QStringLiteral("sine=frequency=550:duration=2"), twoSeconds});
        QFile text(notAudio);
        ok = ok && text.open(QIODevice::WriteOnly) && text.write("these are no sounds\n") > 0;
    }
};

Tracks& tracks() {
    static Tracks t;
    return t;
}

struct TranscoderFixture : ::testing::Test {
    TranscoderFixture() {
        EXPECT_TRUE(tracks().ok);
        QDir().mkpath(tc.ctx->locations().scripts());
        // The usual set-up: the system's ffmpeg linked into the scripts folder.
        EXPECT_TRUE(QFile::link(QStringLiteral("/usr/bin/ffmpeg"), tool()));
        core::Settings& s = tc.ctx->settings();
        s.set(core::keys::CompressTarget, true);
        s.set(core::keys::TypeOfTranscode, QStringLiteral("MP3"));
        s.set(core::keys::CompressRate, QStringLiteral("256"));
        s.set(core::keys::Capitalizeint, qint64(1));
        s.set(core::keys::MultiDAP, false);
    }

    QString tool() const { return tc.ctx->locations().scripts() + QStringLiteral("/ffmpeg"); }
    QString cache() const { return tc.ctx->cacheFolders().tempCompressDataLocation(); }
    QString flacScript() const {
        return tc.ctx->locations().scripts() + QStringLiteral("/EmbedArtworkForFLAC.scpt");
    }
    // The tool becomes a script of ours that records its arguments and then runs
    // ffmpeg.
    void recordingTool(const QByteArray& before = {}) {
        QFile::remove(tool());
        ASSERT_TRUE(scripttest::writeScript(tool(), scripttest::recordArguments(toolLog) + before +
                                                        "exec /usr/bin/ffmpeg -v error \"$@\"\n"));
    }
    // Every file below the cache folder, relative to it.
    QStringList cacheFiles() const {
        QStringList out;
        QDirIterator it(cache(), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            out << it.next().mid(cache().size());
        out.sort();
        return out;
    }
    ConvertedFile convert(const QString& source, int side = 1,
                          ConvertedOutput output = ConvertedOutput::Shared) {
        return transcoder.convertedFiles(
            source, QStringLiteral("/media/card/Music/Artist/Album/") + QFileInfo(source).fileName(), side,
            output);
    }

    // The tool becomes a script that notes each run in a file of its own (named
    // by its process id, holding its arguments), waits until the gate file
    // exists and then runs ffmpeg: conversions that run at the same time each
    // leave a note, and none ends before the test opens the gate.
    void gatedTool() {
        QDir().mkpath(callsDir);
        QFile::remove(tool());
        ASSERT_TRUE(scripttest::writeScript(
            tool(), "calls='" + QFile::encodeName(callsDir) + "'\n" +
                        // Written whole under a hidden name, then renamed: a run the test sees
                        // already lists all its sources.
                        "printf '%s\\0' \"$@\" > \"$calls/.$$\" && mv \"$calls/.$$\" \"$calls/$$\"\n" +
                        scripttest::waitFor(gate) + "exec /usr/bin/ffmpeg -v error \"$@\"\n"));
    }
    // The runs of the gated tool: process id -> the sources it was given.
    QMap<qint64, QStringList> toolRuns() const {
        QMap<qint64, QStringList> out;
        for (const QString& name : QDir(callsDir).entryList(QDir::Files)) {
            const QList<QByteArray> arguments = bytesOf(callsDir + QLatin1Char('/') + name).split('\0');
            QStringList sources;
            for (qsizetype i = 0; i + 1 < arguments.size(); ++i)
                if (arguments[i] == "-i")
                    sources << QString::fromUtf8(arguments[i + 1]);
            out.insert(name.toLongLong(), sources);
        }
        return out;
    }
    // Every source the gated tool was given, sorted, once per run.
    QStringList toolSources() const {
        QStringList out;
        for (const QStringList& sources : toolRuns())
            out << sources;
        out.sort();
        return out;
    }
    static bool running(qint64 pid) { return ::kill(pid_t(pid), 0) == 0; }
    // Every file below the test's home outside the cache folder, with its size.
    QStringList filesOutsideTheCache() const {
        QStringList out;
        QDirIterator it(tc.home.path(), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (!path.startsWith(cache()) && !path.startsWith(callsDir) && path != gate)
                out << path + QLatin1Char(' ') + QString::number(QFileInfo(path).size());
        }
        out.sort();
        return out;
    }

    testsupport::TestContext tc;
    QString toolLog = tc.home.path() + QStringLiteral("/tool.log");
    QString callsDir = tc.home.path() + QStringLiteral("/tool-runs");
    QString gate = tc.home.path() + QStringLiteral("/gate");
    Transcoder transcoder{*tc.ctx};
};

TEST_F(TranscoderFixture, SettingsAndSourcesDecideTheConversion) {
    recordingTool();
    const Tracks& t = tracks();
    const QString card = QStringLiteral("/media/card/Music/Artist/Album/");
    struct Case {
        QString source;
        bool compress;
        QString type;
        qint64 capitalize;
        QString rate;
        Status status;
        QString destination; // the file name on the card
        QString codec, bitRate;
    };
    const QList<Case> cases{
        {t.m4a, true, "MP3", 1, "320", Status::Converted, "01 Song.Mp3", "mp3", "320000"},
        {t.m4a, true, "MP3", 0, "256", Status::Converted, "01 Song.mp3", "mp3", "256000"},
        {t.aiff, true, "MP3", 2, "128", Status::Converted, "02 Song.mp3", "mp3", "128000"},
        {t.wav, true, "FLAC", 1, "256", Status::Converted, "03 Song.Flac", "flac", ""},
        {t.mp3, true, "MP3", 1, "256", Status::Unchanged, "04 Song.mp3", "", ""},
        {t.mp3, true, "FLAC", 0, "256", Status::Converted, "04 Song.flac", "flac", ""},
        {t.flac, true, "MP3", 1, "256", Status::Unchanged, "05 Song.flac", "", ""},
        {t.noExtension, true, "MP3", 1, "256", Status::Unchanged, "06 Song", "", ""},
        {t.wav, false, "MP3", 1, "256", Status::Unchanged, "03 Song.wav", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((QFileInfo(c.source).fileName() + QLatin1Char(' ') + c.type + c.rate).toStdString());
        core::Settings& s = tc.ctx->settings();
        s.set(core::keys::CompressTarget, c.compress);
        s.set(core::keys::TypeOfTranscode, c.type);
        s.set(core::keys::Capitalizeint, c.capitalize);
        s.set(core::keys::CompressRate, c.rate);
        QFile::remove(toolLog);
        QDir(cache()).removeRecursively();
        const ConvertedFile r = convert(c.source);
        ASSERT_EQ(r.status, c.status) << r.error.toStdString();
        EXPECT_EQ(r.destination, card + c.destination);
        const QString record = cache() + QStringLiteral("Music/Artist/Album/") +
                               QFileInfo(c.source).fileName() + QLatin1Char('-') + c.rate +
                               QStringLiteral(".dat");
        if (c.status == Status::Unchanged) {
            EXPECT_EQ(r.file, c.source);
            EXPECT_FALSE(QFileInfo::exists(toolLog)); // the tool never ran
            EXPECT_FALSE(QFileInfo::exists(record));
            continue;
        }
        const QString ext = c.destination.section(QLatin1Char('.'), -1);
        EXPECT_EQ(r.file, cache() + QStringLiteral("temporary1.") + ext);
        const auto p = probe(r.file);
        EXPECT_EQ(p.value(QStringLiteral("codec_name")), c.codec);
        if (!c.bitRate.isEmpty()) {
            EXPECT_EQ(p.value(QStringLiteral("bit_rate")), c.bitRate);
        }
        // The record: the converted size, a line feed, the source size.
        EXPECT_EQ(bytesOf(record), QByteArray::number(QFileInfo(r.file).size()) + '\n' +
                                       QByteArray::number(QFileInfo(c.source).size()));
        const QList<QStringList> calls = scripttest::recordedCalls(toolLog, c.type == "MP3" ? 9 : 7);
        ASSERT_FALSE(calls.isEmpty());
        const QString partial = cache() + QStringLiteral("temporary1.partial.") + ext;
        if (c.type == QLatin1String("MP3"))
            EXPECT_EQ(calls.first(), (QStringList{"-i", c.source, "-acodec", "libmp3lame", "-c:v", "copy",
                                                  "-b:a", c.rate + "k", partial}));
        else
            EXPECT_EQ(calls.first(), (QStringList{"-i", c.source, "-c:v", "copy", "-f", "flac", partial}));
    }
    // Work files of each extension; no partial file is left.
    EXPECT_TRUE(cacheFiles().filter(QStringLiteral("partial")).isEmpty());
}

TEST_F(TranscoderFixture, RecordsAreNamedByTheLastFourComponentsAndThePlayer) {
    const Tracks& t = tracks();
    // /a/b/c/d.m4a below anything: the record a/b/c/d.m4a-256.dat; with the
    // player code X in the multi-player mode, X/a/b/c/d.m4a-256.dat.
    const QString deep = t.dir.path() + QStringLiteral("/a/b/c/d.m4a");
    QDir().mkpath(QFileInfo(deep).absolutePath());
    QFile::remove(deep);
    ASSERT_TRUE(QFile::copy(t.m4a, deep));
    // A source of four components converts but gets no record.
    QTemporaryDir shallowDir(QStringLiteral("/tmp/qv-XXXXXX"));
    const QString shallow = shallowDir.path() + QStringLiteral("/s.m4a");
    ASSERT_EQ(shallow.split(QLatin1Char('/')).size(), 4);
    ASSERT_TRUE(QFile::copy(t.m4a, shallow));

    ASSERT_EQ(convert(deep).status, Status::Converted);
    tc.ctx->settings().set(core::keys::MultiDAP, true);
    tc.ctx->settings().setDapCode(QStringLiteral("X"));
    ASSERT_EQ(convert(deep).status, Status::Converted);
    EXPECT_EQ(bytesOf(cache() + QStringLiteral("X/a/b/c/d.m4a-256.dat")),
              QByteArray::number(QFileInfo(cache() + QStringLiteral("temporary1.Mp3")).size()) + '\n' +
                  QByteArray::number(QFileInfo(deep).size()));
    ASSERT_EQ(convert(shallow).status, Status::Converted);
    const QStringList records = cacheFiles().filter(QStringLiteral(".dat"));
    EXPECT_EQ(records, (QStringList{"X/a/b/c/d.m4a-256.dat", "a/b/c/d.m4a-256.dat"}));
}

// Each way a conversion can fail: the answer is a failure naming the cause, the
// old record is gone and none is written, and nothing is left under the work
// file's name or half written.
TEST_F(TranscoderFixture, FailuresLeaveNoFileAndNoRecord) {
    const Tracks& t = tracks();
    struct Case {
        const char* name;
        QString source;
        std::function<void()> setUp;
        QString error;
    };
    const QList<Case> cases{
        {"source is no audio", t.notAudio, [] {}, "The converter ended with status"},
        {"tool killed part-way", t.longWav, [this] { recordingTool("ulimit -f 16\n"); },
         "The converter ended abnormally"},
        {"tool missing", t.wav, [this] { QFile::remove(tool()); }, "is missing"},
        {"tool others may change", t.wav,
         [this] {
             recordingTool();
             ::chmod(QFile::encodeName(tool()).constData(), 0775);
         },
         "may be changed by other users"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(tool());
        ASSERT_TRUE(QFile::link(QStringLiteral("/usr/bin/ffmpeg"), tool()));
        c.setUp();
        // A work file of another song and an old record of this one.
        QDir().mkpath(cache() + QStringLiteral("Music/Artist/Album"));
        ASSERT_TRUE(writeFile(cache() + QStringLiteral("temporary1.Mp3"), "another song"));
        const QString record = cache() + QStringLiteral("Music/Artist/Album/") +
                               QFileInfo(c.source).fileName() + QStringLiteral("-256.dat");
        ASSERT_TRUE(writeFile(record, "1\n2"));
        const ConvertedFile r = convert(c.source);
        EXPECT_EQ(r.status, Status::Failed);
        EXPECT_TRUE(r.error.contains(c.error)) << r.error.toStdString();
        EXPECT_TRUE(r.error.contains(c.source)) << r.error.toStdString();
        EXPECT_FALSE(QFileInfo::exists(record));
        EXPECT_EQ(cacheFiles().filter(QStringLiteral("temporary")), QStringList{});
        QFile::remove(record);
    }
}

// Run by the next test inside a private mount namespace of its own; skipped
// anywhere else.
TEST_F(TranscoderFixture, InNamespaceAFullCacheFailsTheConversion) {
    if (qEnvironmentVariable("QUIVEN_TRANSCODER_TMPFS") != QLatin1String("1"))
        GTEST_SKIP() << "run by FullCacheFolderFailsTheConversion in a private "
                        "mount namespace";
    ASSERT_TRUE(QDir().mkpath(cache()));
    QProcess mount;
    mount.start(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                          QStringLiteral("size=64k"), QStringLiteral("tmpfs"), cache()});
    ASSERT_TRUE(mount.waitForFinished(30000) && mount.exitCode() == 0)
        << mount.readAllStandardError().toStdString();
    // Detached when the test ends, however it ends: a mount point cannot be removed, and the test's
    // home would stay behind in the temporary folder.
    struct Unmount {
        QByteArray path;
        ~Unmount() { ::umount2(path.constData(), MNT_DETACH); }
    } unmount{QFile::encodeName(cache())};
    const ConvertedFile r = convert(tracks().longWav);
    EXPECT_EQ(r.status, Status::Failed);
    EXPECT_EQ(cacheFiles(), QStringList{});
    // The cache has room for a short song: the same tool then converts it.
    EXPECT_EQ(convert(tracks().wav).status, Status::Converted);

    // A conversion running ahead when the cache fills up fails as cleanly, and
    // the side gets that failure for the file.
    mount.start(QStringLiteral("mount"), {QStringLiteral("-o"), QStringLiteral("remount,size=16m"), cache()});
    ASSERT_TRUE(mount.waitForFinished(30000) && mount.exitCode() == 0)
        << mount.readAllStandardError().toStdString();
    gatedTool();
    transcoder.setAheadSpareBytes(0);
    transcoder.convertAhead(1, {tracks().longWav});
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return toolRuns().size() == 1; }, 60000));
    const QString filler = cache() + QStringLiteral("filler");
    {
        QFile f(filler);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        const QByteArray block(64 * 1024, 'f');
        while (f.write(block) == block.size() && f.flush()) {
        }
    }
    ASSERT_TRUE(writeFile(gate, ""));
    const ConvertedFile ahead = convert(tracks().longWav);
    EXPECT_EQ(ahead.status, Status::Failed);
    // No work file, no file of the conversion ahead, no record of the song.
    EXPECT_EQ(cacheFiles().filter(QRegularExpression(QStringLiteral("ahead|temporary|07 Long"))), QStringList{});
    EXPECT_EQ(toolRuns().size(), 1); // the failure was the side's answer, not a second run
}

TEST_F(TranscoderFixture, FullCacheFolderFailsTheConversion) {
    if (::geteuid() != 0 || QStandardPaths::findExecutable(QStringLiteral("unshare")).isEmpty()) {
        if (qEnvironmentVariable("CI") == QLatin1String("true"))
            FAIL() << "needs root and unshare(1) to mount a small file system";
        GTEST_SKIP() << "needs root and unshare(1) to mount a small file system";
    }
    QProcess inner;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QUIVEN_TRANSCODER_TMPFS"), QStringLiteral("1"));
    inner.setProcessEnvironment(env);
    inner.setProcessChannelMode(QProcess::MergedChannels);
    inner.start(QStringLiteral("unshare"),
                {QStringLiteral("-m"), QStringLiteral("--propagation"), QStringLiteral("private"),
                 QStringLiteral("--"), QCoreApplication::applicationFilePath(),
                 QStringLiteral("--gtest_filter=TranscoderFixture."
                                "InNamespaceAFullCacheFailsTheConversion")});
    ASSERT_TRUE(inner.waitForFinished(240000));
    const QString output = QString::fromUtf8(inner.readAll());
    EXPECT_EQ(inner.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << output.toStdString();
    EXPECT_FALSE(output.contains(QStringLiteral("SKIPPED"))) << output.toStdString();
}

TEST_F(TranscoderFixture, KeptFilesHoldTheirOwnBytesUntilReleased) {
    const Tracks& t = tracks();
    // A kept file an earlier run left behind.
    QDir().mkpath(cache());
    ASSERT_TRUE(writeFile(cache() + QStringLiteral("kept1-1-1.Mp3"), "left over"));
    const ConvertedFile first = convert(t.wav, 1, ConvertedOutput::Kept);
    ASSERT_EQ(first.status, Status::Converted) << first.error.toStdString();
    const QByteArray firstBytes = bytesOf(first.file);
    const ConvertedFile second = convert(t.twoSeconds, 1, ConvertedOutput::Kept);
    const ConvertedFile shared = convert(t.aiff, 1);
    ASSERT_EQ(second.status, Status::Converted);
    EXPECT_NE(first.file, second.file);
    EXPECT_NE(first.file, shared.file);
    EXPECT_EQ(bytesOf(first.file), firstBytes);
    EXPECT_NEAR(probe(second.file).value(QStringLiteral("duration")).toDouble(), 2.0, 0.2);
    transcoder.releaseKeptFiles();
    EXPECT_FALSE(QFileInfo::exists(first.file) || QFileInfo::exists(second.file));
    EXPECT_EQ(cacheFiles().filter(QStringLiteral("kept")), QStringList{});
    EXPECT_TRUE(QFileInfo::exists(shared.file));
}

TEST_F(TranscoderFixture, BothSidesAtOnceKeepTheirOwnFiles) {
    const Tracks& t = tracks();
    std::atomic<int> wrong{0}, converted{0};
    auto side = [&](int number, const QString& source) {
        const double seconds = number == 1 ? 1.0 : 2.0;
        for (int i = 0; i < 4; ++i) {
            const ConvertedFile r = convert(source, number);
            if (r.status != Status::Converted ||
                !r.file.endsWith(QStringLiteral("temporary%1.Mp3").arg(number)))
                ++wrong;
            // Read at once, as a copy does: it must still be this side's own song.
            else if (qAbs(probe(r.file).value(QStringLiteral("duration")).toDouble() - seconds) > 0.2)
                ++wrong;
            else
                ++converted;
        }
    };
    std::thread one(side, 1, t.wav);
    std::thread two(side, 2, t.twoSeconds);
    one.join();
    two.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(converted.load(), 8);
}

TEST_F(TranscoderFixture, TheFlacScriptGetsTheCoverAndTheFileAndIsWaitedFor) {
    tc.ctx->settings().set(core::keys::TypeOfTranscode, QStringLiteral("FLAC"));
    const QString log = tc.home.path() + QStringLiteral("/script.log");
    const QString ended = tc.home.path() + QStringLiteral("/ended");
    // The script notes whether the cover is there while it runs, and ends a
    // moment later.
    ASSERT_TRUE(scripttest::writeScript(flacScript(), scripttest::recordArguments(log) +
                                                          "[ -s \"${2%%#*}\" ] && printf 'cover\\0' >> '" +
                                                          QFile::encodeName(log) + "'\nsleep 0.5\ntouch '" +
                                                          QFile::encodeName(ended) + "'\n"));
    const ConvertedFile r = convert(tracks().m4a);
    ASSERT_EQ(r.status, Status::Converted) << r.error.toStdString();
    EXPECT_TRUE(QFileInfo::exists(ended)); // answered only after the script ended
    const QString cover = cache() + QStringLiteral("temporary1.jpg");
    EXPECT_EQ(scripttest::recordedCalls(log, 3),
              (QList<QStringList>{{"quiveninput", cover + QLatin1Char('#') + r.file, "cover"}}));
    EXPECT_FALSE(QFileInfo::exists(cover));
    EXPECT_EQ(probe(r.file).value(QStringLiteral("codec_name")), QStringLiteral("flac"));

    // No script: converted all the same.
    QFile::remove(flacScript());
    EXPECT_EQ(convert(tracks().wav).status, Status::Converted);
}

TEST_F(TranscoderFixture, AStopEndsAHangingFlacScriptButNotTheTool) {
    tc.ctx->settings().set(core::keys::TypeOfTranscode, QStringLiteral("FLAC"));
    const QString started = tc.home.path() + QStringLiteral("/started");
    ASSERT_TRUE(scripttest::writeScript(flacScript(),
                                        "touch '" + QFile::encodeName(started) + "'\nexec sleep 600\n"));
    ConvertedFile r;
    std::thread worker([&] { r = convert(tracks().wav); });
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return QFileInfo::exists(started); }, 60000));
    tc.ctx->syncState().setMustStop(true);
    worker.join();
    EXPECT_EQ(r.status, Status::Failed);
    EXPECT_EQ(cacheFiles().filter(QStringLiteral("temporary")), QStringList{});
    EXPECT_EQ(cacheFiles().filter(QStringLiteral(".dat")), QStringList{});

    // A stop while the tool runs: the conversion goes on to its end.
    QFile::remove(flacScript());
    tc.ctx->settings().set(core::keys::TypeOfTranscode, QStringLiteral("MP3"));
    const QString toolStarted = tc.home.path() + QStringLiteral("/tool-started");
    recordingTool("touch '" + QFile::encodeName(toolStarted) + "'\nsleep 0.5\n");
    tc.ctx->syncState().setMustStop(false);
    std::thread converting([&] { r = convert(tracks().wav); });
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return QFileInfo::exists(toolStarted); }, 60000));
    tc.ctx->syncState().setMustStop(true);
    converting.join();
    EXPECT_EQ(r.status, Status::Converted) << r.error.toStdString();
}

TEST_F(TranscoderFixture, QuitEndsTheRunningConversionAndQueuedOnesFail) {
    const QString started = tc.home.path() + QStringLiteral("/started");
    recordingTool("touch '" + QFile::encodeName(started) + "'\nexec sleep 600\n");
    platform::SerialQueue queue(QStringLiteral("test.copies"));
    std::atomic<int> failed{0};
    for (int i = 0; i < 3; ++i)
        queue.async([&] {
            if (convert(tracks().wav).failed())
                ++failed;
        });
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return QFileInfo::exists(started); }, 60000));
    transcoder.shutDown();
    queue.sync([] {});
    EXPECT_EQ(failed.load(), 3);
    EXPECT_EQ(scripttest::recordedCalls(toolLog, 9).size(),
              1); // the queued ones ran no tool
    EXPECT_EQ(cacheFiles().filter(QStringLiteral("temporary")), QStringList{});
}

// A side names its next files: they convert ahead, no more tool runs at once
// than the limit (the files spread over them), each once, and each answer is
// that file's own song, as without.
TEST_F(TranscoderFixture, NamedFilesConvertAheadAndEachAnswerIsItsOwnSong) {
    const Tracks& t = tracks();
    gatedTool();
    const QStringList before = filesOutsideTheCache();
    transcoder.setAheadLimit(2);
    const QStringList named{t.wav, t.twoSeconds, t.aiff, t.m4a, t.flac};
    const QList<double> seconds{1.0, 2.0, 1.0, 1.0};
    transcoder.convertAhead(1, named);
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return toolRuns().size() == 2; }, 60000));
    QThread::msleep(300);
    EXPECT_EQ(toolRuns().size(), 2);
    ASSERT_TRUE(writeFile(gate, ""));

    for (qsizetype i = 0; i < 4; ++i) {
        SCOPED_TRACE(named[i].toStdString());
        // The last one as a kept file, as an MTP batch asks for it.
        const ConvertedOutput output = i == 3 ? ConvertedOutput::Kept : ConvertedOutput::Shared;
        const ConvertedFile r = convert(named[i], 1, output);
        ASSERT_EQ(r.status, Status::Converted) << r.error.toStdString();
        EXPECT_EQ(QFileInfo(r.file).fileName().startsWith(QStringLiteral("kept")), i == 3) << r.file.toStdString();
        EXPECT_NEAR(probe(r.file).value(QStringLiteral("duration")).toDouble(), seconds[i], 0.2);
        const QString record = cache() + QStringLiteral("Music/Artist/Album/") + QFileInfo(named[i]).fileName() +
                               QStringLiteral("-256.dat");
        EXPECT_EQ(bytesOf(record), QByteArray::number(QFileInfo(r.file).size()) + '\n' +
                                       QByteArray::number(QFileInfo(named[i]).size()));
    }
    // The FLAC source is never converted; each other one was given to the tool
    // once, two to a run.
    EXPECT_EQ(convert(t.flac).status, Status::Unchanged);
    QStringList expected = named.mid(0, 4);
    expected.sort();
    EXPECT_EQ(toolSources(), expected);
    for (const QStringList& sources : toolRuns())
        EXPECT_EQ(sources.size(), 2) << sources.join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(cacheFiles().filter(QStringLiteral("ahead")), QStringList{});
    EXPECT_EQ(filesOutsideTheCache(), before);

    // Passed over: a side that asks for a later file first never gets the
    // earlier one's conversion; that one is ended, and converted when asked.
    // Two files and two runs: one each.
    QDir(callsDir).removeRecursively();
    QDir().mkpath(callsDir);
    transcoder.convertAhead(1, {t.wav, t.twoSeconds});
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return toolRuns().size() == 2; }, 60000));
    EXPECT_EQ(convert(t.twoSeconds).status, Status::Converted);
    const ConvertedFile late = convert(t.wav);
    ASSERT_EQ(late.status, Status::Converted);
    EXPECT_NEAR(probe(late.file).value(QStringLiteral("duration")).toDouble(), 1.0, 0.2);
    EXPECT_EQ(toolRuns().size(), 3);
    EXPECT_EQ(cacheFiles().filter(QStringLiteral("ahead")), QStringList{});
}

// A stop, a quit and a teardown while conversions run ahead, two files to a
// tool run, each end those tools and leave none of their files. After a stop,
// the file the side still asks for converts to its end; after a quit, the side
// waiting for one fails.
TEST_F(TranscoderFixture, StopQuitAndTeardownEndConversionsRunningAhead) {
    const Tracks& t = tracks();
    enum class End { Stop, Quit, Teardown };
    for (const End end : {End::Stop, End::Quit, End::Teardown}) {
        SCOPED_TRACE(int(end));
        QDir(callsDir).removeRecursively();
        QDir(cache()).removeRecursively();
        QFile::remove(gate);
        tc.ctx->syncState().setMustStop(false);
        gatedTool();
        auto owned = std::make_unique<Transcoder>(*tc.ctx);
        Transcoder& tr = *owned;
        tr.setAheadLimit(2);
        tr.convertAhead(2, {t.wav, t.aiff, t.twoSeconds, t.m4a});
        ASSERT_TRUE(testsupport::processEventsUntil([&] { return toolRuns().size() == 2; }, 60000));
        const QList<qint64> pids = toolRuns().keys();
        EXPECT_EQ(toolSources().size(), 4);

        ConvertedFile waited;
        std::thread side;
        if (end == End::Stop) {
            tc.ctx->syncState().setMustStop(true);
        } else if (end == End::Quit) {
            side = std::thread([&] {
                waited = tr.convertedFiles(t.wav, QStringLiteral("/media/card/Music/a.m4a"), 2);
            });
            tr.shutDown();
            side.join();
        } else {
            owned.reset();
        }
        EXPECT_TRUE(testsupport::processEventsUntil(
            [&] { return std::none_of(pids.begin(), pids.end(), running); }, 60000));
        EXPECT_EQ(cacheFiles().filter(QStringLiteral("ahead")), QStringList{});
        EXPECT_EQ(cacheFiles().filter(QStringLiteral("temporary")), QStringList{});

        if (end == End::Stop) {
            ASSERT_TRUE(writeFile(gate, ""));
            const ConvertedFile r = tr.convertedFiles(t.aiff, QStringLiteral("/media/card/Music/b.aiff"), 2);
            EXPECT_EQ(r.status, Status::Converted) << r.error.toStdString();
            EXPECT_EQ(toolRuns().size(), 3); // converted here; nothing more started after the stop
        } else if (end == End::Quit) {
            EXPECT_EQ(waited.status, Status::Failed);
            EXPECT_TRUE(waited.error.contains(QStringLiteral("quitting"))) << waited.error.toStdString();
            tr.convertAhead(2, {t.twoSeconds});
            QThread::msleep(200);
            EXPECT_EQ(toolRuns().size(), 2);
        }
    }
    tc.ctx->syncState().setMustStop(false);
}

// What a file converted among others in one tool run is, read by ffprobe:
// its streams (codec, bit rate), its title and creation time, its chapters.
QString described(const QString& file) {
    QProcess p;
    p.start(QStringLiteral("/usr/bin/ffprobe"),
            {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
             QStringLiteral("stream=codec_type,codec_name,bit_rate,width:format_tags=title,creation_time:chapter=start_time"),
             QStringLiteral("-of"), QStringLiteral("compact"), file});
    p.waitForFinished(60000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// Files named together convert in one tool run, and each comes out as the same
// bytes as when converted alone: its own tags without the creation time (as a
// run of its own drops it), its own chapters and cover, none of the first
// input's. A source with two covers, where the tool alone picks the larger, is
// converted again alone.
TEST_F(TranscoderFixture, FilesConvertedTogetherAreTheBytesOfFilesConvertedAlone) {
    const Tracks& t = tracks();
    const QString folder = tc.home.path() + QStringLiteral("/Music/Shared/Album/");
    QDir().mkpath(folder);
    const QString meta = folder + QStringLiteral("meta.txt");
    ASSERT_TRUE(writeFile(meta, ";FFMETADATA1\ntitle=Tagged\nartist=Someone\n"
                                "creation_time=2020-01-02T03:04:05Z\n[CHAPTER]\nTIMEBASE=1/1000\n"
                                "START=0\nEND=500\ntitle=First\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=500\n"
                                "END=1000\ntitle=Second\n"));
    const QString cover = folder + QStringLiteral("small.png"), large = folder + QStringLiteral("large.png");
    ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "color=c=green:s=8x8", "-frames:v", "1", cover}));
    ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "color=c=blue:s=24x24", "-frames:v", "1", large}));
    const QStringList tone{"-f", "lavfi", "-i", "sine=frequency=660:duration=1"};
    const QString tagged = folder + QStringLiteral("01 Tagged.m4a"), twoCovers = folder + QStringLiteral("02 Two.m4a");
    ASSERT_TRUE(ffmpeg(tone + QStringList{"-i", meta, "-i", cover, "-map", "0", "-map", "2", "-map_metadata", "1",
                                          "-map_chapters", "1", "-c:a", "aac", "-c:v", "png", "-disposition:v",
                                          "attached_pic", tagged}));
    ASSERT_TRUE(ffmpeg(tone + QStringList{"-i", cover, "-i", large, "-map", "0", "-map", "1", "-map", "2", "-c:a",
                                          "aac", "-c:v", "png", "-disposition:v", "attached_pic", twoCovers}));
    // The tagged one first: an output that took the first input's tags or
    // chapters would show them in the others.
    const QStringList sources{tagged, t.wav, twoCovers, t.aiff};

    for (const QString& type : {QStringLiteral("MP3"), QStringLiteral("FLAC")}) {
        SCOPED_TRACE(type.toStdString());
        tc.ctx->settings().set(core::keys::TypeOfTranscode, type);
        QList<QByteArray> alone;
        for (const QString& source : sources) {
            const ConvertedFile r = convert(source);
            ASSERT_EQ(r.status, Status::Converted) << r.error.toStdString();
            alone << bytesOf(r.file);
        }
        const QString art = type == QLatin1String("MP3") ? QStringLiteral("codec_name=mp3|codec_type=audio|bit_rate=256000")
                                                         : QStringLiteral("codec_name=flac|codec_type=audio");
        QDir(callsDir).removeRecursively();
        ASSERT_TRUE(writeFile(gate, ""));
        gatedTool();
        transcoder.setAheadLimit(1);
        transcoder.convertAhead(1, sources);
        for (qsizetype i = 0; i < sources.size(); ++i) {
            SCOPED_TRACE(sources[i].toStdString());
            const ConvertedFile r = convert(sources[i]);
            ASSERT_EQ(r.status, Status::Converted) << r.error.toStdString();
            EXPECT_TRUE(bytesOf(r.file) == alone[i]);
            const QString d = described(r.file);
            EXPECT_TRUE(d.contains(art)) << d.toStdString();
            EXPECT_EQ(d.contains(QStringLiteral("title=Tagged")), i == 0) << d.toStdString();
            // FLAC keeps no chapters, alone or not.
            EXPECT_EQ(d.contains(QStringLiteral("chapter|start_time=0.500000")), i == 0 && type == QLatin1String("MP3"))
                << d.toStdString();
            EXPECT_EQ(d.contains(QStringLiteral("codec_type=video")), i != 1 && i != 3) << d.toStdString();
            EXPECT_FALSE(d.contains(QStringLiteral("creation_time"))) << d.toStdString();
        }
        // The conversions (not the FLAC cover steps, which write a .jpg): one
        // run of all four, then the two-cover source alone.
        QList<QStringList> conversions;
        for (const QString& name : QDir(callsDir).entryList(QDir::Files)) {
            const QList<QByteArray> arguments = bytesOf(callsDir + QLatin1Char('/') + name).split('\0');
            if (arguments.size() >= 2 && arguments[arguments.size() - 2].endsWith(".jpg"))
                continue;
            QStringList given;
            for (qsizetype i = 0; i + 1 < arguments.size(); ++i)
                if (arguments[i] == "-i")
                    given << QString::fromUtf8(arguments[i + 1]);
            conversions << given;
        }
        std::sort(conversions.begin(), conversions.end(),
                  [](const QStringList& a, const QStringList& b) { return a.size() > b.size(); });
        EXPECT_EQ(conversions, (QList<QStringList>{sources, {twoCovers}}));
        EXPECT_EQ(cacheFiles().filter(QStringLiteral("ahead")), QStringList{});
        transcoder.setAheadLimit(0);
    }
}

// A source the tool cannot read, named among good ones, fails the shared run:
// each file is converted again alone, the good ones arrive as their own songs
// and only the bad one fails, with its own run's error.
TEST_F(TranscoderFixture, ABadSourceAmongOthersFailsAloneAndTheOthersArrive) {
    const Tracks& t = tracks();
    const QString missing = t.folder + QStringLiteral("/10 Gone.m4a");
    for (const QString& bad : {t.notAudio, missing}) {
        SCOPED_TRACE(bad.toStdString());
        QDir(callsDir).removeRecursively();
        ASSERT_TRUE(writeFile(gate, ""));
        gatedTool();
        transcoder.setAheadLimit(1);
        const QStringList named{t.wav, bad, t.twoSeconds, t.m4a};
        const QList<double> seconds{1.0, 0, 2.0, 1.0};
        transcoder.convertAhead(1, named);
        for (qsizetype i = 0; i < named.size(); ++i) {
            SCOPED_TRACE(named[i].toStdString());
            const ConvertedFile r = convert(named[i]);
            if (named[i] == bad) {
                EXPECT_EQ(r.status, Status::Failed);
                EXPECT_TRUE(r.error.contains(QStringLiteral("ended with status"))) << r.error.toStdString();
                EXPECT_FALSE(QFileInfo::exists(cache() + QStringLiteral("temporary1.Mp3")));
                continue;
            }
            ASSERT_EQ(r.status, Status::Converted) << r.error.toStdString();
            EXPECT_NEAR(probe(r.file).value(QStringLiteral("duration")).toDouble(), seconds[i], 0.2);
        }
        // The shared run, then each file alone.
        EXPECT_EQ(toolRuns().size(), 5);
        EXPECT_TRUE(toolRuns().values().contains(named));
        EXPECT_EQ(cacheFiles().filter(QRegularExpression(QStringLiteral("ahead|partial"))), QStringList{});
    }
}

} // namespace
