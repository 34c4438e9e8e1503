#pragma once
// What a side's `items` table holds, read through the side's own queue.

#include "core/sidedatabases.h"
#include "platform/sqlitedb.h"

namespace testsupport {

// The rows of the side's table; -1 when the side has no open database.
inline qint64 itemRowCount(core::SideDatabases& databases, int side) {
    qint64 n = -1;
    databases.inDatabase(side, [&](platform::SqliteConnection& db) {
        platform::SqliteResult r = db.executeQuery(QStringLiteral("select count(*) from items"));
        if (r.next())
            n = r.longLongInt(0);
    });
    return n;
}

} // namespace testsupport
