#include "library/trackrecord.h"

#include <QByteArray>
#include <QTimeZone>

#include <gtest/gtest.h>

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
