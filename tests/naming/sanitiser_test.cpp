// The name sanitiser at each level, with the settings each case needs.

#include "core/helpers.h"
#include "core/settings.h"
#include "library/namesanitiser.h"

#include "support/qtprint.h"
#include "support/testhome.h"

#include <gtest/gtest.h>

using library::NameSanitiser;
using library::SanitiserFlags;
using library::SanitiserSettings;

namespace {

const SanitiserFlags kPath{false, false, false, false, true, true};   // the path wrapper
const SanitiserFlags kPlaylist{true, true, false, true, true, false}; // a playlist's file name

SanitiserSettings at(qint64 level) {
    SanitiserSettings s;
    s.level = level;
    s.pathPartOfDriveName = QStringLiteral("/Volumes/");
    return s;
}

struct Case {
    qint64 level;
    QString in, out;
};

void check(const QList<Case>& cases, const SanitiserFlags& flags, const QStringList& roots = {}) {
    for (const Case& c : cases)
        EXPECT_EQ(NameSanitiser::sanitise(c.in, flags, at(c.level), roots), c.out)
            << "level " << c.level << ": " << c.in.toStdString();
}

} // namespace

TEST(Sanitiser, LevelsThroughThePathForm) {
    check(
        {
            {1, QStringLiteral("/Volumes/CARD/AC?DC/Back In Black/01 Hell's Bells.mp3"),
             QStringLiteral("/Volumes/CARD/ACDC/Back In Black/01 Hell's Bells.mp3")},
            {2, QStringLiteral("Bj\u00f6rk"), QStringLiteral("Bj\u00f6rk")},
            // The apostrophe is in the level-2 set: it becomes "?" and goes, although paths
            // otherwise keep their apostrophes.
            {2, QStringLiteral("Guns N' Roses: Live!"), QStringLiteral("Guns N Roses Live")},
            // Spaces freed by a removed "?" are not joined: the pairs are joined before.
            {2, QStringLiteral("Rock & Roll"), QStringLiteral("Rock  Roll")},
            {3, QStringLiteral("Bj\u00f6rk: Hey! Ho"), QStringLiteral("Bjork_ Hey! Ho")},
            {4, QStringLiteral("Sigur R\u00f3s {Live}"), QStringLiteral("Sigur Ros {Live}")},
            {5, QStringLiteral("Sigur R\u00f3s {Live}"), QStringLiteral("Sigur Ros Live")},
            // Leading white space: kept at level 5 only (where a pair of spaces still becomes
            // one); trailing white space always stays.
            {5, QStringLiteral(" Song"), QStringLiteral(" Song")},
            {5, QStringLiteral("  Song"), QStringLiteral(" Song")},
            {2, QStringLiteral("  Song "), QStringLiteral("Song ")},
            {3, QStringLiteral("  Song "), QStringLiteral("Song ")},
            {4, QStringLiteral("  Song "), QStringLiteral("Song ")},
            {6, QStringLiteral("  Song "), QStringLiteral("Song ")},
            // Pairs of spaces are joined at levels 2 to 5 only.
            {1, QStringLiteral("A  B"), QStringLiteral("A  B")},
            {2, QStringLiteral("A  B"), QStringLiteral("A B")},
            {5, QStringLiteral("A    B"), QStringLiteral("A  B")},
            {6, QStringLiteral("A  B"), QStringLiteral("A  B")},
            // The volume prefix stays as it is; a text without the base is cleaned throughout.
            {2, QStringLiteral("/Volumes/MY_CARD/x_y.mp3"), QStringLiteral("/Volumes/MY_CARD/xy.mp3")},
            {2, QStringLiteral("/other/MY_CARD/x.mp3"), QStringLiteral("/other/MYCARD/x.mp3")},
            {1, QStringLiteral("/Artist//song.mp3"), QStringLiteral("/Artist/Unknown/song.mp3")},
            {1, QStringLiteral("/Volumes/CARD/A /B"), QStringLiteral("/Volumes/CARD/A/B")},
            {1, QStringLiteral("/Volumes/CARD/A /"), QStringLiteral("/Volumes/CARD/A /")},
            // An unknown level changes nothing but the common steps.
            {9, QStringLiteral("/a/b?c/d"), QStringLiteral("/a/bc/d")},
            // What a card's file system refuses in a name never stays, whatever the level.
            {4, QStringLiteral("/Volumes/CARD/Artist | Friends/Live/Song.mp3"),
             QStringLiteral("/Volumes/CARD/Artist _ Friends/Live/Song.mp3")},
            {1, QStringLiteral("/Volumes/CARD/AC:DC/\"Live\" <1>/A*B\tC\\D.mp3"),
             QStringLiteral("/Volumes/CARD/AC_DC/_Live_ _1_/A_B_C_D.mp3")},
            {6, QStringLiteral("/Volumes/CARD/x|y/b/c.mp3"), QStringLiteral("/Volumes/CARD/xy/b/c.mp3")},
            // Parts that come to nothing get a stand-in, however many stand together; a file
            // name left without its stem is not hidden.
            {4, QStringLiteral("/Volumes/CARD/Music/?\?\?/?\?\?/01 ?.mp3"),
             QStringLiteral("/Volumes/CARD/Music/Unknown/Unknown/01 .mp3")},
            {4, QStringLiteral("/Volumes/CARD/\U0001F3B5 Band/\U0001F3B5 Hits/\U0001F3B5.Mp3"),
             QStringLiteral("/Volumes/CARD/ Band/ Hits/Unknown.Mp3")},
            {1, QStringLiteral("/Volumes/CARD/a//b///.mp3"),
             QStringLiteral("/Volumes/CARD/a/Unknown/b/Unknown/Unknown/Unknown.mp3")},
        },
        kPath);
}

// A character of a name never becomes a folder of its own at the levels that make names ASCII.
TEST(Sanitiser, FractionsAndTheDivisionSignStayInTheirName) {
    const QString card = QStringLiteral("/Volumes/CARD/");
    for (qint64 level : {3, 4, 5, 6}) {
        check({{level, card + QStringLiteral("Ed Sheeran/\u00f7/01 Eraser.mp3"),
                card + QStringLiteral("Ed Sheeran/-/01 Eraser.mp3")},
               {level, card + QStringLiteral("Band \u00bc/Album \u00be/03 Part \u00bd.mp3"),
                card + QStringLiteral("Band 1-4/Album 3-4/03 Part 1-2.mp3")}},
              kPath);
        const QString deluxe =
            NameSanitiser::sanitise(card + QStringLiteral("Ed Sheeran/\u00f7 (Deluxe)/01 Eraser.mp3"), kPath,
                                    at(level), {});
        EXPECT_EQ(deluxe.count(QLatin1Char('/')), 5) << level << " " << deluxe.toStdString();
    }
}

TEST(Sanitiser, ShortNamesAtLevelSix) {
    const QString tokyo = QStringLiteral("01 \u6771\u4eac\u4e8b\u5909\u306e\u3046\u305f.mp3");
    const QString forty = QStringLiteral("\u6771\u4eac\u6771\u4eacabcdef"); // 4 of 10 have no ASCII form
    check(
        {
            // 7 of 14 units become "?": 50 > 40, so the name gets its digest.
            {6, QStringLiteral("/Volumes/CARD/Artist/Album/") + tokyo,
             QStringLiteral("/Volumes/CARD/Artist/Album/01  ") + core::MD5ShortString(tokyo) +
                 QStringLiteral(".mp3")},
            {6, QStringLiteral("/Volumes/CARD/Artist/Album/") + forty,
             QStringLiteral("/Volumes/CARD/Artist/Album/abcdef")},
            {6, QStringLiteral("/Volumes/CARD/\u6771\u4eac/Album/x.mp3"),
             QStringLiteral("/Volumes/CARD/ ") + core::MD5ShortString(QStringLiteral("\u6771\u4eac")) +
                 QStringLiteral("/Album/x.mp3")},
            // Fewer than four parts: no short names.
            {6, QStringLiteral("Album/") + tokyo, QStringLiteral("Album/01 .mp3")},
        },
        kPath);
}

TEST(Sanitiser, PlaylistNamesAndFlags) {
    check({{1, QStringLiteral("Rock/Pop 2.0"), QStringLiteral("RockPop 20")},
           {1, QStringLiteral("Guns N' Roses\\Live"), QStringLiteral("Guns N RosesLive")}},
          kPlaylist);
    // With the flag set, the path separator of the playlists decides whether a separator stays.
    const SanitiserFlags both{true, true, false, false, false, true};
    SanitiserSettings s = at(1);
    s.slashMode = QStringLiteral("\\");
    EXPECT_EQ(NameSanitiser::sanitise(QStringLiteral("x/a\\b/c"), both, s, {}), QStringLiteral("xa_bc"));
    s.slashMode = QStringLiteral("/");
    EXPECT_EQ(NameSanitiser::sanitise(QStringLiteral("x/a\\b/c"), both, s, {}), QStringLiteral("x/ab/c"));
    // Through the path form itself a backslash, which a card refuses, is replaced, or removed by
    // a level's set.
    EXPECT_EQ(NameSanitiser::sanitise(QStringLiteral("/a\\b"), kPath, at(1), {}), QStringLiteral("/a_b"));
    EXPECT_EQ(NameSanitiser::sanitise(QStringLiteral("/a\\b"), kPath, at(2), {}), QStringLiteral("/ab"));
}

// A playlist's file name is never one the card refuses, and never nothing at all.
TEST(Sanitiser, PlaylistFileNamesTheCardTakes) {
    testsupport::TestContext tc;
    core::Settings& settings = tc.ctx->settings();
    settings.getDef();
    const NameSanitiser sanitiser(settings);
    const Case cases[] = {
        {4, QStringLiteral("Mix: A"), QStringLiteral("Mix A")},
        {1, QStringLiteral("Mix: A"), QStringLiteral("Mix_ A")},
        {1, QStringLiteral("Mix? <A>|B"), QStringLiteral("Mix _A__B")},
        {4, QStringLiteral("\U0001F3B5"), QStringLiteral("Unknown")},
        {4, QStringLiteral("???"), QStringLiteral("Unknown")},
        {1, QStringLiteral(" . "), QStringLiteral("Unknown")},
        {4, QString(), QString()},
    };
    for (const Case& c : cases) {
        settings.set(core::keys::Specialcharstriplevel, c.level);
        EXPECT_EQ(sanitiser.playlistFileName(c.in), c.out)
            << "level " << c.level << ": " << c.in.toStdString();
    }
}

TEST(Sanitiser, CardRootsAreNeverChanged) {
    const QStringList roots{QStringLiteral("/media/u/CARTE_\u00c9"), QStringLiteral("M\u00e9moire interne")};
    SanitiserSettings s = at(4);
    s.pathPartOfDriveName = QStringLiteral("/media/u/");
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("/media/u/CARTE_\u00c9/Bj\u00f6rk/x.mp3"),
         QStringLiteral("/media/u/CARTE_\u00c9/Bjork/x.mp3")},
        {QStringLiteral("M\u00e9moire interne/B/Bj\u00f6rk/x.mp3"),
         QStringLiteral("M\u00e9moire interne/B/Bjork/x.mp3")},
        // A side whose root is not known now: the mount base still protects the volume name.
        {QStringLiteral("/media/u/\u00c9T\u00c9/Bj\u00f6rk.mp3"),
         QStringLiteral("/media/u/\u00c9T\u00c9/Bjork.mp3")},
        // An empty first folder after the root.
        {QStringLiteral("M\u00e9moire interne//Album/x.mp3"),
         QStringLiteral("M\u00e9moire interne/Unknown/Album/x.mp3")},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(NameSanitiser::sanitise(in, kPath, s, roots), out) << in.toStdString();
}

// The sanitiser keeps what it read of the settings and the card roots while no setting
// changes; a setting changed by hand or by a load is seen at the next call.
TEST(Sanitiser, SeesEveryChangeOfItsSettings) {
    testsupport::TestContext tc;
    core::Settings& settings = tc.ctx->settings();
    settings.getDef();
    settings.set(core::keys::Specialcharstriplevel, qint64(4));
    settings.set(core::keys::Card1DriveName, QStringLiteral("M\u00e9moire interne"));
    // The drives give card 1's name as its root.
    struct Roots final : library::SanitiserCardRoots {
        explicit Roots(core::Settings& s) : settings(s) {}
        QStringList cardRoots() override {
            ++calls;
            return {settings.get(core::keys::Card1DriveName)};
        }
        core::Settings& settings;
        int calls = 0;
    } roots(settings);
    int& rootCalls = roots.calls;
    NameSanitiser sanitiser(settings);
    sanitiser.attachCardRoots(roots);
    const QString path = QStringLiteral("M\u00e9moire interne/Bj\u00f6rk/D\u00e9but.mp3");

    EXPECT_EQ(sanitiser.stripSpecialCharacters(path, true),
              QStringLiteral("M\u00e9moire interne/Bjork/Debut.mp3"));
    EXPECT_EQ(sanitiser.stripSpecialCharacters(path, true),
              QStringLiteral("M\u00e9moire interne/Bjork/Debut.mp3"));
    EXPECT_EQ(rootCalls, 1);

    // Another card: the old root is no longer protected.
    settings.set(core::keys::Card1DriveName, QStringLiteral("CARD"));
    EXPECT_EQ(sanitiser.stripSpecialCharacters(path, true),
              QStringLiteral("Memoire interne/Bjork/Debut.mp3"));
    EXPECT_EQ(rootCalls, 2);

    // A load that brings level 1: nothing is converted any more.
    tc.ctx->defaults().setValue(QStringLiteral("specialcharstriplevel"), qint64(1));
    settings.getDef();
    EXPECT_EQ(sanitiser.stripSpecialCharacters(path, true), path);
}

TEST(Sanitiser, PathsNeverLeaveTheCard) {
    // A tag of ".." or "." arrives as a path component, or a level's removal makes one.
    check({{1, QStringLiteral("/Volumes/CARD/../../etc/x.mp3"),
            QStringLiteral("/Volumes/CARD/Unknown/Unknown/etc/x.mp3")},
           {1, QStringLiteral("/Volumes/CARD/./a/x.mp3"), QStringLiteral("/Volumes/CARD/Unknown/a/x.mp3")},
           {2, QStringLiteral("/Volumes/CARD/:../x.mp3"), QStringLiteral("/Volumes/CARD/Unknown/x.mp3")},
           {1, QStringLiteral("/Volumes/CARD/?./x.mp3"), QStringLiteral("/Volumes/CARD/Unknown/x.mp3")},
           {1, QStringLiteral("/Volumes/CARD/...x/..y"), QStringLiteral("/Volumes/CARD/...x/..y")}},
          kPath);

    const std::tuple<QString, QString, bool> under[] = {
        {QStringLiteral("/Volumes/CARD/a/b.mp3"), QStringLiteral("/Volumes/CARD"), true},
        {QStringLiteral("/Volumes/CARD2/a.mp3"), QStringLiteral("/Volumes/CARD"), false},
        {QStringLiteral("/Volumes/CARD/../x"), QStringLiteral("/Volumes/CARD"), false},
        {QStringLiteral("/Volumes/CARD/"), QStringLiteral("/Volumes/CARD"), false},
        {QStringLiteral("Internal storage/B/x.mp3"), QStringLiteral("Internal storage"), true},
        {QStringLiteral("ERROR/a/x.mp3"), QStringLiteral("ERROR"), false},
        {QStringLiteral("/Volumes//a/x.mp3"), QStringLiteral("/Volumes/"), false},
    };
    for (const auto& [path, root, ok] : under)
        EXPECT_EQ(library::isUnderCardRoot(path, root), ok) << path.toStdString();

    const std::pair<QString, bool> roots[] = {
        {QStringLiteral("/media/u/CARD"), true},
        {QStringLiteral("Internal storage"), true},
        {QStringLiteral("ERROR"), false},
        {QStringLiteral("/media/u/ERROR"), false},
        {QStringLiteral("_undefined_error_no_mtp_name"), false},
        {QStringLiteral("/media/u/"), false},
        {QString(), false},
    };
    for (const auto& [root, ok] : roots)
        EXPECT_EQ(library::isUsableCardRoot(root), ok) << root.toStdString();
}

TEST(Sanitiser, SmallFilters) {
    EXPECT_EQ(NameSanitiser::stringByTrimmingLeadingAndTrailingWhitespace(QStringLiteral("  Abba ")),
              QStringLiteral("Abba "));
    EXPECT_EQ(NameSanitiser::stringByTrimmingLeadingAndTrailingWhitespace(QString()), QString());
    EXPECT_EQ(NameSanitiser::stringByTrimmingLeadingAndTrailingWhitespace(QStringLiteral("   ")), QString());
    EXPECT_EQ(NameSanitiser::removeSpecialCharactersFromString(QStringLiteral("AC/DC")),
              QStringLiteral("ACDC"));
    EXPECT_EQ(NameSanitiser::removeSpecialCharactersFromString(QStringLiteral("Beyonc\u00e9")),
              QStringLiteral("Beyonc"));
    EXPECT_EQ(NameSanitiser::removeSpecialCharactersFromString(QStringLiteral("1999")), QString());
}
