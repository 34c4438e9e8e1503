#pragma once
// What the library scan (itunesscan.cpp) and the additional folder's scan (additionalscan.cpp)
// share besides LibraryScan's own members (libraryscan.cpp).

#include "library/libraryscan.h"

#include <QDateTime>
#include <QFileInfo>
#include <QString>

namespace library {

// Counts a scan as running for the life of the object, so the teardown can wait for it.
struct LibraryScan::Running {
    explicit Running(LibraryScan& scan) : scan(scan) { scan.enterScan(); }
    ~Running() { scan.leaveScan(); }
    LibraryScan& scan;
};

namespace scanshared {

// Every "file://" removed: the form in which a location is a path of the file system.
inline QString fileWithoutFile(const QString& text) {
    QString out = text;
    out.remove(QStringLiteral("file://"));
    return out;
}

inline QDateTime creationDate(const QFileInfo& info) {
    const QDateTime born = info.birthTime();
    return born.isValid() ? born : info.lastModified();
}

} // namespace scanshared

} // namespace library
