// The golden table of the text compatibility module: each row is what the desktop platform's
// own string routines give, which is what the names already on players were made with.

#include "platform/foundationtext.h"

#include "support/qtprint.h"

#include <gtest/gtest.h>

namespace {
std::string show(const QString& s) {
    return s.toStdString();
}
} // namespace

TEST(FoundationText, LossyASCII) {
    const std::pair<QString, QString> table[] = {
        {QStringLiteral("Plain ASCII ~!@#$%^&*()_+{}|:\"<>?"),
         QStringLiteral("Plain ASCII ~!@#$%^&*()_+{}|:\"<>?")},
        {QStringLiteral("Bj\u00f6rk"), QStringLiteral("Bjork")},
        {QStringLiteral("Stra\u00dfe"), QStringLiteral("Strase")},
        {QStringLiteral("\u00c6on \u00e6r"), QStringLiteral("AEon aer")},
        {QStringLiteral("\u00d0\u00f3r \u00f0e"), QStringLiteral("THor THe")},
        {QStringLiteral("\u00deing \u00feorn"), QStringLiteral("thing thorn")},
        {QStringLiteral("\u00a9 2020 \u00ae"), QStringLiteral("(C) 2020 (R)")},
        // A name stays one name: no character becomes a path separator.
        {QStringLiteral("\u00bc \u00bd \u00be"), QStringLiteral("1-4 1-2 3-4")},
        // Some Latin-1 signs have no ASCII form and give nothing at all.
        {QStringLiteral("a\u00a7\u00b0\u00b5\u00b7\u00a8\u00acb"), QStringLiteral("ab")},
        {QStringLiteral("\u00ab\u00bb\u00bf\u00a1\u00d7\u00f7\u00b1"), QStringLiteral("<<>>?!X-+-")},
        {QStringLiteral("\u00a2\u00a3\u00a5\u00a4\u00a6\u00aa\u00ba\u00b9\u00b2\u00b3"),
         QStringLiteral("cLY$|ao123")},
        {QStringLiteral("\u00d8\u00f8\u00ff\u00dd\u00d1\u00e7"), QStringLiteral("OoyYNc")},
        {QStringLiteral("soft\u00adhyphen"), QStringLiteral("soft-hyphen")},
        // Space separators become a space; the no-break space through the table.
        {QStringLiteral("a\u00a0b\u2003c\u3000d"), QStringLiteral("a b c d")},
        {QStringLiteral("wait\u2026"), QStringLiteral("wait...")},
        // Decomposable characters give the first character of their full decomposition, which
        // goes through the rules once more.
        {QStringLiteral("\u00c9cole \u0160koda \u01d6"), QStringLiteral("Ecole Skoda u")},
        {QStringLiteral("\u01e2 \u01fe \u212b"), QStringLiteral("AE O A")},
        // A combining mark alone is not decomposable: the decomposed form keeps a "?".
        {QStringLiteral("E\u0301cole"), QStringLiteral("E?cole")},
        {QStringLiteral("\u03ac \u1e9e \u20ac \u6771\u4eac \ud55c"), QStringLiteral("? ? ? ?? ?")},
        {QStringLiteral("\ufb01sh"), QStringLiteral("?sh")},
        // A surrogate pair is one "?"; a lone surrogate is one too.
        {QStringLiteral("x\U0001F600y"), QStringLiteral("x?y")},
        {QString(QChar(0xD800)) + QStringLiteral("z"), QStringLiteral("?z")},
        // C1 controls and line separators have no place in a name.
        {QStringLiteral("a\u0085b\u2028c"), QStringLiteral("a?b?c")},
        {QString(), QString()},
    };
    for (const auto& [in, out] : table)
        EXPECT_EQ(platform::lossyASCII(in), out) << show(in);
}

// Whatever a name holds, its ASCII form splits it nowhere: no unit but the separators themselves
// gives "/" or a backslash, which the sanitiser keeps in paths. (A character beyond the BMP is a
// surrogate pair, one "?" in the table above.)
TEST(FoundationText, LossyASCIINeverMakesASeparator) {
    QStringList makers;
    for (char32_t c = 0x80; c <= 0xFFFF; ++c) {
        const QString ascii = platform::lossyASCII(QStringLiteral("a") + QChar(char16_t(c)));
        if (ascii.contains(QLatin1Char('/')) || ascii.contains(QLatin1Char('\\')))
            makers << QStringLiteral("U+%1 -> %2").arg(uint(c), 4, 16, QLatin1Char('0')).arg(ascii);
    }
    EXPECT_TRUE(makers.isEmpty()) << makers.join(QLatin1Char('\n')).toStdString();
}

TEST(FoundationText, Capitalisation) {
    const std::pair<QString, QString> table[] = {
        {QStringLiteral("hell's bells"), QStringLiteral("Hell's Bells")},
        {QStringLiteral("/ac/dc/01 x.MP3"), QStringLiteral("/Ac/Dc/01 X.Mp3")},
        {QStringLiteral("49ERS"), QStringLiteral("49Ers")},
        {QStringLiteral("1st place"), QStringLiteral("1St Place")},
        {QStringLiteral("rock'n'roll hello-world"), QStringLiteral("Rock'n'roll Hello-World")},
        {QStringLiteral("o\u2019neil soft\u00adword"), QStringLiteral("O\u2019neil Soft\u00adword")},
        {QStringLiteral("a^b a`b a_b"), QStringLiteral("A^b A`b A_B")},
        {QStringLiteral("mcDONALD"), QStringLiteral("Mcdonald")},
        {QStringLiteral("\u00e9LAN \u00c9COLE"), QStringLiteral("\u00c9lan \u00c9cole")},
        // A combining mark is case-ignorable: the letter after it follows the letter before it.
        {QStringLiteral("e\u0301COLE"), QStringLiteral("E\u0301cole")},
        // Full title-case mappings.
        {QStringLiteral("\u00dfe stra\u00dfe"), QStringLiteral("Sse Stra\u00dfe")},
        {QStringLiteral("\ufb01sh"), QStringLiteral("Fish")},
        {QStringLiteral("\u01c6emal"), QStringLiteral("\u01c5emal")},
        {QStringLiteral("\u0130stanbul"), QStringLiteral("\u0130stanbul")},
        {QStringLiteral("\u6771\u4eacabc"), QStringLiteral("\u6771\u4eacAbc")},
        {QString(), QString()},
    };
    for (const auto& [in, out] : table)
        EXPECT_EQ(platform::capitalizedString(in), out) << show(in);
}

TEST(FoundationText, CaseMappings) {
    EXPECT_EQ(platform::uppercaseString(QStringLiteral("stra\u00dfe \ufb01 i")),
              QStringLiteral("STRASSE FI I"));
    EXPECT_EQ(platform::uppercaseString(QStringLiteral("\u00e9a")), QStringLiteral("\u00c9A"));
    EXPECT_EQ(platform::lowercaseString(QStringLiteral("\u00c9COLE MP3")), QStringLiteral("\u00e9cole mp3"));
    // No locale: the dotted capital I keeps its dot as a combining mark.
    EXPECT_EQ(platform::lowercaseString(QStringLiteral("\u0130")), QStringLiteral("i\u0307"));
}

TEST(FoundationText, TrimmingAndPaths) {
    EXPECT_EQ(platform::trimmingLeadingWhitespace(QStringLiteral("\t\u00a0 Abba \u2003")),
              QStringLiteral("Abba \u2003"));
    EXPECT_EQ(platform::trimmingWhitespace(QStringLiteral("\t\u00a0 Abba \u2003")), QStringLiteral("Abba"));
    // Line ends are not white space here.
    EXPECT_EQ(platform::trimmingWhitespace(QStringLiteral("\nAbba\n")), QStringLiteral("\nAbba\n"));
    EXPECT_EQ(platform::trimmingWhitespace(QStringLiteral("   ")), QString());

    const std::tuple<QString, QString, QString> paths[] = {
        {QStringLiteral("/a/b/Song.MP3"), QStringLiteral("MP3"), QStringLiteral("/a/b/Song")},
        {QStringLiteral("/a/b.c/d"), QString(), QStringLiteral("/a/b.c/d")},
        {QStringLiteral("/a/.profile"), QString(), QStringLiteral("/a/.profile")},
        {QStringLiteral("a.tar.gz"), QStringLiteral("gz"), QStringLiteral("a.tar")},
        {QStringLiteral("x."), QString(), QStringLiteral("x")},
        {QStringLiteral("/a/b/readme"), QString(), QStringLiteral("/a/b/readme")},
        {QString(), QString(), QString()},
    };
    for (const auto& [path, extension, without] : paths) {
        EXPECT_EQ(platform::pathExtension(path), extension) << show(path);
        EXPECT_EQ(platform::stringByDeletingPathExtension(path), without) << show(path);
    }
    EXPECT_EQ(platform::lastPathComponent(QStringLiteral("/a/b/c.mp3")), QStringLiteral("c.mp3"));
    EXPECT_EQ(platform::stringByDeletingLastPathComponent(QStringLiteral("/a/b")), QStringLiteral("/a"));
    EXPECT_EQ(platform::stringByDeletingLastPathComponent(QStringLiteral("/a")), QStringLiteral("/"));
    EXPECT_EQ(platform::stringByDeletingLastPathComponent(QStringLiteral("a")), QString());
}
