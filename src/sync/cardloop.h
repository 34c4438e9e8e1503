#pragma once
// Small pieces the loops of card changes share (cardmoves.cpp, carddeletes.cpp, cardcopies.cpp,
// cardfolderremovals.cpp): the rows they select, their totals and the path texts they show.

#include "platform/sqlitedb.h"

#include <QString>

#include <cstring>

namespace syncengine::cardloop {

inline QString errorText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// A file URL's text as the path it names: every "file://" removed.
inline QString withoutFileScheme(QString text) {
    return text.remove(QStringLiteral("file://"));
}

inline QString lastComponent(const QString& path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? path : path.mid(slash + 1);
}

inline QString parentOf(const QString& path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

// Contains the root anywhere, as the rows have always been selected: "%" and "_" in the root
// act as wildcards, which the guard makes harmless (a row of another root is refused).
inline QString rootPattern(const QString& root) {
    return QLatin1Char('%') + root + QLatin1Char('%');
}

struct Totals {
    qint64 count = 0;
    quint64 bytes = 0;
};

// The count (and, when the query gives it, the sum of sizes) of a loop's rows.
inline Totals readTotals(platform::SqliteConnection& db, const QString& sql, const QString& pattern) {
    Totals t;
    platform::SqliteResult r = db.executeQuery(sql, {pattern});
    if (r.next()) {
        t.count = r.longLongInt(0);
        if (r.columnCount() > 1)
            t.bytes = quint64(r.longLongInt(1));
    }
    r.close();
    return t;
}

} // namespace syncengine::cardloop
