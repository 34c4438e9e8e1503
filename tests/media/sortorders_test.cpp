// The per-playlist sort orders as the settings page edits them: what each control shows for
// each kind of playlist, the changes that store at once, the drags, the rebuilt list, and names
// that cannot be files. Files are read back with xmllint and by the listing a sync uses.

#include "harness.h"
#include "media/sortordertables.h"
#include "platform/plist.h"
#include "support/smallfs.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

namespace {

using media::SortControls;
using media::SortOrderTables;

std::string describe(const SortControls& c) {
    return QStringLiteral("sorter %1, random %2/%3, force %4/%5, recent %6")
        .arg(c.sorterEnabled)
        .arg(c.randomOn)
        .arg(c.randomEnabled)
        .arg(c.forceOn)
        .arg(c.forceEnabled)
        .arg(c.autoRecentEnabled)
        .toStdString();
}

QStringList namesOf(const std::optional<library::TrackRecords>& records) {
    QStringList out;
    if (records)
        for (const library::TrackRecord& r : *records)
            out << r.text(u"Name");
    return out;
}

// Whether xmllint takes the file as well-formed XML.
bool wellFormed(const QString& path) {
    QProcess p;
    p.start(QStringLiteral("xmllint"), {QStringLiteral("--noout"), path});
    return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

std::optional<QStringList> stored(const QString& path) {
    return library::TrackLists::readSortOrder(path);
}

// The library fixture with a few playlists of our own in the synced folder.
struct SortFixture : ::testing::Test {
    SortFixture() {
        writeLibrary({});
        EXPECT_TRUE(h.loadXml());
        tables.bindTableView();
    }

    // Extra playlists go first in the synced folder (so above the others in the list).
    void writeLibrary(const QList<fixture::Playlist>& extra) {
        QList<fixture::Playlist> lists;
        lists << fixture::Playlist{"Quiven", "00000000000000B0", "", true, false, {}};
        lists << extra;
        lists << fixture::Playlist{"Road", "00000000000000D1",  "00000000000000B0", false,
                                   false,  {104, 101, 105, 102}};
        lists << fixture::Playlist{"Mix", "00000000000000D2", "00000000000000B0", false, false, {101, 102}};
        lists << fixture::Playlist{"..", "00000000000000D3", "00000000000000B0", false, false, {101}};
        lists << fixture::Playlist{"a/b", "00000000000000D4", "00000000000000B0", false, false, {101}};
        ASSERT_TRUE(fixture::writeFile(h.libraryPath, fixture::libraryXml(fixture::tracks(), lists)));
    }

    // Every control off, the day-only box as the setting has it.
    SortControls allOff() const {
        SortControls c;
        c.ignoreTimeOn = tables.controls().ignoreTimeOn;
        return c;
    }
    int rowOf(const QString& name) const {
        return static_cast<int>(tables.playlistSortTableNames().indexOf(name));
    }
    QString pathOf(const QString& name) const {
        return h.lib->tracks.playlistSettingsFilePathForPlaylist(name, false);
    }
    QString folder() {
        return h.ctx().locations().applicationSupport() + QStringLiteral("/playlistSettings");
    }
    QStringList filesWritten() {
        QStringList out;
        QDir d(folder());
        for (const QFileInfo& f : d.entryInfoList(QDir::Files | QDir::NoDotAndDotDot))
            out << f.fileName();
        return out;
    }
    void select(const QString& name) {
        const int row = rowOf(name);
        ASSERT_GE(row, 0) << name.toStdString();
        tables.tableViewSelectionDidChange(row);
    }

    Harness h;
    SortOrderTables tables{h.ctx(), h.lib->playlists, h.lib->tracks};
};

TEST_F(SortFixture, EachKindOfPlaylistShowsItsControls) {
    EXPECT_EQ(tables.playlistSortTableNames(), (QStringList{"Road", "Mix", "..", "a/b"}));
    ASSERT_TRUE(QDir().mkpath(folder()));
    ASSERT_TRUE(platform::writePlistFile(pathOf("Mix"), QVariantList{"Random"}));

    SortControls none;
    none.ignoreTimeOn = tables.controls().ignoreTimeOn;
    SortControls withoutFile = none;
    withoutFile.forceEnabled = withoutFile.autoRecentEnabled = true;
    SortControls withFile = withoutFile;
    withFile.sorterEnabled = withFile.randomEnabled = withFile.forceOn = true;
    SortControls random = withFile;
    random.randomOn = true;

    struct Case {
        const char* name; // nullptr: no playlist selected
        QVariant file;    // written before the selection; invalid: no file
        SortControls controls;
        QStringList entries;
        const char* mark;
    };
    const QStringList deflt = SortOrderTables::defaultSortOrder();
    const QList<Case> cases{
        {nullptr, {}, none, deflt, ""},
        {"Road", {}, withoutFile, deflt, ""},
        {"Road", QVariantList{"Album", "Genre"}, withFile, {"Album", "Genre"}, "\u2713"},
        {"Road", QVariantList{}, withFile, deflt, "\u2713"},               // empty: the default list shown
        {"Road", QByteArray("not a plist"), withoutFile, deflt, "\u2713"}, // unreadable: no order
        {"Mix", {}, random, {"Random"}, "\u2713"},
        {"..", {}, none, deflt, "e"}, // no file can hold its order
        {"a/b", {}, none, deflt, "e"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name ? c.name : "(none)");
        QFile::remove(pathOf("Road"));
        if (c.file.typeId() == QMetaType::QByteArray) {
            ASSERT_TRUE(fixture::writeFile(pathOf("Road"), c.file.toByteArray()));
        } else if (c.file.isValid()) {
            ASSERT_TRUE(platform::writePlistFile(pathOf("Road"), c.file));
        }
        if (c.name)
            select(QString::fromUtf8(c.name));
        else
            tables.tableViewSelectionDidChange(-1);
        EXPECT_EQ(tables.controls(), c.controls) << describe(tables.controls());
        EXPECT_EQ(tables.sortOrderEntries(), c.entries);
        if (c.name) {
            EXPECT_EQ(tables.playlistTableValue(QStringLiteral("mark"), rowOf(QString::fromUtf8(c.name))),
                      QString::fromUtf8(c.mark));
        }
    }
    EXPECT_EQ(tables.playlistTableValue(QStringLiteral("Playlist Name"), 1), QStringLiteral("Mix"));
    // Selecting showed and stored nothing for the odd names.
    EXPECT_EQ(filesWritten(), (QStringList{"Mix.plist"}));
}

TEST_F(SortFixture, ChangesStoreAtOnceAndTheSyncListingAppliesThem) {
    select("Road");
    const QString file = pathOf("Road");
    int marksReloaded = 0;
    QObject::connect(&tables, &SortOrderTables::playlistSortTableReloaded, [&] { ++marksReloaded; });

    // Own order on: the list can be edited, but nothing is stored until it is.
    tables.forcePlaylistSortButtonClicked(true);
    EXPECT_TRUE(tables.controls().sorterEnabled && tables.controls().randomEnabled &&
                tables.controls().forceOn);
    EXPECT_FALSE(QFileInfo::exists(file));
    EXPECT_EQ(tables.playlistSortColumnCustomForRow(rowOf("Road")), QString());

    // "Album" is row 3 of the default list; a double-click toggles its direction and stores.
    tables.doubleTableClick(3);
    QStringList expected = SortOrderTables::defaultSortOrder();
    expected[3] = QStringLiteral("Album Descending");
    EXPECT_EQ(stored(file), expected);
    EXPECT_TRUE(wellFormed(file));
    EXPECT_EQ(tables.playlistSortColumnCustomForRow(rowOf("Road")), QStringLiteral("\u2713"));
    EXPECT_EQ(marksReloaded, 1);
    tables.doubleTableClick(3);
    EXPECT_EQ(stored(file), SortOrderTables::defaultSortOrder());
    tables.doubleTableClick(99); // outside the rows
    EXPECT_EQ(stored(file), SortOrderTables::defaultSortOrder());

    // What a sync lists: by album, then by track number.
    const QString road = QStringLiteral("00000000000000D1");
    h.settings().set(core::keys::PlaylistIgnoreSortingTime, true);
    ASSERT_TRUE(platform::writePlistFile(file, QVariantList{"Album Descending", "Track Number"}));
    select("Road");
    tables.doubleTableClick(0); // back to ascending, stored
    EXPECT_EQ(namesOf(h.lib->tracks.tracksForPlaylistID(road, true, nullptr, false)),
              (QStringList{"Come Together", "Something", "Zebra Song", "apple"}));

    tables.autoRecentSortButtonClicked();
    EXPECT_EQ(stored(file), SortOrderTables::recentlyAddedSortOrder());
    EXPECT_TRUE(wellFormed(file));

    // Random on stores ["Random"]; off stores the default list the table then shows, so a sync
    // no longer shuffles.
    tables.randomSortButtonClicked(true);
    EXPECT_EQ(stored(file), QStringList{"Random"});
    EXPECT_EQ(tables.sortOrderEntries(), QStringList{"Random"});
    tables.doubleTableClick(0); // "Random" is not toggled
    EXPECT_EQ(stored(file), QStringList{"Random"});
    tables.randomSortButtonClicked(false);
    EXPECT_FALSE(tables.controls().randomOn);
    EXPECT_EQ(stored(file), SortOrderTables::defaultSortOrder());
    select("Road");
    EXPECT_FALSE(tables.controls().randomOn);

    // Own order off: the file goes, and the listing keeps the playlist's order.
    tables.forcePlaylistSortButtonClicked(false);
    EXPECT_FALSE(QFileInfo::exists(file));
    EXPECT_FALSE(tables.controls().sorterEnabled || tables.controls().randomEnabled ||
                 tables.controls().forceOn);
    EXPECT_EQ(tables.playlistSortColumnCustomForRow(rowOf("Road")), QString());
    EXPECT_EQ(namesOf(h.lib->tracks.tracksForPlaylistID(road, true, nullptr, false)),
              (QStringList{"Zebra Song", "Come Together", "apple", "Something"}));

    // The day-only box is the setting, saved with the rest.
    tables.playlistSortIgnoreTimeButonClicked(false);
    EXPECT_FALSE(h.settings().get(core::keys::PlaylistIgnoreSortingTime));
    EXPECT_FALSE(tables.controls().ignoreTimeOn);
}

// An order the disk refuses to store: the file from before stays, and the person hears of it once.
TEST_F(SortFixture, AnOrderTheDiskRefusesKeepsTheFileAndIsTold) {
    QUIVEN_REQUIRE_MOUNTS();
    testsupport::SmallFileSystem fs(folder());
    ASSERT_TRUE(fs.ok()) << fs.error().toStdString();
    select("Road");
    tables.forcePlaylistSortButtonClicked(true);
    tables.doubleTableClick(3);
    const QString file = pathOf("Road");
    const std::optional<QStringList> before = stored(file);
    ASSERT_TRUE(before);
    ASSERT_TRUE(fs.fill()) << fs.error().toStdString();

    tables.doubleTableClick(3);
    tables.autoRecentSortButtonClicked();
    EXPECT_EQ(stored(file), before);
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return !h.tc.ui.alerts().isEmpty(); }));
    EXPECT_TRUE(h.tc.ui.alerts().first().informativeText.contains(file))
        << h.tc.ui.alerts().first().informativeText.toStdString();
}

TEST_F(SortFixture, DragsMoveOneEntryBetweenRows) {
    const QString file = pathOf("Road");
    ASSERT_TRUE(QDir().mkpath(folder()));
    int selectedSorterRow = -1;
    QObject::connect(&tables, &SortOrderTables::sorterRowSelected, [&](int r) { selectedSorterRow = r; });
    struct Case {
        int from, to;
        QStringList result;
    };
    for (const Case& c : {Case{0, 3, {"B", "C", "A", "D"}}, Case{3, 0, {"D", "A", "B", "C"}},
                          Case{1, 4, {"A", "C", "D", "B"}}, Case{2, 2, {"A", "B", "C", "D"}}}) {
        SCOPED_TRACE(c.from * 10 + c.to);
        ASSERT_TRUE(platform::writePlistFile(file, QVariantList{"A", "B", "C", "D"}));
        select("Road");
        const QByteArray drag = tables.writeRowsWithIndexes({c.from});
        EXPECT_EQ(tables.sortDragSourceRow(), c.from);
        EXPECT_EQ(platform::fromXmlPlist(drag), QVariant(QVariantList{qint64(c.from)}));
        EXPECT_FALSE(tables.validateDrop(c.to, true)); // onto a row: refused
        EXPECT_TRUE(tables.validateDrop(c.to, false));
        selectedSorterRow = -1;
        EXPECT_TRUE(tables.acceptDrop(c.to));
        EXPECT_EQ(tables.sortOrderEntries(), c.result);
        EXPECT_EQ(stored(file), c.result);
        EXPECT_EQ(selectedSorterRow, c.to < 4 ? c.to : -1);
    }
    EXPECT_FALSE(tables.validateDrop(5, false)); // past the end
    EXPECT_FALSE(tables.validateDrop(-1, false));
    // A playlist without its own order takes no drop.
    QFile::remove(file);
    select("Road");
    tables.writeRowsWithIndexes({0});
    EXPECT_FALSE(tables.acceptDrop(2));
    EXPECT_FALSE(QFileInfo::exists(file));
}

TEST_F(SortFixture, ARebuiltListKeepsTheSelectedPlaylist) {
    select("Mix");
    tables.forcePlaylistSortButtonClicked(true);
    int moved = -2;
    QObject::connect(&tables, &SortOrderTables::playlistSelectionMoved, [&](int r) { moved = r; });

    // A playlist added above the selection moves it down a row.
    writeLibrary({fixture::Playlist{"Added", "00000000000000D0", "00000000000000B0", false, false, {101}}});
    ASSERT_TRUE(h.loadXml());
    tables.bindTableView();
    EXPECT_EQ(tables.playlistSortTableNames().first(), QStringLiteral("Added"));
    EXPECT_EQ(tables.selectedRow(), rowOf("Mix"));
    EXPECT_EQ(moved, rowOf("Mix"));
    tables.doubleTableClick(0);
    EXPECT_TRUE(QFileInfo::exists(pathOf("Mix")));
    EXPECT_FALSE(QFileInfo::exists(pathOf("Road"))); // now at Mix's old row: untouched
    EXPECT_FALSE(QFileInfo::exists(pathOf("Added")));

    // The selected playlist leaves the synced folder: nothing is selected, nothing can be stored.
    QList<fixture::Playlist> lists{
        fixture::Playlist{"Quiven", "00000000000000B0", "", true, false, {}},
        fixture::Playlist{"Road", "00000000000000D1", "00000000000000B0", false, false, {101}}};
    ASSERT_TRUE(fixture::writeFile(h.libraryPath, fixture::libraryXml(fixture::tracks(), lists)));
    ASSERT_TRUE(h.loadXml());
    tables.bindTableView();
    EXPECT_EQ(moved, -1);
    EXPECT_EQ(tables.selectedRow(), -1);
    EXPECT_EQ(tables.controls(), allOff());
    QFile::remove(pathOf("Mix"));
    tables.autoRecentSortButtonClicked();
    tables.randomSortButtonClicked(true);
    EXPECT_EQ(filesWritten(), QStringList{});
}

TEST_F(SortFixture, OddNamesAndPlayerFoldersWriteNothing) {
    // The odd names: every control stays off and no handler writes or removes a file.
    for (const char* name : {"..", "a/b"}) {
        select(QString::fromUtf8(name));
        tables.forcePlaylistSortButtonClicked(true);
        tables.autoRecentSortButtonClicked();
        tables.randomSortButtonClicked(true);
        tables.doubleTableClick(0);
        tables.writeRowsWithIndexes({0});
        EXPECT_FALSE(tables.acceptDrop(2));
        EXPECT_EQ(tables.controls(), allOff()) << describe(tables.controls());
    }
    EXPECT_EQ(filesWritten(), QStringList{});
    EXPECT_FALSE(QFileInfo::exists(h.ctx().locations().applicationSupport() + QStringLiteral("/a")));

    // A player code that cannot be a folder: no playlist has a file, every mark shows "e".
    ASSERT_TRUE(QDir().mkpath(folder()));
    ASSERT_TRUE(platform::writePlistFile(folder() + QStringLiteral("/Road.plist"), QVariantList{"Genre"}));
    h.settings().set(core::keys::MultiDAP, true);
    h.settings().setDapCode(QStringLiteral(".."));
    EXPECT_EQ(tables.playlistSortColumnCustomForRow(rowOf("Road")), QStringLiteral("e"));
    select("Road");
    EXPECT_EQ(tables.controls(), allOff());
    tables.forcePlaylistSortButtonClicked(false);
    EXPECT_EQ(stored(folder() + QStringLiteral("/Road.plist")), QStringList{"Genre"}); // not removed
    h.settings().setDapCode(QStringLiteral("X1"));
    select("Road");
    tables.autoRecentSortButtonClicked();
    EXPECT_EQ(stored(folder() + QStringLiteral("/X1/Road.plist")), SortOrderTables::recentlyAddedSortOrder());
    EXPECT_EQ(stored(folder() + QStringLiteral("/Road.plist")), QStringList{"Genre"});
}

} // namespace
