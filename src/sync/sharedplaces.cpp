#include "sync/sharedplaces.h"

#include "platform/sqlitedb.h"

#include <QByteArray>
#include <QHash>
#include <QSet>

#include <algorithm>

namespace syncengine {

using platform::SqliteConnection;
using platform::SqliteResult;

namespace {

// Only the keys are read in full: most cards hold no numbered name at all, and the rows of the
// few groups are then looked up by their keys.
const QString kFileKeys = QStringLiteral("select key from `items` where isDirectory=0 and key is not NULL");
const QString kPlaceRow = QStringLiteral(
    "select filepath, sourceFile, MustUpdate, MustMove, DAPsize, OSXsize from `items` where key=? and "
    "isDirectory=0");

bool isDigit(QChar c) {
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// Whether a digit ends a name's stem, or stands among the last bytes a mark may put after its
// number; a name without one carries no mark.
bool mayCarryNumber(QByteArrayView key, qsizetype longestAfter) {
    const qsizetype slash = key.lastIndexOf('/');
    const qsizetype dot = key.lastIndexOf('.');
    const qsizetype stemEnd = dot <= slash + 1 ? key.size() : dot;
    for (qsizetype i = stemEnd - 1; i > slash && i >= stemEnd - 1 - longestAfter; --i)
        if (key.at(i) >= '0' && key.at(i) <= '9')
            return true;
    return false;
}

} // namespace

QString unnumberedPlace(const QString& key, const NumberMarks& marks) {
    const qsizetype slash = key.lastIndexOf(QLatin1Char('/'));
    const qsizetype dot = key.lastIndexOf(QLatin1Char('.'));
    // As the mark was put in: before the extension, or at the end of a name without one.
    const qsizetype stemEnd = dot <= slash + 1 ? key.size() : dot;
    const QStringView stem = QStringView(key).mid(slash + 1, stemEnd - slash - 1);
    for (const NumberMarkForm& mark : marks) {
        if (!stem.endsWith(mark.after))
            continue;
        const qsizetype last = stem.size() - mark.after.size(); // one past the number
        qsizetype first = last;
        while (first > 0 && isDigit(stem.at(first - 1)))
            --first;
        // A number from 2 on, as the numbering writes it; a name that is the mark alone was no
        // numbered name.
        if (first == last || last - first > 6 || stem.at(first) == QLatin1Char('0') ||
            stem.mid(first, last - first).toInt() < 2 || first - mark.before.size() < 1 ||
            !stem.left(first).endsWith(mark.before))
            continue;
        const qsizetype at = slash + 1 + first - mark.before.size();
        return key.left(at) + key.mid(stemEnd);
    }
    return QString();
}

std::vector<PlaceToCompare> placesToCompare(SqliteConnection& db, const NumberMarks& marks) {
    // The keys as stored (UTF-8): only the few that may carry a mark are made texts.
    QSet<QByteArray> keys;
    QHash<QString, QStringList> numbered; // a place -> the numbered places made from it
    qsizetype longestAfter = 0;
    for (const NumberMarkForm& mark : marks)
        longestAfter = std::max(longestAfter, mark.after.toUtf8().size());
    {
        SqliteResult r = db.executeQuery(kFileKeys);
        while (r.next()) {
            const QByteArrayView raw = r.bytes(0);
            keys.insert(raw.toByteArray());
            if (!mayCarryNumber(raw, longestAfter))
                continue;
            const QString key = QString::fromUtf8(raw);
            if (const QString place = unnumberedPlace(key, marks); !place.isEmpty())
                numbered[place] << key;
        }
    }
    std::vector<PlaceToCompare> out;
    for (auto it = numbered.constBegin(); it != numbered.constEnd(); ++it) {
        QStringList group = it.value();
        if (keys.contains(it.key().toUtf8()))
            group.prepend(it.key());
        if (group.size() < 2)
            continue;
        for (const QString& key : group) {
            SqliteResult r = db.executeQuery(kPlaceRow, {key});
            if (!r.next())
                continue;
            const QString source = r.text(1);
            // A track's file that a size tells nothing about: on the card, of the size a copy would
            // write, with no action yet.
            if (source.trimmed().isEmpty() || r.longLongInt(2) != 0 || r.longLongInt(3) != 0 || r.isNull(4) ||
                r.isNull(5) || r.doubleValue(4) != r.doubleValue(5))
                continue;
            out.push_back({key, r.text(0), source});
        }
    }
    return out;
}

} // namespace syncengine
