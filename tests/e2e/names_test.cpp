// Names on the card from the shapes real libraries have: long names with characters of two
// units, signs whose ASCII form held a "/", one file named by both forms of file URL, and a Mac
// library whose accented names the files here spell in the other Unicode normal form. Each on a
// real exFAT card: the first sync places every track without an error, under exactly the names
// expected, every playlist line names the file holding its own track's bytes, and a second sync
// changes nothing.

#include "e2efixture.h"

#include "core/helpers.h"
#include "platform/foundationtext.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <gtest/gtest.h>

// Other sources of this test executable, compiled with this one as a single unit, define helpers
// of the same names: this file's own live in a namespace of their own.
namespace namestest {

using e2e::contentsOf;
using e2e::E2eHarness;

namespace {

QString S(const char* s) {
    return QString::fromUtf8(s);
}
QString nfc(const QString& s) {
    return s.normalized(QString::NormalizationForm_C);
}
QString nfd(const QString& s) {
    return s.normalized(QString::NormalizationForm_D);
}

struct Source {
    Source(QString p, QString d = {}, bool l = false) : path(std::move(p)), onDisk(std::move(d)), localhost(l) {}
    QString path;   // below the music folder, as the library's Location spells it
    QString onDisk; // as the file system spells it, when that differs
    bool localhost; // the older form of file URL, "file://localhost/..."
};

struct NamesCase {
    const char* name;
    qint64 level; // specialcharstriplevel
    QList<Source> tracks; // the synced playlist, in its order
    QStringList music;    // every music file on the card, below "Music/", as the card lists it
};

void PrintTo(const NamesCase& c, std::ostream* os) {
    *os << c.name;
}

QList<NamesCase> cases() {
    const QString note = S("\U0001F3B5");
    // A file name of 201 units (255 bytes with its extension) whose cut at 184 units would fall
    // inside a pair, and a folder of 201 units whose cut at 191 would.
    const QString longName = QString(151, QLatin1Char('n')) + note.repeated(25);
    const QString longFolder = QString(190, QLatin1Char('a')) + note + QString(9, QLatin1Char('a'));
    const QString cappedName = platform::capitalizedString(longName);
    const QString album = S("Caf\u00e9/D\u00e9but/");
    return {
        {"LongNamesAreCutBetweenCharacters",
         1,
         {{S("Artist/Album/") + longName + S(".mp3")}, {S("Artist/") + longFolder + S("/02 Song.mp3")}},
         {S("Artist/Album/") + cappedName.left(151 + 32) + core::MD5String(cappedName) + S(".Mp3"),
          S("Artist/") +
              platform::capitalizedString(QString(190, QLatin1Char('a')) + core::MD5ShortString(longFolder)) +
              S("/02 Song.Mp3")}},
        {"FractionsAndTheDivisionSignStayInTheirNames",
         4,
         {{S("Ed Sheeran/\u00f7/01 Eraser.mp3")},
          {S("Ed Sheeran/\u00f7 (Deluxe)/01 Eraser.mp3")},
          {S("Band \u00bc/Album \u00be/03 Part \u00bd.mp3")}},
         {S("Ed Sheeran/-/01 Eraser.Mp3"), S("Ed Sheeran/- Deluxe/01 Eraser.Mp3"),
          S("Band 1-4/Album 3-4/03 Part 1-2.Mp3")}},
        {"OneFileInBothFormsOfFileURL",
         4,
         {{S("Abba/Gold/01 Song 1.mp3")}, {S("Abba/Gold/01 Song 1.mp3"), QString(), true}},
         {S("Abba/Gold/01 Song 1.Mp3")}},
        // The card keeps the library's own spelling. Two tracks of one place, one found in the
        // other form: the playlist names the numbered one by its number too.
        {"AMacLibraryFindsItsFilesInTheOtherNormalForm",
         1,
         {{nfd(S("Bj\u00f6rk/D\u00e9but/01 Human Beh\u00e4viour.mp3")),
           nfc(S("Bj\u00f6rk/D\u00e9but/01 Human Beh\u00e4viour.mp3"))},
          {nfc(S("Sigur R\u00f3s/\u00c1g\u00e6tis byrjun/01 Svefn.mp3")),
           nfd(S("Sigur R\u00f3s/\u00c1g\u00e6tis byrjun/01 Svefn.mp3"))},
          {nfd(S("A/") + album + S("Cr\u00e8me.mp3")), nfc(S("A/") + album + S("Cr\u00e8me.mp3")), true},
          {nfd(S("B/") + album + S("Cr\u00e8me.mp3"))}},
         {nfd(S("Bj\u00f6rk/D\u00e9but/01 Human Beh\u00e4viour.Mp3")),
          nfc(S("Sigur R\u00f3s/\u00c1g\u00e6tis Byrjun/01 Svefn.Mp3")), nfd(album + S("Cr\u00e8me.Mp3")),
          nfd(album + S("Cr\u00e8me (2).Mp3"))}},
    };
}

// The files the playlist's lines name on the card, in its order, as the player finds them: the
// last three parts of each line, below the music folder.
QStringList namedFiles(E2eHarness& h) {
    QFile f(h.root(1) + S("/Road.m3u"));
    if (!f.open(QIODevice::ReadOnly))
        return {S("no playlist")};
    QStringList out;
    for (QString line : QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'))) {
        if (line.trimmed().isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        const QStringList parts = line.trimmed().replace(QLatin1Char('\\'), QLatin1Char('/')).split(QLatin1Char('/'));
        out << h.root(1) + S("/Music/") + parts.mid(parts.size() - 3).join(QLatin1Char('/'));
    }
    return out;
}

std::string show(const QStringList& list) {
    return list.join(QLatin1Char('\n')).toStdString();
}

class Names : public ::testing::TestWithParam<NamesCase> {};

} // namespace

TEST_P(Names, EveryTrackLandsUnderItsNameAndStays) {
    QUIVEN_REQUIRE_CARDS();
    const NamesCase& c = GetParam();
    E2eHarness h;
    ASSERT_TRUE(h.unavailable().isEmpty()) << h.unavailable().toStdString();
    h.settings().set(core::keys::Cutoff, 26);
    h.settings().set(core::keys::Capitalizeint, 1);
    h.settings().set(core::keys::Specialcharstriplevel, c.level);
    // The card stays mounted between the syncs: they are about what lands on it.
    h.settings().set(core::keys::Autodisconnect, false);

    QList<fixture::Track> records;
    QStringList files; // each track's file, in playlist order
    QList<int> ids;
    for (const Source& s : c.tracks) {
        const int id = int(records.size()) + 1;
        const QString file = h.musicFolder() + QLatin1Char('/') + (s.onDisk.isEmpty() ? s.path : s.onDisk);
        if (!QFileInfo::exists(file)) {
            QDir().mkpath(QFileInfo(file).path());
            QFile f(file);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << file.toStdString();
            ASSERT_GT(f.write(QByteArray(2000 + 61 * id, char('a' + id)) + file.toUtf8()), 0);
        }
        const QString path = h.musicFolder() + QLatin1Char('/') + s.path;
        fixture::Track r;
        r.id = id;
        r.name = QFileInfo(path).completeBaseName();
        r.artist = r.albumArtist = s.path.section(QLatin1Char('/'), 0, 0);
        r.album = s.path.section(QLatin1Char('/'), 1, 1);
        r.location = (s.localhost ? S("file://localhost") : S("file://")) +
                     QString::fromLatin1(QUrl::toPercentEncoding(path, "/"));
        records << r;
        files << file;
        ids << id;
    }
    const QList<fixture::Playlist> playlists{
        {S("Music"), S("00000000000000A0"), QString(), false, true, ids},
        {S("Quiven"), S("00000000000000B0"), QString(), true, false, {}},
        {S("Road"), S("0000000000000101"), S("00000000000000B0"), false, false, ids},
    };
    ASSERT_TRUE(h.writeLibrary(records, playlists));
    ASSERT_TRUE(h.insertCard(1));

    QStringList expected;
    for (const QString& m : c.music)
        expected << S("Music/") + m;
    expected.sort();
    QMap<QString, QByteArray> first;
    for (const char* pass : {"first", "second"}) {
        SCOPED_TRACE(pass);
        h.ctx().syncState().syncErrorCount().store(0);
        ASSERT_TRUE(h.runSync());
        EXPECT_EQ(h.ctx().syncState().syncErrorCount().load(), 0) << h.logLines();
        ASSERT_TRUE(h.ensureMounted(1));
        const QMap<QString, QByteArray> card = contentsOf(h.root(1));
        QStringList music;
        for (const QString& path : card.keys())
            if (path.startsWith(S("Music/")))
                music << path;
        EXPECT_EQ(show(music), show(expected)) << h.logLines();
        const QStringList named = namedFiles(h);
        ASSERT_EQ(named.size(), files.size()) << show(named);
        for (qsizetype i = 0; i < named.size(); ++i)
            EXPECT_EQ(testsupport::md5OfFile(named.at(i)), testsupport::md5OfFile(files.at(i)))
                << named.at(i).toStdString() << " for " << files.at(i).toStdString();
        if (first.isEmpty()) {
            first = card;
        } else {
            EXPECT_TRUE(h.ctx().syncState().changeTotals().nothingToChange()) << h.logLines();
            EXPECT_EQ(h.ctx().syncState().numberChanged(), 0) << h.logLines();
            EXPECT_EQ(h.ctx().syncState().numberDeleted(), 0) << h.logLines();
            EXPECT_EQ(card, first);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, Names, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<NamesCase>& info) { return info.param.name; });

} // namespace namestest
