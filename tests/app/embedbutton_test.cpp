// The main window's Embed button on the shipped artwork script and the real kid3-cli: the covers the
// library scan made reach the files, whatever the files' own tags say.

#include "app/mainwindow/mainwindow.h"
#include "media/embedfixture.h"
#include "ui_mainwindow.h"

#include <QAbstractButton>
#include <QDir>
#include <QSet>
#include <QStandardPaths>

// Other sources of this test executable, compiled with this one as a single unit, define helpers
// of the same names: this file's own live in a namespace of their own.
namespace embedbuttontest {

namespace {

using namespace embedtest;

// The files' own tags need not match the library's texts: the library ignores a leading "The"
// (the cache is named "Band"), lacks an artist and album ("Undefined Artist", "Undefined Album"),
// or gives two tracks of one folder different albums. Each file gets the cover the scan made for
// its track, handed to the script, never one found again from the tags. Started by a click
// of the main window's button: the alert answered "Yes", the job a second later on its queue.
TEST_F(EmbedScriptFixture, TheButtonEmbedsTheCoverTheScanMadeWhateverTheFilesTagsSay) {
    ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("kid3-cli")).isEmpty())
        << "kid3-cli is missing: scripts/setup installs it";
    settings().set(core::keys::RemoveThe, true);
    const QString the = music + QStringLiteral("/The Band/Hits/01 hit.mp3");
    const QString bare = music + QStringLiteral("/Unknown/Unknown/02 bare.flac");
    const QString mixOne = music + QStringLiteral("/Compilations/Mix/01 one.mp3");
    const QString mixTwo = music + QStringLiteral("/Compilations/Mix/02 two.m4a");
    ASSERT_TRUE(makeTrack(the, QStringLiteral("The Band"), QStringLiteral("Hits")));
    ASSERT_TRUE(makeTrack(bare, QStringLiteral("Someone"), QStringLiteral("Something")));
    ASSERT_TRUE(makeTrack(mixOne, QStringLiteral("Various"), QStringLiteral("Mix")));
    ASSERT_TRUE(makeTrack(mixTwo, QStringLiteral("Various"), QStringLiteral("Mix")));
    scanLibrary({track(1, QStringLiteral("The Band"), QStringLiteral("Hits"), "hit", fileUrl(the)),
                 track(2, QString(), QString(), "bare", fileUrl(bare)),
                 track(3, QStringLiteral("Singer"), QStringLiteral("Mix One"), "one", fileUrl(mixOne)),
                 track(4, QStringLiteral("Player"), QStringLiteral("Mix Two"), "two", fileUrl(mixTwo))},
                {{QStringLiteral("Hits"), pngOf(Qt::red)},
                 {QString(), pngOf(Qt::green)},
                 {QStringLiteral("Mix One"), pngOf(Qt::blue, 50, 20)},
                 {QStringLiteral("Mix Two"), pngOf(Qt::yellow, 20, 50)}},
                {QStringLiteral("<key>Artist</key><string></string>\n"),
                 QStringLiteral("<key>Album Artist</key><string></string>\n"),
                 QStringLiteral("<key>Album</key><string></string>\n")});
    // The cover the scan made for each track, found in the cache by the letters of the names
    // the library gives it: one per artist and album, also within one folder of files.
    const QString cache = ctx().cacheFolders().tempArtLocation();
    const auto cached = [&cache](const QString& artist, const QString& album) {
        const QStringList artists = QDir(cache).entryList({artist + QStringLiteral("-*")}, QDir::Dirs);
        if (artists.size() != 1)
            return QString();
        const QString folder = cache + artists.first();
        const QStringList albums = QDir(folder).entryList({album + QStringLiteral("-*")}, QDir::Dirs);
        return albums.size() == 1 ? folder + QLatin1Char('/') + albums.first() + QStringLiteral("/folder.jpg")
                                  : QString();
    };
    struct Row {
        QString track;
        QString cover;
    };
    const Row rows[] = {{the, cached(QStringLiteral("Band"), QStringLiteral("Hits"))},
                        {bare, cached(QStringLiteral("UndefinedArtist"), QStringLiteral("UndefinedAlbum"))},
                        {mixOne, cached(QStringLiteral("Singer"), QStringLiteral("MixOne"))},
                        {mixTwo, cached(QStringLiteral("Player"), QStringLiteral("MixTwo"))}};
    QSet<QByteArray> distinct;
    for (const Row& row : rows) {
        ASSERT_GT(QFileInfo(row.cover).size(), 0) << row.track.toStdString() << ": " << row.cover.toStdString();
        distinct.insert(readAll(row.cover));
    }
    ASSERT_EQ(distinct.size(), 4);

    // The main window's button, shown as the board shows it with kid3-cli installed.
    app::MainWindow window;
    app::MainWindowActions actions = window.actions();
    actions.embed = [this] { embedding->embedArtButtonClicked(); };
    window.setActions(actions);
    const auto drawn = ctx().board().listen(
        [&window](const core::StatusSnapshot& shown, const core::StatusChanges& changed) {
            window.render(shown, changed);
        });
    ctx().board().setTopButtonHidden(core::TopButton::Embed, false);
    ctx().board().deliver();
    window.show();
    QAbstractButton* embed = window.ui().embedButton;
    ASSERT_TRUE(embed->isVisible() && embed->isEnabled());
    tc.ui.scriptAlertAnswers({0});
    tc.ui.scriptTextFieldAnswers({QString()});
    embed->click();
    ASSERT_EQ(tc.ui.alerts().size(), 1);
    EXPECT_EQ(tc.ui.alerts().first().message, QStringLiteral("Embed Artwork"));
    ASSERT_TRUE(testsupport::processEventsUntil(
        [&] { return tc.board.progressLines().contains(QStringLiteral("Completed tagging using Kid3")); },
        120000));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.track.toStdString());
        const Embedded e = embeddedPicture(row.track, scratch);
        EXPECT_EQ(e.pictures, 1);
        EXPECT_TRUE(e.bytes == readAll(row.cover))
            << e.bytes.size() << " bytes embedded, cover " << readAll(row.cover).size();
    }
    EXPECT_EQ(windowLines(), QStringList{});
}

} // namespace

} // namespace embedbuttontest
