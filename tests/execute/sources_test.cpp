// Sources that are no longer what the scan found when their copy comes (emptied, cut, grown,
// touched, replaced by a FIFO or a device), that change while they are read, or that are no
// regular file at all; and a stop in the middle of a large file. On a real exFAT card: the card
// keeps its earlier whole file, the track is one error, nothing is counted or marked, and nothing
// half-written is left behind.
#include "harness.h"

#include <QMap>
#include <QSet>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Other sources of this test executable, compiled with this one as a single unit, define helpers
// of the same names: this file's own live in a namespace of their own.
namespace sourcestest {

using namespace executetest;
using testsupport::Card;

namespace {

QStringList reported(const Harness& h) {
    QStringList out;
    for (const QString& line : h.reports.lines())
        out << line.section(QStringLiteral("  "), 2);
    return out;
}

QByteArray native(const QString& path) {
    return QFile::encodeName(path);
}

void cutTo(const QString& path, qint64 size) {
    ASSERT_EQ(::truncate(native(path).constData(), size), 0) << std::strerror(errno);
}

void append(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::Append));
    f.write(bytes);
}

// The file's modification time moved on by seconds: the kernel's clock may not have ticked
// between two writes of a test, so a change of content alone might keep the time.
void touchLater(const QString& path, int seconds) {
    struct ::stat st {};
    ASSERT_EQ(::stat(native(path).constData(), &st), 0);
    struct ::timespec times[2] = {st.st_atim, st.st_mtim};
    times[1].tv_sec += seconds;
    ASSERT_EQ(::utimensat(AT_FDCWD, native(path).constData(), times, 0), 0) << std::strerror(errno);
}

void replaceByFifo(const QString& path) {
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_EQ(::mkfifo(native(path).constData(), 0644), 0) << std::strerror(errno);
}

void replaceByDevice(const QString& path) {
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_EQ(::symlink("/dev/zero", native(path).constData()), 0) << std::strerror(errno);
}

const QString kChanged = QStringLiteral("The file changed after the library was read");
const QString kNotAFile = QStringLiteral("The file is not a regular file");

// A card mounted at the harness's root, with its old version of each target.
struct CardWithOldFiles {
    Harness h{true};
    Card card{h.tc.home.path(), Card::exfat(QStringLiteral("CARD"), {}, 64)};
    QMap<QString, QByteArray> old; // target -> its bytes before

    bool mount() { return card.mount(h.root()); }
    QString oldFile(const QString& relative) {
        const QString target = h.onCard(relative);
        QDir().mkpath(QFileInfo(target).path());
        const QByteArray bytes(1000 + int(old.size()), 'o');
        Harness::writeFile(target, bytes);
        old.insert(target, bytes);
        return target;
    }
};

} // namespace

TEST(Sources, ASourceChangedSinceTheScanNeverReplacesTheCardsWholeFile) {
    QUIVEN_REQUIRE_CARDS();
    struct Case {
        const char* name;
        std::function<void(const QString& source)> change;
        bool whileRead; // during its copy, before the first block is read; else just before it opens
        QString reported;
    };
    constexpr qint64 kSize = 300000;
    const QList<Case> cases = {
        {"emptied", [](const QString& s) { cutTo(s, 0); }, false, kChanged},
        {"cut to half", [](const QString& s) { cutTo(s, kSize / 2); }, false, kChanged},
        {"grown", [](const QString& s) { append(s, "more"); }, false, kChanged},
        {"touched, the same bytes", [](const QString& s) { touchLater(s, 5); }, false, kChanged},
        {"replaced by a FIFO", replaceByFifo, false, kNotAFile},
        {"replaced by a link to a device", replaceByDevice, false, kNotAFile},
        {"cut to half while read", [](const QString& s) { cutTo(s, kSize / 2); }, true, kChanged},
        {"grown while read", [](const QString& s) { append(s, QByteArray(5000, 'g')); }, true, kChanged},
        {"rewritten while read, the same size",
         [](const QString& s) {
             Harness::writeFile(s, QByteArray(kSize, 'r'));
             touchLater(s, 5);
         },
         true, kChanged},
    };
    CardWithOldFiles c;
    ASSERT_TRUE(c.mount()) << c.card.error().toStdString();
    QMap<QString, const Case*> bySource;
    QList<Row> rows;
    for (qsizetype i = 0; i < cases.size(); ++i) {
        const QString target = c.oldFile(QStringLiteral("Music/A/t%1.mp3").arg(i));
        const QString source = c.h.music(QStringLiteral("Artist/Album/t%1.mp3").arg(i), kSize, 'n');
        bySource.insert(source, &cases.at(i));
        rows << Row{target, source, kSize, 1, 0, 0, 0, {}, {}, core::SourceStamp::ofPath(source)};
    }
    // One track whose source stayed as the scan found it: the only one copied and counted.
    const QString kept = c.h.onCard(QStringLiteral("Music/A/kept.mp3"));
    const QString keptSource = c.h.music(QStringLiteral("Artist/Album/kept.mp3"), 2000, 'k');
    rows << Row{kept, keptSource, 2000, 1, 0, 0, 0, {}, {}, core::SourceStamp::ofPath(keptSource)};
    c.h.addRows(1, rows);

    // The changes come at the moment of each copy, after the rows were written.
    auto opened = std::make_shared<QString>();
    auto done = std::make_shared<QSet<QString>>();
    c.h.drives->faults->inject = [&, opened, done](const QString& op, const QString& path) {
        if (op == QLatin1String("openSource"))
            *opened = path;
        const Case* it = bySource.value(*opened);
        const bool now = op == QLatin1String(it && it->whileRead ? "read" : "openSource");
        if (it && now && !done->contains(*opened)) {
            done->insert(*opened);
            it->change(*opened);
        }
        return 0;
    };
    c.h.copies();
    EXPECT_EQ(done->size(), cases.size());

    QStringList expectedTree{"Music/", "Music/A/", "Music/A/kept.mp3"};
    for (auto it = c.old.begin(); it != c.old.end(); ++it) {
        expectedTree << it.key().mid(c.h.root().size() + 1);
        EXPECT_EQ(Harness::read(it.key()), it.value()) << it.key();
        EXPECT_EQ(c.h.row(1, it.key()).value(QStringLiteral("isOnDAP")).toInt(), 0) << it.key();
    }
    expectedTree.sort();
    EXPECT_EQ(Harness::tree(c.h.root()), expectedTree);
    QStringList expectedReports;
    for (const Case& k : cases)
        expectedReports << k.reported;
    QStringList got = reported(c.h);
    got.sort();
    expectedReports.sort();
    EXPECT_EQ(got, expectedReports);
    EXPECT_EQ(Harness::read(kept), QByteArray(2000, 'k'));
    EXPECT_EQ(c.h.ctx().syncState().numberChanged(), 1);
    EXPECT_EQ(c.h.ctx().syncState().changed(), 2000);
}

// A source that is no regular file at all, in a row without the scan's stamp: an error of its
// track, at once (a FIFO with no writer would hold the open for ever, /dev/zero would fill the
// card), and the next track is copied.
TEST(Sources, ASourceThatIsNoRegularFileIsAnErrorAndHoldsNothingUp) {
    QUIVEN_REQUIRE_CARDS();
    CardWithOldFiles c;
    ASSERT_TRUE(c.mount()) << c.card.error().toStdString();
    const QString fifo = c.h.musicFolder + QStringLiteral("/fifo.mp3");
    ASSERT_EQ(::mkfifo(native(fifo).constData(), 0644), 0);
    const QString empty = c.h.music(QStringLiteral("empty.mp3"), 0);
    const struct {
        QString source, reported;
    } cases[] = {
        {fifo, kNotAFile},
        {QStringLiteral("/dev/null"), kNotAFile},
        {QStringLiteral("/dev/zero"), kNotAFile},
        {c.h.musicFolder, QString::fromLocal8Bit(std::strerror(EISDIR))},
        // A track's source of no bytes replaces nothing, whatever its row says.
        {empty, QStringLiteral("The file is empty")},
    };
    QList<Row> rows;
    QStringList expected;
    int i = 0;
    for (const auto& k : cases) {
        rows << Row{c.oldFile(QStringLiteral("Music/f%1.mp3").arg(i++)), k.source, 4000, 1};
        expected << k.reported;
    }
    const QString next = c.h.onCard(QStringLiteral("Music/next.mp3"));
    rows << Row{next, c.h.music(QStringLiteral("next.mp3"), 3000, 'x'), 3000, 1};
    c.h.addRows(1, rows);
    c.h.copies();
    EXPECT_EQ(reported(c.h), expected);
    for (auto it = c.old.begin(); it != c.old.end(); ++it)
        EXPECT_EQ(Harness::read(it.key()), it.value()) << it.key();
    EXPECT_EQ(Harness::read(next), QByteArray(3000, 'x'));
    EXPECT_EQ(Harness::tree(c.h.root()).size(), 1 + int(std::size(cases)) + 1);
    EXPECT_EQ(c.h.ctx().syncState().numberChanged(), 1);
}

// A stop while a large file is being written ends that copy before its next block: the card
// keeps the old file whole, the temporary file goes, and the stop is no error.
TEST(Sources, AStopInTheMiddleOfALargeFileEndsItsCopyAndKeepsTheOldFile) {
    QUIVEN_REQUIRE_CARDS();
    CardWithOldFiles c;
    ASSERT_TRUE(c.mount()) << c.card.error().toStdString();
    const QString target = c.oldFile(QStringLiteral("Music/A/large.mp3"));
    constexpr qint64 kSize = 6 * syncengine::CardFileCopy::kFastBlock;
    const QString source = c.h.music(QStringLiteral("Artist/Album/large.mp3"), kSize, 'l');
    const QString after = c.h.music(QStringLiteral("Artist/Album/after.mp3"), 10, 'a');
    c.h.addRows(1, {{target, source, kSize, 1, 0, 0, 0, {}, {}, core::SourceStamp::ofPath(source)},
                    {c.h.onCard(QStringLiteral("Music/A/after.mp3")), after, 10, 1}});
    auto writes = std::make_shared<std::atomic<int>>(0);
    auto readsAfterStop = std::make_shared<std::atomic<int>>(0);
    c.h.drives->faults->inject = [&, writes, readsAfterStop](const QString& op, const QString&) {
        if (op == QLatin1String("read") && c.h.ctx().syncState().mustStop())
            ++*readsAfterStop;
        // The stop button, pressed while the second block goes to the card.
        if (op == QLatin1String("write") && ++*writes == 2)
            c.h.ctx().syncState().setMustStop(true);
        return 0;
    };
    c.h.copies();
    // Not one more block was read (the file has four more).
    EXPECT_EQ(readsAfterStop->load(), 0);
    EXPECT_EQ(Harness::tree(c.h.root()), (QStringList{"Music/", "Music/A/", "Music/A/large.mp3"}));
    EXPECT_EQ(Harness::read(target), c.old.value(target));
    EXPECT_TRUE(c.h.reports.lines().isEmpty()) << c.h.reports.lines();
    EXPECT_EQ(c.h.ctx().syncState().numberChanged(), 0);
    EXPECT_EQ(c.h.row(1, target).value(QStringLiteral("isOnDAP")).toInt(), 0);
}

// A converted track's source is looked at before the converter reads it, and an MTP track's
// before the client is handed it: a changed one goes to neither.
TEST(Sources, AChangedSourceReachesNeitherTheConverterNorTheMtpClient) {
    for (const bool mtp : {false, true}) {
        SCOPED_TRACE(mtp ? "over MTP" : "converted");
        Harness h;
        const QString source = h.music(QStringLiteral("Artist/Album/x.m4a"), 3000, 'a');
        const QString same = h.music(QStringLiteral("Artist/Album/y.m4a"), 3000, 'b');
        const QString base = mtp ? QStringLiteral("Phone/Music/") : h.root() + QStringLiteral("/Music/");
        h.set(core::keys::Mtpdevice, mtp);
        h.set(core::keys::BatchMTPCommands, false);
        h.set(core::keys::CompressTarget, !mtp);
        h.transcoder.convert << QStringLiteral("x.m4a") << QStringLiteral("y.m4a");
        h.addRows(1, {{base + QStringLiteral("x.m4a"),
                       source,
                       3000,
                       1,
                       0,
                       0,
                       0,
                       {},
                       {},
                       core::SourceStamp::ofPath(source)},
                      {base + QStringLiteral("y.m4a"),
                       same,
                       3000,
                       1,
                       0,
                       0,
                       0,
                       {},
                       {},
                       core::SourceStamp::ofPath(same)}});
        cutTo(source, 1000);
        h.onWorker([&] { h.changes->copyChangesToDrive(mtp ? QStringLiteral("Phone") : h.root(), 1, 1); });
        EXPECT_EQ(reported(h), QStringList{kChanged});
        EXPECT_EQ(h.ctx().syncState().numberChanged(), 1);
        if (mtp) {
            ASSERT_EQ(h.transfers.calls().size(), 1) << h.transfers.calls();
            EXPECT_TRUE(h.transfers.calls().constFirst().contains(QStringLiteral("y.m4a")));
        } else {
            EXPECT_EQ(h.transcoder.calls.load(), 1);
            EXPECT_EQ(Harness::tree(h.root()), (QStringList{"Music/", "Music/y.mp3"}));
        }
    }
}

} // namespace sourcestest
