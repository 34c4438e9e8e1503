#include "sync/sharedplaces.h"

#include "platform/sqlitedb.h"

#include <QHash>
#include <QSet>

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

} // namespace

QString unnumberedPlace(const QString& key, const NumberMarks& marks) {
    const qsizetype slash = key.lastIndexOf(QLatin1Char('/'));
    const qsizetype dot = key.lastIndexOf(QLatin1Char('.'));
    // As the mark was put in: before the extension, or at the end of a name without one.
    const qsizetype stemEnd = dot <= slash + 1 ? key.size() : dot;
    // The number is the last run of digits in the name; what a sanitiser leaves of a closing
    // bracket may follow it.
    qsizetype last = stemEnd - 1;
    while (last > slash && stemEnd - last <= 3 && !isDigit(key.at(last)))
        --last;
    if (last <= slash || !isDigit(key.at(last)))
        return QString();
    qsizetype first = last;
    while (first > slash + 1 && isDigit(key.at(first - 1)))
        --first;
    if (key.at(first) == QLatin1Char('0') || last - first >= 6)
        return QString();
    const int number = QStringView(key).mid(first, last - first + 1).toInt();
    if (number < 2)
        return QString();
    for (const QString& mark : marks(number)) {
        const qsizetype at = stemEnd - mark.size();
        // A name that is the mark alone was no numbered name.
        if (!mark.isEmpty() && at > slash + 1 && QStringView(key).mid(at, mark.size()) == mark)
            return key.left(at) + key.mid(stemEnd);
    }
    return QString();
}

std::vector<PlaceToCompare> placesToCompare(SqliteConnection& db, const NumberMarks& marks) {
    QSet<QString> keys;
    QHash<QString, QStringList> numbered; // a place -> the numbered places made from it
    {
        QHash<int, QStringList> marksOf; // the sanitiser is asked once per number
        const NumberMarks cached = [&](int number) {
            auto it = marksOf.find(number);
            if (it == marksOf.end())
                it = marksOf.insert(number, marks(number));
            return *it;
        };
        SqliteResult r = db.executeQuery(kFileKeys);
        while (r.next()) {
            const QString key = r.text(0);
            keys.insert(key);
            if (const QString place = unnumberedPlace(key, cached); !place.isEmpty())
                numbered[place] << key;
        }
    }
    std::vector<PlaceToCompare> out;
    for (auto it = numbered.constBegin(); it != numbered.constEnd(); ++it) {
        QStringList group = it.value();
        if (keys.contains(it.key()))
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
