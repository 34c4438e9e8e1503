#include "library/trackrecord.h"

#include <QByteArray>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <thread>

using library::RecordKeys;
using library::TrackRecord;

namespace {

// A value of every type a record keeps in its own entries, and of some it keeps as a QVariant.
struct Case {
    const char* what;
    QVariant value;
};

QList<Case> valueCases() {
    static const QChar raw[] = {u'r', u'a', u'w'};
    QString tail = QStringLiteral("xxabc");
    tail.remove(0, 2); // its characters no longer start its block
    return {
        {"int", QVariant(int(-7))},
        {"qint64", QVariant(qint64(1) << 40)},
        {"bool", QVariant(true)},
        {"double", QVariant(2.5)},
        {"text", QVariant(QStringLiteral("Simon & Garfunkel"))},
        {"text of a literal", QVariant(QString(QStringLiteral("literal")))},
        {"text past its block's start", QVariant(tail)},
        {"raw text", QVariant(QString::fromRawData(raw, 3))},
        {"null text", QVariant(QString())},
        {"empty text", QVariant(QString(QLatin1String("")))},
        {"UTC date", QVariant(QDateTime(QDate(2020, 6, 1), QTime(10, 0, 0, 250), Qt::UTC))},
        {"date with an offset",
         QVariant(QDateTime(QDate(2020, 6, 1), QTime(10, 0), Qt::OffsetFromUTC, 3600))},
        {"invalid date", QVariant(QDateTime())},
        {"bytes", QVariant(QByteArray("\x01\x02", 2))},
        {"map", QVariant(QVariantMap{{QStringLiteral("a"), 1}})},
        {"unsigned", QVariant(quint64(5))},
    };
}

} // namespace

TEST(TrackRecord, KeepsEveryValueWithItsTypeThroughCopiesAndChanges) {
    TrackRecord r;
    for (const Case& c : valueCases())
        r.insert(QString::fromLatin1(c.what), c.value);
    const TrackRecord copy = r;
    for (const Case& c : valueCases()) {
        const QString key = QString::fromLatin1(c.what);
        const QVariant got = copy.value(key);
        EXPECT_EQ(got.typeId(), c.value.typeId()) << c.what;
        EXPECT_EQ(got, c.value) << c.what;
        if (c.value.typeId() == QMetaType::QDateTime) {
            EXPECT_EQ(got.toDateTime().timeSpec(), c.value.toDateTime().timeSpec()) << c.what;
        }
        if (c.value.typeId() == QMetaType::QString) {
            EXPECT_EQ(copy.text(key), c.value.toString()) << c.what;
            EXPECT_EQ(copy.text(key).isNull(), c.value.toString().isNull()) << c.what;
        } else {
            EXPECT_TRUE(copy.text(key).isEmpty()) << c.what; // not text-like
        }
    }
    EXPECT_EQ(copy.keys().size(), valueCases().size());
    EXPECT_EQ(TrackRecord::fromVariantMap(copy.toVariantMap()), copy);

    // Changing one record leaves its copy as it was, texts included.
    r.insert(u"text", QStringLiteral("changed"));
    r.remove(u"int");
    r.insert(u"added", 3);
    EXPECT_EQ(copy.text(u"text"), QStringLiteral("Simon & Garfunkel"));
    EXPECT_TRUE(copy.contains(u"int"));
    EXPECT_FALSE(copy.contains(u"added"));
    EXPECT_EQ(r.text(u"text"), QStringLiteral("changed"));
    EXPECT_FALSE(r.contains(u"int"));
    EXPECT_EQ(r.value(u"added"), QVariant(3));
    EXPECT_FALSE(r == copy);
    EXPECT_EQ(r.size(), copy.size());

    // A value replaced by itself, read back from the record, survives.
    r.insert(u"text", r.value(u"text"));
    r.insert(u"map", r.value(u"map"));
    EXPECT_EQ(r.text(u"text"), QStringLiteral("changed"));
    EXPECT_EQ(r.value(u"map").toMap().value(QStringLiteral("a")), QVariant(1));
}

TEST(TrackRecord, TextsReadOutOutliveTheRecordAndChangeOnlyThemselves) {
    QString out;
    {
        TrackRecord r;
        r.insert(RecordKeys::Name, QString::fromUtf8("Caf\xc3\xa9"));
        out = r.text(RecordKeys::Name);
        QString changed = r.text(RecordKeys::Name);
        changed.append(QStringLiteral(" Society"));
        EXPECT_EQ(r.text(RecordKeys::Name), QString::fromUtf8("Caf\xc3\xa9"));
    }
    out.append(u'!');
    EXPECT_EQ(out, QString::fromUtf8("Caf\xc3\xa9!"));
}

// The reader builds its records in an arena's slabs. Enough records to fill several slabs, each
// holding every kind of value, keep their values after the arena is gone, through copies, through
// growing out of the slab and through changes, and the last of them may go on another thread.
TEST(TrackRecord, RecordsBuiltInAnArenaOutliveItThroughCopiesAndChanges) {
    const QList<Case> cases = valueCases();
    QList<TrackRecord> records;
    {
        library::RecordArena arena;
        TrackRecord scratch;
        for (int i = 0; i < 8000; ++i) {
            for (const Case& c : cases)
                scratch.insert(QString::fromLatin1(c.what), c.value);
            scratch.insert(u"number", i);
            TrackRecord r;
            r.takeEntriesOf(scratch, &arena);
            EXPECT_EQ(scratch.size(), 0);
            records.append(std::move(r));
        }
    }
    auto expectIntact = [&](const TrackRecord& r, int i, const char* when) {
        ASSERT_EQ(r.size(), cases.size() + 1) << when << " " << i;
        EXPECT_EQ(r.value(u"number"), QVariant(i)) << when;
        for (const Case& c : cases)
            EXPECT_EQ(r.value(QString::fromLatin1(c.what)), c.value) << when << " " << c.what;
    };
    for (int i = 0; i < records.size(); i += 97)
        expectIntact(records.at(i), i, "after the arena");

    // Grown (a new key), changed in place, shrunk, or copied and then changed: the copy and the
    // original each keep their own values.
    QList<TrackRecord> copies;
    for (int i = 0; i < records.size(); ++i) {
        TrackRecord& r = records[i];
        switch (i % 4) {
        case 0:
            r.insert(u"grown", i);
            break;
        case 1:
            r.insert(u"text", QStringLiteral("changed"));
            break;
        case 2:
            r.remove(u"map");
            break;
        default:
            copies.append(r);
            r.insert(u"number", -i);
            break;
        }
    }
    for (int i = 0; i < records.size(); ++i) {
        const TrackRecord& r = records.at(i);
        switch (i % 4) {
        case 0:
            EXPECT_EQ(r.value(u"grown"), QVariant(i));
            EXPECT_EQ(r.text(u"text"), QStringLiteral("Simon & Garfunkel"));
            break;
        case 1:
            EXPECT_EQ(r.text(u"text"), QStringLiteral("changed"));
            EXPECT_EQ(r.value(u"number"), QVariant(i));
            break;
        case 2:
            EXPECT_FALSE(r.contains(u"map"));
            EXPECT_EQ(r.size(), cases.size());
            break;
        default:
            EXPECT_EQ(r.value(u"number"), QVariant(-i));
            break;
        }
    }
    for (qsizetype k = 0; k < copies.size(); ++k)
        expectIntact(copies.at(k), int(4 * k + 3), "a copy");

    // The texts read out outlive every record and every slab.
    const QString text = copies.first().text(u"text");
    records.clear();
    std::thread([moved = std::move(copies)]() mutable { moved.clear(); }).join();
    EXPECT_EQ(text, QStringLiteral("Simon & Garfunkel"));
}

// The reader makes a track's texts in the arena too. They read as QString::fromUtf8 makes them,
// are never changed in place through a copy, and outlive the records and the arena; a text still
// held after its records go keeps its characters through later arenas.
TEST(TrackRecord, TextsMadeByAnArenaReadAsDecodedAndOutliveTheirRecords) {
    const QByteArray prefix = "file:///home/user/Music/Media/Music/" + QByteArray(120, 'p');
    auto location = [&](int i) { return prefix + QByteArray::number(i) + ".m4a"; };
    struct Case {
        const char* what;
        QByteArray utf8;
    };
    const QList<Case> cases = {
        {"accented", "Caf\xc3\xa9"},       {"empty", ""},
        {"cut short", "ab\xc3"},           {"longer than a slab takes", QByteArray(300 * 1024, 'x')},
        {"control and space", "\t a\x01"},
    };
    QList<TrackRecord> records;
    QString kept;
    {
        library::RecordArena arena;
        TrackRecord scratch;
        for (int i = 0; i < 20000; ++i) {
            scratch.insertText(RecordKeys::Location, arena.text(location(i)), &arena);
            if (i % 1000 == 0)
                for (const Case& c : cases)
                    scratch.insertText(RecordKeys::intern(QString::fromLatin1(c.what)), arena.text(c.utf8),
                                       &arena);
            TrackRecord r;
            r.takeEntriesOf(scratch, &arena);
            records.append(std::move(r));
        }
        kept = records.at(7).text(RecordKeys::Location);
    }
    for (int i = 0; i < records.size(); ++i)
        ASSERT_EQ(records.at(i).text(RecordKeys::Location), QString::fromLatin1(location(i))) << i;
    for (int i = 0; i < records.size(); i += 1000) {
        for (const Case& c : cases) {
            const QString got = records.at(i).text(QString::fromLatin1(c.what));
            EXPECT_EQ(got, QString::fromUtf8(c.utf8)) << c.what;
            EXPECT_EQ(got.isNull(), QString::fromUtf8(c.utf8).isNull()) << c.what;
        }
    }

    // A copy read out changes alone, and so does a record given another text.
    QString changed = records.at(3).text(RecordKeys::Location);
    changed.append(u'!');
    changed[0] = u'F';
    records[4].insert(RecordKeys::Location, QStringLiteral("elsewhere"));
    TrackRecord copy = records.at(5);
    copy.insert(u"added", 1);
    EXPECT_EQ(records.at(3).text(RecordKeys::Location), QString::fromLatin1(location(3)));
    EXPECT_EQ(changed, QLatin1Char('F') + QString::fromLatin1(location(3)).mid(1) + u'!');
    EXPECT_EQ(records.at(4).text(RecordKeys::Location), QStringLiteral("elsewhere"));
    EXPECT_EQ(copy.text(RecordKeys::Location), QString::fromLatin1(location(5)));

    // Every record goes, on another thread; the text held here stays whole through the slabs
    // later arenas fill and let go.
    std::thread([moved = std::move(records)]() mutable { moved.clear(); }).join();
    copy = TrackRecord();
    for (int round = 0; round < 3; ++round) {
        library::RecordArena later;
        TrackRecord scratch;
        for (int i = 0; i < 12000; ++i) {
            scratch.insertText(RecordKeys::Location, later.text(location(-i)), &later);
            TrackRecord r;
            r.takeEntriesOf(scratch, &later);
        }
        EXPECT_EQ(kept, QString::fromLatin1(location(7))) << round;
    }
    kept.clear();
    library::RecordArena last;
    EXPECT_EQ(last.text("after"), QStringLiteral("after"));
}
