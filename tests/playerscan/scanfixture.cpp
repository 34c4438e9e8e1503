/*
 * Lists a folder tree by running the external find and parsing its output, giving tests a listing
 * made without the program's own scan.
 */
#include "scanfixture.h"

#include <QProcess>

namespace scantest {

std::map<QString, FoundEntry> findTree(const QString& root) {
    QProcess find;
    find.setProgram(QStringLiteral("find"));
    find.setArguments({root, QStringLiteral("-xdev"), QStringLiteral("-mindepth"), QStringLiteral("1"),
                       QStringLiteral("-printf"), QStringLiteral("%p\\0%s\\0%y\\0%T@\\0")});
    find.start();
    find.waitForFinished(60000);
    const QList<QByteArray> fields = find.readAllStandardOutput().split('\0');
    std::map<QString, FoundEntry> out;
    // Names can't contain NUL, so four fields make an entry. The closing NUL leaves one empty
    // field: two entries give 9, and i = 8 stops.
    for (qsizetype i = 0; i + 3 < fields.size(); i += 4) {
        FoundEntry e;
        e.type = QLatin1Char(fields.at(i + 2).at(0));
        e.size = e.type == QLatin1Char('d') ? 0 : fields.at(i + 1).toLongLong();
        e.date = fields.at(i + 3).toDouble();
        out[QFile::decodeName(fields.at(i))] = e;
    }
    return out;
}

} // namespace scantest
