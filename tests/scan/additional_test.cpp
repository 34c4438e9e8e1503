// The additional music folder: which files are entered where, the folder's total, a stop.

#include "scanfixture.h"

#include "platform/bookmarkdata.h"

#include <QDir>
#include <QFile>

struct AdditionalFixture : ScanFixture {
    AdditionalFixture() {
        extra = tc.home.path() + QStringLiteral("/Users/me/Extra");
        QDir().mkpath(extra);
    }
    void file(const QString& relative, qint64 size) {
        const QString path = extra + QLatin1Char('/') + relative;
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.resize(size));
        total += size;
    }
    void choose() {
        const auto data = platform::makeBookmarkData(extra);
        ASSERT_TRUE(data);
        settings().set(core::keys::AdditionalFilesAccessData, *data);
    }
    qint64 storedTotal() { return settings().get(core::keys::SizeOfAdditionalItems); }
    QString extra;
    qint64 total = 0;
};

TEST_F(AdditionalFixture, EntersFilesLargerThan256Bytes) {
    file(QStringLiteral("ABBA/Gold/01 Dancing Queen.mp3"), 257);
    file(QStringLiteral("ABBA/Gold/02 Too Small.mp3"), 256);
    file(QStringLiteral(".DS_Store"), 300);
    file(QStringLiteral("The Beatles/Abbey Road/.hidden.mp3"), 400);
    file(QStringLiteral("The Beatles/Abbey Road/Come Together.mp3"), 500);
    file(QStringLiteral(".secret/Album/Inside Hidden.mp3"), 600);
    file(QStringLiteral("Loose.mp3"), 700); // its artist and album are the folders above Extra
    choose();
    settings().set(core::keys::RemoveThe, true);
    settings().set(core::keys::SortDescriptor, QStringLiteral("Album Artist"));
    runAdditionalScan(1);

    QStringList side1 = rows(1).keys(), side2 = rows(2).keys();
    const QString r1 = root(1).toLower(), r2 = root(2).toLower();
    // "The Beatles" sorts under B and the loose file under its folder "me": card 1, like ABBA;
    // the hidden folder sorts under no letter: card 2.
    QStringList want1{r1 + "/abba/gold/01 dancing queen.mp3",
                      r1 + "/the beatles/abbey road/come together.mp3", r1 + "/me/extra/loose.mp3"};
    QStringList want2{r2 + "/.secret/album/inside hidden.mp3"};
    EXPECT_EQ(sorted(side1), sorted(want1));
    EXPECT_EQ(sorted(side2), sorted(want2));
    const QVariantMap abba = rows(1).value(r1 + "/abba/gold/01 dancing queen.mp3");
    EXPECT_EQ(abba.value(QStringLiteral("OSXsize")).toLongLong(), 257);
    EXPECT_EQ(abba.value(QStringLiteral("sourceFile")).toString(), extra + "/ABBA/Gold/01 Dancing Queen.mp3");

    // Every file counts in the total, entered or not.
    EXPECT_EQ(storedTotal(), total);
    EXPECT_EQ(scan->sizeOfAdditionalMusic(), total);
    // The row shows the start (its bar half way) and the end (full, no time left).
    const core::StatusRow row = core::StatusRow::Additional;
    EXPECT_EQ(tc.board.details(row), (QStringList{QStringLiteral("Scanning additional files..."),
                                                  QStringLiteral("Done scanning additional files.")}));
    EXPECT_EQ(tc.board.barValues(row), (QList<double>{50, 100}));
    const core::StatusRowView shown = ctx().board().snapshot().row(row);
    EXPECT_EQ(shown.bar, (core::StatusBar{100, 0, 100, true}));
    EXPECT_EQ(shown.barText, QString());
}

TEST_F(AdditionalFixture, StopNoFolderAndTheSecondCard) {
    for (int i = 0; i < 6; ++i)
        file(QStringLiteral("Artist%1/Album/Song.mp3").arg(QChar('A' + i * 4)), 1000);
    choose();
    settings().set(core::keys::SizeOfAdditionalItems, qint64(12345));
    db->insertItemFromDap(root(2) + QStringLiteral("/On/Card/b.mp3"), 10, QDateTime::currentDateTimeUtc(), 2,
                          0);
    onRoot = [this](int) {
        if (rootCalls.load() == 4)
            ctx().syncState().setMustStop(true);
    };
    runAdditionalScan(1);
    EXPECT_EQ(rows(1).size() + rows(2).size(), 0);
    EXPECT_EQ(storedTotal(), 12345);
    const core::StatusRow row = core::StatusRow::Additional;
    EXPECT_EQ(tc.board.details(row), QStringList{QStringLiteral("Scanning additional files...")});

    // Called for the second card alone: no start display, but the end display.
    onRoot = nullptr;
    ctx().syncState().setMustStop(false);
    tc.board.clear();
    runAdditionalScan(2);
    EXPECT_EQ(rows(1).size() + rows(2).size(), 6);
    EXPECT_EQ(storedTotal(), total);
    EXPECT_EQ(tc.board.details(row), QStringList{QStringLiteral("Done scanning additional files.")});

    // No folder chosen: no rows, a total of 0.
    settings().clear(core::keys::AdditionalFilesAccessData);
    freshDatabases();
    runAdditionalScan(1);
    EXPECT_EQ(rows(1).size() + rows(2).size(), 0);
    EXPECT_EQ(storedTotal(), 0);
    EXPECT_EQ(scan->sizeOfAdditionalMusic(), 0);
}
