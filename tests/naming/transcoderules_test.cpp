// Which sources are converted, the converted extension, and the size records the scan reads.

#include "library/transcoderules.h"

#include "support/qtprint.h"

#include <gtest/gtest.h>

using library::TranscodeSizes;

// Pins the transcode rules by value: literal paths, formats and sizes go in and the results are
// compared, with no file or folder created. The tests share no state. The last two meet at the
// record text, where one checks the layout written and the other how that layout is read back.
TEST(TranscodeRules, ExtensionSetsAndTheTest) {
    const auto one = library::validExtensionsFor(1);
    const auto two = library::validExtensionsFor(2);
    // An assertion that ends the test, because the lines below dereference both optionals.
    ASSERT_TRUE(one && two);
    EXPECT_EQ(one->size(), 10);
    EXPECT_TRUE(one->contains(QStringLiteral("AIF")) && !one->contains(QStringLiteral("JPG")));
    EXPECT_TRUE(two->contains(QStringLiteral("JPG")) && !two->contains(QStringLiteral("AIF")));
    EXPECT_FALSE(library::validExtensionsFor(3));

    // Case does not matter in the source extension, and a source already in the target format is
    // left alone. FLAC to MP3 is refused although MP3 to FLAC is accepted. In "/m.x/Song" the dot
    // belongs to the folder, so the file has no extension.
    const std::tuple<const char*, const char*, bool> cases[] = {
        {"/m/Song.M4a", "MP3", true},   {"/m/Song.mp3", "MP3", false},   {"/m/Song.mp3", "FLAC", true},
        {"/m/Song.flac", "MP3", false}, {"/m/Song.flac", "FLAC", false}, {"/m/readme", "MP3", false},
        {"/m/Song.aif", "MP3", true},   {"/m/cover.jpg", "MP3", false},  {"/m.x/Song", "MP3", false},
    };
    for (const auto& [path, target, converted] : cases)
        EXPECT_EQ(library::validFileForCompression(QString::fromUtf8(path), QString::fromUtf8(target)),
                  converted)
            << path << " to " << target;

    EXPECT_EQ(library::transcodeExtension(QStringLiteral("MP3"), 1), QStringLiteral("Mp3"));
    EXPECT_EQ(library::transcodeExtension(QStringLiteral("MP3"), 2), QStringLiteral("mp3"));
    EXPECT_EQ(library::transcodeExtension(QStringLiteral("FLAC"), 1), QStringLiteral("Flac"));
    EXPECT_EQ(library::transcodeExtension(QStringLiteral("FLAC"), 0), QStringLiteral("flac"));
    // An unknown format gives an empty string; QString's comparison does not tell null from empty.
    EXPECT_EQ(library::transcodeExtension(QStringLiteral("OGG"), 1), QString());
}

TEST(TranscodeRules, RecordNames) {
    const QString cache = QStringLiteral("/c/compressData/");
    // Only the last four components are kept, so "/Users/u/Music" drops out. The source extension
    // stays, followed by "-256" in the current name alone.
    auto names = library::transcodeSizeRecordNames(
        cache, QStringLiteral("/Users/u/Music/Media/Artist/Album/01 Song.m4a"), QStringLiteral("256"), false,
        QString());
    ASSERT_TRUE(names);
    EXPECT_EQ(names->current, cache + QStringLiteral("Media/Artist/Album/01 Song.m4a-256.dat"));
    EXPECT_EQ(names->withoutRate, cache + QStringLiteral("Media/Artist/Album/01 Song.m4a.dat"));

    // The leading slash counts as an empty component, making five, just enough for a record. The
    // "X" folder goes into the current name only.
    names = library::transcodeSizeRecordNames(cache, QStringLiteral("/a/b/c/d.m4a"), QStringLiteral("256"),
                                              true, QStringLiteral("X"));
    ASSERT_TRUE(names);
    EXPECT_EQ(names->current, cache + QStringLiteral("X/a/b/c/d.m4a-256.dat"));
    EXPECT_EQ(names->withoutRate, cache + QStringLiteral("a/b/c/d.m4a.dat"));

    // Four components or fewer have no record; nor do names that would leave the cache.
    EXPECT_FALSE(
        library::transcodeSizeRecordNames(cache, QStringLiteral("/Music/Album/Song.m4a"), "256", false, {}));
    // Long enough for a record, but its last four components begin with "../..".
    EXPECT_FALSE(
        library::transcodeSizeRecordNames(cache, QStringLiteral("/m/../../x/y.m4a"), "256", false, {}));
    EXPECT_FALSE(
        library::transcodeSizeRecordNames(cache, QStringLiteral("/a/b/c/d.m4a"), "256", true, "../x"));

    EXPECT_EQ(library::transcodeSizeRecordText(512, 900), QByteArray("512\n900"));
}

TEST(TranscodeRules, ReadingARecord) {
    // QVariant keeps "no value" distinct from a size of 0.
    struct Case {
        QByteArray content;
        qint64 fileSize;
        QVariant copy, source;
    };
    // The recorded copy size counts only when the second line equals the file's size. Bytes that
    // are not valid UTF-8 give the same result as a record with one line.
    const Case cases[] = {
        {"4000000\n9000000", 9000000, qint64(4000000), qint64(9000000)},
        // The source changed since its conversion: its own size, the recorded source size.
        {"4000000\n9000000", 8000000, qint64(8000000), qint64(9000000)},
        // A line feed after the second number makes three lines: nothing to copy.
        {"4000000\n9000000\n", 9000000, qint64(0), qint64(9000000)},
        {"4000000", 9000000, qint64(0), qint64(9000000)},
        // A second line that is not a number: the record does not match.
        {"4000000\nabc", 9000000, qint64(9000000), QVariant()},
        {"abc\n9000000", 9000000, QVariant(), qint64(9000000)},
        {"4000000\n\xff\xfe", 9000000, qint64(0), qint64(9000000)},
    };
    for (const Case& c : cases) {
        const TranscodeSizes s = library::sizesFromTranscodeSizeRecord(c.content, c.fileSize);
        EXPECT_EQ(s.sizeToCopy, c.copy) << c.content.toStdString();
        EXPECT_EQ(s.sourceSize, c.source) << c.content.toStdString();
    }
}
