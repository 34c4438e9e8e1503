#pragma once
// A fresh home with both side databases, and helpers that read rows back and record log lines.

#include "core/sidedatabases.h"
#include "platform/logging.h"
#include "support/itemrows.h"
#include "support/logcapture.h"
#include "support/testhome.h"

#include <QMutex>
#include <QTimeZone>

#include <gtest/gtest.h>

namespace dbtest {

using testsupport::LogCapture;

inline QDateTime at(qint64 secs) {
    return QDateTime::fromSecsSinceEpoch(secs, QTimeZone::utc());
}

struct SideDbFixture : ::testing::Test {
    SideDbFixture() : db(*tc.ctx, [this] { ++saves; }) {}

    QString support() const { return tc.ctx->locations().applicationSupport(); }

    // Every column of the row with this key, by the type it is stored as; empty when none.
    QVariantMap row(int side, const QString& key) {
        QVariantMap out;
        db.inDatabase(side, [&](platform::SqliteConnection& c) {
            platform::SqliteResult r =
                c.executeQuery(QStringLiteral("select * from items where key=?"), {key});
            if (!r.next())
                return;
            for (int i = 0; i < r.columnCount(); ++i)
                out.insert(r.columnName(i), r.value(i));
        });
        return out;
    }

    qint64 rowCount(int side) { return testsupport::itemRowCount(db, side); }

    void freshSides() {
        db.deleteDB();
        ASSERT_TRUE(db.openDB(1));
        ASSERT_TRUE(db.openDB(2));
    }

    testsupport::TestContext tc;
    int saves = 0;
    core::SideDatabases db;
};

} // namespace dbtest
