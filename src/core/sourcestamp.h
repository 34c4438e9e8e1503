#pragma once
// A music file's size and modification time as a scan found it. The scan's rows say what a copy
// will write, and the copy runs minutes later: it compares the file it opens with this, so that a
// file emptied, cut short, rewritten or replaced in between is never taken for the one the scan
// saw (and never put over the card's whole copy of it).

#include <QFile>
#include <QString>
#include <QtGlobal>

#include <sys/stat.h>

namespace core {

struct SourceStamp {
    qint64 size = -1;    // -1: not known (nothing is compared)
    qint64 modified = 0; // nanoseconds since 1970-01-01 UTC

    bool known() const { return size >= 0; }
    bool operator==(const SourceStamp&) const = default;

    static SourceStamp of(const struct ::stat& st) {
        return {qint64(st.st_size), qint64(st.st_mtim.tv_sec) * 1000000000 + qint64(st.st_mtim.tv_nsec)};
    }
    // The file at a path (links followed), as stat(2) finds it; unknown when it cannot be read.
    static SourceStamp ofPath(const QString& path) {
        struct ::stat st {};
        if (::stat(QFile::encodeName(path).constData(), &st) != 0)
            return {};
        return of(st);
    }
};

} // namespace core
