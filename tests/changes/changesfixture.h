#pragma once
// A fresh home with both side databases filled by the scans' own upserts, the two cards' names as
// the drive choice stores them, and the marking over them.

#include "core/sidedatabases.h"
#include "player/drivenames.h"
#include "support/itemrows.h"
#include "support/testhome.h"
#include "sync/changemarking.h"
#include "sync/syncports.h"

#include <QTimeZone>

#include <gtest/gtest.h>

namespace changestest {

inline const QString kRoot1 = QStringLiteral("/media/tester/MY_CARD");
inline const QString kRoot2 = QStringLiteral("/media/tester/OTHER");

// The flags of one row; exists false when the row is gone. A null sourceFile in an expectation
// matches any source. For a move, the source is the card's file it takes.
struct Flags {
    bool exists = false;
    int update = 0, del = 0, move = 0, ignore = 0;
    QString sourceFile;
    bool operator==(const Flags& o) const {
        return exists == o.exists && update == o.update && del == o.del && move == o.move &&
               ignore == o.ignore &&
               (sourceFile.isNull() || o.sourceFile.isNull() || sourceFile == o.sourceFile);
    }
};

inline std::ostream& operator<<(std::ostream& os, const Flags& f) {
    if (!f.exists)
        return os << "(gone)";
    return os << "U" << f.update << " D" << f.del << " M" << f.move << " I" << f.ignore
              << " src=" << f.sourceFile.toStdString();
}

inline Flags gone() {
    return {};
}
inline Flags flags(int update, int del, int move = 0, int ignore = 0, const QString& source = QString()) {
    return {true, update, del, move, ignore, source};
}

struct ChangesFixture : ::testing::Test {
    ChangesFixture() : db(*tc.ctx, [] {}), marking(*tc.ctx, db, drives, kept) {
        // The cards as the drive choice leaves them: volumes MY_CARD and OTHER under the base.
        set(core::keys::PathPartOfDriveName, QStringLiteral("/media/tester/"));
        set(core::keys::Card1DriveName, QStringLiteral("MY_CARD"));
        set(core::keys::Card2DriveName, QStringLiteral("OTHER"));
        db.deleteDB();
        EXPECT_TRUE(db.openDB(1));
        EXPECT_TRUE(db.openDB(2));
        set(core::keys::Cutoff, 13);
        set(core::keys::FindMovedFiles, true);
        set(core::keys::DAPDirectory, QStringLiteral("Music"));
    }

    template <core::KeyType T>
    void set(const core::Key<T>& key, const std::type_identity_t<typename core::Key<T>::Value>& value) {
        tc.ctx->settings().set(key, value);
    }

    // A library track wanted at root/rel, copied with this size, from its own source file.
    void library(const QString& rel, qint64 size, int side = 1, const QString& source = QString()) {
        const QString path = (side == 1 ? kRoot1 : kRoot2) + QLatin1Char('/') + rel;
        const QString src = source.isEmpty() ? QStringLiteral("/home/tester/Music/") + rel : source;
        db.insertItemFromiTunes(path, src, path, size, size,
                                QDateTime::fromSecsSinceEpoch(1000, QTimeZone::utc()), QStringLiteral("uuid"),
                                side, QByteArray(), QStringLiteral("t"), QStringLiteral("a"),
                                QStringLiteral("b"), QStringLiteral("p"), 0);
    }
    // A file (or folder) found on the card at root/rel.
    void card(const QString& rel, qint64 size, int side = 1, int isDirectory = 0) {
        db.insertItemFromDap((side == 1 ? kRoot1 : kRoot2) + QLatin1Char('/') + rel, size,
                             QDateTime::fromSecsSinceEpoch(2000, QTimeZone::utc()), side, isDirectory);
    }
    void folder(const QString& rel, int side = 1) { card(rel, 0, side, 1); }

    static QString key(const QString& rel, int side = 1) {
        return ((side == 1 ? kRoot1 : kRoot2) + QLatin1Char('/') + rel).toLower();
    }

    Flags flagsOf(const QString& rel, int side = 1) {
        Flags f;
        db.inDatabase(side, [&](platform::SqliteConnection& c) {
            platform::SqliteResult r = c.executeQuery(
                QStringLiteral(
                    "select MustUpdate, MustDelete, MustMove, IgnoreMove, case when MustMove=1 then moveSource "
                    "else sourceFile end from items where key=?"),
                {key(rel, side)});
            if (!r.next())
                return;
            f = {true,
                 int(r.longLongInt(0)),
                 int(r.longLongInt(1)),
                 int(r.longLongInt(2)),
                 int(r.longLongInt(3)),
                 r.text(4)};
        });
        return f;
    }

    qint64 rowCount(int side) { return testsupport::itemRowCount(db, side); }

    void markAll(int side = 1) {
        marking.markNewItemsInDatabase(side);
        marking.markDeletedItemsInDatabase(side);
        marking.markMovedItemsInDatabase(side);
        marking.removeIrrelevantItemsFromDatabase(side);
        marking.keepLibraryFiles(side);
    }

    testsupport::TestContext tc;
    core::SideDatabases db;
    player::DriveNames drives{tc.ctx->settings(), QStringLiteral("/media/tester/")};
    // The cards of these tests are names only: no library file lies on them.
    syncengine::LibraryFilesOnCards kept{{}, {}};
    syncengine::ChangeMarking marking;
};

} // namespace changestest
