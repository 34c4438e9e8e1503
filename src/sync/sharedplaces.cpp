#include "sync/sharedplaces.h"

#include "platform/sqlitedb.h"

#include <QByteArray>
#include <QHash>

#include <algorithm>
#include <optional>
#include <string>

namespace syncengine {

using platform::SqliteConnection;
using platform::SqliteResult;

namespace {

// Only the keys are read in full: most cards hold no numbered name at all, and the rows of the
// few groups are then looked up by their keys. Beside each key, whether its row may be a file the
// marking keeps (both sizes known, no copy or move yet): a row that cannot be one is not looked up.
// A flag that is not a number reads as 0 there, as it does in the check of the row.
const QString kFileKeys =
    QStringLiteral("select key, (DAPsize is not NULL and OSXsize is not NULL and "
                   "ifnull(cast(MustUpdate as integer),0)=0 and ifnull(cast(MustMove as integer),0)=0) "
                   "from `items` where isDirectory=0 and key is not NULL");
const QString kPlaceRow = QStringLiteral(
    "select filepath, sourceFile, MustUpdate, MustMove, DAPsize, OSXsize from `items` where key=? and "
    "isDirectory=0");

// A mark as the keys are stored (UTF-8). The digits and the separators are ASCII and a mark
// begins at a character, so a match in the bytes is a match in the text.
struct ByteMark {
    QByteArray before, after;
};

std::vector<ByteMark> byteMarks(const NumberMarks& marks) {
    std::vector<ByteMark> out;
    out.reserve(size_t(marks.size()));
    for (const NumberMarkForm& mark : marks)
        out.push_back({mark.before.toUtf8(), mark.after.toUtf8()});
    return out;
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// The place a numbered name was made from ("a/b (2).mp3" -> "a/b.mp3", the mark before the
// extension): the key's bytes before `at` and those from `rest` on; none when the name carries no
// mark of a number from 2 on.
struct Cut {
    qsizetype at, rest;
};

std::optional<Cut> numberCut(QByteArrayView key, const std::vector<ByteMark>& marks) {
    const qsizetype slash = key.lastIndexOf('/');
    const qsizetype dot = key.lastIndexOf('.');
    // As the mark was put in: before the extension, or at the end of a name without one.
    const qsizetype stemEnd = dot <= slash + 1 ? key.size() : dot;
    const QByteArrayView stem = key.sliced(slash + 1, stemEnd - slash - 1);
    for (const ByteMark& mark : marks) {
        if (!stem.endsWith(mark.after))
            continue;
        const qsizetype last = stem.size() - mark.after.size(); // one past the number
        qsizetype first = last;
        while (first > 0 && isDigit(stem.at(first - 1)))
            --first;
        // A number from 2 on, as the numbering writes it; a name that is the mark alone was no
        // numbered name.
        if (first == last || last - first > 6 || stem.at(first) == '0' ||
            (last - first == 1 && stem.at(first) == '1') || first - mark.before.size() < 1 ||
            !stem.first(first).endsWith(mark.before))
            continue;
        return Cut{slash + 1 + first - mark.before.size(), stemEnd};
    }
    return std::nullopt;
}

} // namespace

std::vector<PlaceToCompare> placesToCompare(SqliteConnection& db, const NumberMarks& marks) {
    const std::vector<ByteMark> forms = byteMarks(marks);
    // Every key of the side is read, and on some cards nearly every name ends in a number (a
    // track number, a year): the keys and the places made from them go into two buffers, told
    // apart by offsets, which costs no allocation per key.
    struct Span {
        size_t at, size;
    };
    struct Key {
        Span span;
        bool mayBeKept; // see kFileKeys
    };
    std::string keyBytes, placeBytes;
    std::vector<Key> keys;
    struct Numbered {
        Span place;
        size_t key;       // in `keys`
        size_t group = 0; // in `groups`
    };
    std::vector<Numbered> numbered;
    {
        SqliteResult r = db.executeQuery(kFileKeys);
        while (r.next()) {
            const QByteArrayView raw = r.bytes(0);
            keys.push_back({{keyBytes.size(), size_t(raw.size())}, r.longLongInt(1) == 1});
            keyBytes.append(raw.data(), size_t(raw.size()));
            if (const std::optional<Cut> cut = numberCut(raw, forms)) {
                numbered.push_back(
                    {{placeBytes.size(), size_t(cut->at + raw.size() - cut->rest)}, keys.size() - 1});
                placeBytes.append(raw.data(), size_t(cut->at));
                placeBytes.append(raw.data() + cut->rest, size_t(raw.size() - cut->rest));
            }
        }
    }
    if (numbered.empty())
        return {};
    const auto key = [&keyBytes](Span s) {
        return QByteArrayView(keyBytes.data() + s.at, qsizetype(s.size));
    };
    const auto place = [&placeBytes](Span s) {
        return QByteArrayView(placeBytes.data() + s.at, qsizetype(s.size));
    };

    // The places in the order first met, with how many numbered names were made from each and
    // whether the place itself is a key. Hashed, not sorted: the keys of one folder share most
    // of their bytes, which a sort compares again and again.
    struct Group {
        QByteArrayView place;
        size_t names = 0;
        bool placeIsKey = false;
        bool placeMayBeKept = false;
        std::vector<size_t> members; // in `numbered`, in the order read; only for a real group
        bool shared() const { return names + (placeIsKey ? 1 : 0) >= 2; }
    };
    std::vector<Group> groups;
    QHash<QByteArrayView, size_t> groupOf;
    groupOf.reserve(qsizetype(numbered.size()));
    for (Numbered& n : numbered) {
        const QByteArrayView unnumbered = place(n.place);
        auto it = groupOf.constFind(unnumbered);
        if (it == groupOf.constEnd()) {
            it = groupOf.insert(unnumbered, groups.size());
            groups.push_back({unnumbered, 0, false, false, {}});
        }
        n.group = it.value();
        ++groups[n.group].names;
    }
    for (const Key& k : keys)
        if (const auto it = groupOf.constFind(key(k.span)); it != groupOf.constEnd()) {
            groups[it.value()].placeIsKey = true;
            groups[it.value()].placeMayBeKept = k.mayBeKept;
        }
    for (size_t i = 0; i < numbered.size(); ++i)
        if (Group& group = groups[numbered[i].group]; group.shared())
            group.members.push_back(i);

    std::vector<PlaceToCompare> out;
    for (const Group& group : groups) {
        if (!group.shared())
            continue;
        QStringList members;
        if (group.placeIsKey && group.placeMayBeKept)
            members << QString::fromUtf8(group.place);
        for (const size_t i : group.members)
            if (keys[numbered[i].key].mayBeKept)
                members << QString::fromUtf8(key(keys[numbered[i].key].span));
        for (const QString& k : members) {
            SqliteResult r = db.executeQuery(kPlaceRow, {k});
            if (!r.next())
                continue;
            const QString source = r.text(1);
            // A track's file that a size tells nothing about: on the card, of the size a copy would
            // write, with no action yet.
            if (source.trimmed().isEmpty() || r.longLongInt(2) != 0 || r.longLongInt(3) != 0 || r.isNull(4) ||
                r.isNull(5) || r.doubleValue(4) != r.doubleValue(5))
                continue;
            out.push_back({k, r.text(0), source});
        }
    }
    return out;
}

} // namespace syncengine
