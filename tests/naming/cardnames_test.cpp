// The key under which the side databases take two names for one file on a card, checked against
// the up-case table a freshly formatted exFAT card carries; and the numbers that keep two tracks
// or playlists of one name apart.

#include "core/cardnames.h"

#include "support/qtprint.h"
#include "support/testhome.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <vector>

using core::cardNameKey;

namespace {

QString S(const char* s) {
    return QString::fromUtf8(s);
}

// The up-case table of an exFAT file system in an image: each of the 65536 units up-cased. Empty
// when the image holds none.
std::vector<char16_t> upcaseTableOf(const QByteArray& image) {
    auto u32 = [&image](qsizetype at) { return qFromLittleEndian<quint32>(image.constData() + at); };
    if (image.size() < 512 || image.mid(3, 8) != "EXFAT   ")
        return {};
    const qint64 sector = qint64(1) << quint8(image.at(108));
    const qint64 cluster = sector << quint8(image.at(109));
    const qint64 heap = qint64(u32(88)) * sector;
    auto clusterAt = [&](quint32 n) { return heap + qint64(n - 2) * cluster; };
    const qint64 root = clusterAt(u32(96));
    for (qint64 entry = root; entry + 32 <= root + cluster && entry + 32 <= image.size(); entry += 32) {
        if (quint8(image.at(entry)) != 0x82)
            continue;
        const qint64 at = clusterAt(u32(entry + 20));
        const qint64 length = qint64(qFromLittleEndian<quint64>(image.constData() + entry + 24));
        if (at + length > image.size())
            return {};
        // Stored compressed: 0xFFFF and a count stand for that many units that up-case to
        // themselves.
        std::vector<char16_t> table;
        for (qint64 i = 0; i + 1 < length && table.size() < 0x10000; i += 2) {
            const char16_t value = qFromLittleEndian<quint16>(image.constData() + at + i);
            if (value == 0xFFFF && i + 3 < length) {
                const quint16 run = qFromLittleEndian<quint16>(image.constData() + at + i + 2);
                for (quint16 k = 0; k < run && table.size() < 0x10000; ++k)
                    table.push_back(char16_t(table.size()));
                i += 2;
            } else {
                table.push_back(value);
            }
        }
        while (table.size() < 0x10000)
            table.push_back(char16_t(table.size()));
        return table;
    }
    return {};
}

} // namespace

// Two names are one file exactly when the card's table up-cases them alike, and nothing else:
// the Kelvin sign and "k", "ı" and "i", "ß" and "ẞ", a precomposed "é" and "e" with an accent
// are two files; "ς" and "σ", "Ǆ" and "ǆ" one.
TEST(CardNames, KeysJoinWhatTheCardJoinsAndNothingElse) {
    struct Pair {
        QString a, b;
        bool oneFile;
    };
    const Pair pairs[] = {
        {S("/media/u/CARD/Music/ABBA/Gold/Waterloo.mp3"), S("/media/u/CARD/Music/Abba/Gold/waterloo.MP3"),
         true},
        {S("Björk/Début"), S("BJÖRK/DÉBUT"), true},
        {S("ας"), S("ασ"), true},
        {S("ΑΣ"), S("ας"), true},
        {S("Ǆ"), S("ǆ"), true},
        {S("ǅ"), S("ǆ"), false},
        {S("\u212Aelvin"), S("kelvin"), false},
        {S("\u212Aelvin"), S("Kelvin"), false},
        {S("ı"), S("i"), false},
        {S("ı"), S("I"), false},
        {S("ß"), S("ẞ"), false},
        {S("ß"), S("ss"), false},
        {S("µ"), S("μ"), false},
        {S("ſ"), S("s"), false},
        {S("é"), S("e\u0301"), false},
        {S("🎵"), S("🎶"), false},
        {S("ｗ"), S("Ｗ"), true},
    };
    for (const Pair& p : pairs) {
        EXPECT_EQ(cardNameKey(p.a) == cardNameKey(p.b), p.oneFile)
            << p.a.toStdString() << " " << p.b.toStdString();
        // A key is its own key: rows keyed once are found again by their key.
        EXPECT_EQ(cardNameKey(cardNameKey(p.a)), cardNameKey(p.a)) << p.a.toStdString();
    }
    // Plain keys read as the lower-cased paths they always were.
    EXPECT_EQ(cardNameKey(S("/Media/CARD/Music/AC DC/x.Mp3")), S("/media/card/music/ac dc/x.mp3"));
    EXPECT_EQ(cardNameKey(S("Björk/ΑΣ")), S("björk/ασ"));
}

// The key follows the table mkfs.exfat writes on a card, unit by unit: units the table up-cases
// alike have one key, units it up-cases apart have two.
TEST(CardNames, TheKeyIsTheTableAFreshCardCarries) {
    const QString mkfs = S("/usr/sbin/mkfs.exfat");
    if (!QFile::exists(mkfs)) {
        if (qEnvironmentVariable("CI") == QLatin1String("true"))
            FAIL() << "no mkfs.exfat";
        GTEST_SKIP() << "no mkfs.exfat";
    }
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString image = dir.filePath(S("card.img"));
    {
        QFile f(image);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(8 << 20));
    }
    QProcess p;
    p.start(mkfs, {image});
    ASSERT_TRUE(p.waitForFinished(60000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    QFile f(image);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const std::vector<char16_t> upcase = upcaseTableOf(f.readAll());
    ASSERT_EQ(upcase.size(), size_t(0x10000));

    QHash<char16_t, char16_t> upcaseOfKey;
    int mismatches = 0;
    for (char32_t u = 0; u < 0x10000; ++u) {
        const QString unit = QString(QChar(char16_t(u)));
        const QString key = cardNameKey(unit);
        ASSERT_EQ(key.size(), 1);
        const char16_t k = key.at(0).unicode();
        // Same up-case, same key.
        if (key != cardNameKey(QString(QChar(upcase[u]))) && ++mismatches < 10)
            ADD_FAILURE() << "U+" << std::hex << int(u) << " and its up-case have two keys";
        // Another up-case, another key.
        const auto seen = upcaseOfKey.constFind(k);
        if (seen != upcaseOfKey.constEnd() && *seen != upcase[u] && ++mismatches < 10)
            ADD_FAILURE() << "U+" << std::hex << int(u) << " shares its key with another file's name";
        upcaseOfKey.insert(k, upcase[u]);
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(CardNames, NumberedNames) {
    const auto none = std::function<QString(const QString&)>();
    const auto noBrackets = [](const QString& text) {
        return QString(text).remove(QLatin1Char('(')).remove(QLatin1Char(')'));
    };
    EXPECT_EQ(core::numberMark(2, none), S(" (2)"));
    EXPECT_EQ(core::numberMark(12, [](const QString& text) { return text; }), S(" (12)"));
    EXPECT_EQ(core::numberMark(3, noBrackets), S(" 3"));
    // A sanitiser that would leave no number behind: the number alone.
    EXPECT_EQ(core::numberMark(4, [](const QString&) { return QString(); }), S(" 4"));

    const std::pair<QString, QString> cases[] = {
        {S("/Music/Abba/Gold/Waterloo.Mp3"), S("/Music/Abba/Gold/Waterloo (2).Mp3")},
        {S("/Music/Ab.ba/Gold/Waterloo"), S("/Music/Ab.ba/Gold/Waterloo (2)")},
        {S("/Music/a/b/x.tar.gz"), S("/Music/a/b/x.tar (2).gz")},
        {S("/Music/a/b/.mp3"), S("/Music/a/b/.mp3 (2)")},
        {S("Road Trip"), S("Road Trip (2)")},
    };
    for (const auto& [path, numbered] : cases)
        EXPECT_EQ(core::withNumberMark(path, S(" (2)")), numbered) << path.toStdString();
}
