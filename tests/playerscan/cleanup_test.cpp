// The metadata clean-up of a card: exactly the metadata goes and everything else stays byte for
// byte, on the card and beside it; links are removed as links; roots that are no mounted card are
// never touched.
#include "scanfixture.h"

#include <QCryptographicHash>
#include <QDirIterator>

#include <unistd.h>

using namespace scantest;
using syncengine::StepOutcome;
using testsupport::Card;

namespace {

// Every entry below the folder (links not followed), with a digest of each file's bytes.
std::map<QString, QByteArray> snapshot(const QString& folder) {
    // An ordered map keyed by path, so two snapshots compare with == and a missing, added or
    // altered entry makes them differ.
    std::map<QString, QByteArray> out;
    // Without Hidden the iterator would skip names that start with a dot, which is nearly all the
    // planted metadata; System lets broken links and special files show up too.
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        QByteArray digest = "dir";
        // Links are tested first because isFile() follows them: a link to a file would otherwise
        // be hashed as its target, and a change of the link itself could go unseen.
        if (info.isSymLink()) {
            digest = "link " + QFile::encodeName(info.symLinkTarget());
        } else if (info.isFile()) {
            QFile f(path);
            f.open(QIODevice::ReadOnly);
            digest = QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex();
        }
        // The key keeps its leading slash, so the folder must be given without a trailing one: for
        // "/m/CARD", the path "/m/CARD/Music/x.mp3" becomes "/Music/x.mp3".
        out[path.mid(folder.size())] = digest;
    }
    return out;
}

// Has to stay in step with kGone, which names these entries plus the folders that go with them.
// "._dir" is missing there because plantMusic puts an ordinary file into it.
void plantMetadata(const QString& root) {
    for (const char* f :
         {".DS_Store", "Music/.DS_Store", "Music/A/._x.mp3", "Music/A/B/._", "._top", "._dir/._inside",
          ".Trashes/501/y", ".Spotlight-V100/Store-V2/z", ".fseventsd/0001", ".Spotlight/q"})
        writeFile(root + '/' + QString::fromUtf8(f), "metadata");
    QDir().mkpath(root + "/._empty");
    QDir().mkpath(root + "/Music/._emptytoo");
}

// Near misses that must survive: the metadata names without their dot, "._" in the middle of a
// name rather than at its start, and a plain hidden file.
void plantMusic(const QString& root) {
    writeFile(root + "/Music/A/x.mp3", QByteArray(3000, 'm'));
    writeFile(root + "/Music/A/B/y.mp3", "song");
    writeFile(root + "/Music/DS_Store", "not metadata");
    writeFile(root + "/Music/notes._txt", "not metadata");
    writeFile(root + "/Music/.hidden", "hidden, not metadata");
    writeFile(root + "/._dir/keep.txt", "kept: the folder holding it stays");
    writeFile(root + "/Trashes/kept", "no dot, no trash");
    // An empty folder with an ordinary name stays, unlike "._empty", so the clean-up may not
    // simply prune whatever is empty.
    QDir().mkpath(root + "/Music/Empty");
}

// The metadata planted above, as it is named in a snapshot.
const QStringList kGone = {"/.DS_Store",
                           "/Music/.DS_Store",
                           "/Music/A/._x.mp3",
                           "/Music/A/B/._",
                           "/._top",
                           "/._dir/._inside",
                           "/._empty",
                           "/Music/._emptytoo",
                           "/.Trashes",
                           "/.Trashes/501",
                           "/.Trashes/501/y",
                           "/.Spotlight-V100",
                           "/.Spotlight-V100/Store-V2",
                           "/.Spotlight-V100/Store-V2/z",
                           "/.fseventsd",
                           "/.fseventsd/0001",
                           "/.Spotlight",
                           "/.Spotlight/q"};

} // namespace

// Two cards get identical contents and only the first is cleaned; its later snapshot must equal
// the earlier one minus kGone, and the other card's must not change at all.
TEST(CleanUp, RemovesExactlyTheMetadataOfTheCard) {
    QUIVEN_REQUIRE_CARDS();
    ScanFixture f;
    // A name with a quote and a space; and another card beside it with metadata of its own.
    Card card(f.tc.home.path(), Card::exfat("Bob's Music"));
    ASSERT_TRUE(card.mount(f.media + "Bob's Music")) << card.error().toStdString();
    Card other(f.tc.home.path(), Card::exfat("OTHER"));
    ASSERT_TRUE(other.mount(f.media + "OTHER")) << other.error().toStdString();
    for (const QString& root : {card.mountPoint(), other.mountPoint()}) {
        plantMetadata(root);
        plantMusic(root);
    }
    const auto before = snapshot(card.mountPoint());
    const auto otherBefore = snapshot(other.mountPoint());
    // A name in kGone that was never planted would make its erase below do nothing, and its
    // removal would go untested; this stops the test instead.
    for (const QString& gone : kGone)
        ASSERT_TRUE(before.count(gone)) << gone.toStdString();
    f.settings().set(core::keys::Card1DriveName, "Bob's Music");
    f.settings().set(core::keys::RemoveOSXGarbage, true);

    // The 1 is the side of the card, the same one whose status and detail texts are read below.
    const StepOutcome outcome = f.onWorker([&] { return f.finish->cleanDrive(card.mountPoint(), 1); });

    EXPECT_TRUE(outcome.isDone());
    // Comparing whole maps catches both errors at once: metadata left behind is an extra key,
    // music removed is a missing one, and changed bytes give another digest.
    auto expected = before;
    for (const QString& gone : kGone)
        expected.erase(gone);
    EXPECT_EQ(snapshot(card.mountPoint()), expected);
    EXPECT_EQ(snapshot(other.mountPoint()), otherBefore);
    EXPECT_EQ(f.tc.board.values(core::StatusField::Card1, [](const auto& s) { return s.card(1).image; },
                                {"cardImage"}),
              QList<QVariant>{QStringLiteral("Clean")});
    // The closing empty text takes the message away again once the work is over.
    EXPECT_EQ(f.details(1), (QStringList{"Cleaning Bob's Music...", ""}));
    EXPECT_EQ(f.dapIconUpdates.load(), 1);
}

TEST(CleanUp, LinksAreRemovedAndWhatTheyPointAtStays) {
    QUIVEN_REQUIRE_CARDS();
    ScanFixture f;
    // tmpfs rather than exFAT, which cannot hold symbolic links.
    Card card(f.tc.home.path(), Card::tmpfs("CARD"));
    ASSERT_TRUE(card.mount(f.media + "CARD")) << card.error().toStdString();
    const QString root = card.mountPoint();
    const QString outside = f.tc.home.path() + "/outside";
    // These carry metadata names themselves, so a clean-up that followed a link out of the card
    // would delete something the snapshot of this folder shows.
    writeFile(outside + "/.DS_Store", "outside");
    writeFile(outside + "/._keep", "outside");
    writeFile(outside + "/Trash/file", "outside");
    writeFile(root + "/Music/x.mp3", "song");
    const auto link = [](const QString& target, const QString& at) {
        return ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(at).constData());
    };
    ASSERT_EQ(link(outside + "/Trash", root + "/.Trashes"), 0);
    ASSERT_EQ(link(outside + "/._keep", root + "/._x"), 0);
    ASSERT_EQ(link(outside, root + "/Music/linked"), 0); // a folder named like nothing, leading out
    ASSERT_EQ(link(outside, root + "/Music/._linkedfolder"), 0);
    // Another file system mounted inside the card is not the card's either.
    Card inner(f.tc.home.path(), Card::tmpfs("INNER", 1));
    // The mount point has a metadata name, as do both files in it, so only the file system
    // boundary protects them. Declared after the outer card, inner is destroyed before it.
    ASSERT_TRUE(inner.mount(root + "/._mounted")) << inner.error().toStdString();
    writeFile(root + "/._mounted/.DS_Store", "on another file system");
    writeFile(root + "/._mounted/._song.mp3", "on another file system");
    const auto outsideBefore = snapshot(outside);
    const auto innerBefore = snapshot(inner.mountPoint());
    f.settings().set(core::keys::Card1DriveName, "CARD");

    EXPECT_TRUE(f.onWorker([&] { return f.finish->cleanDrive(root, 1); }).isDone());

    EXPECT_EQ(snapshot(outside), outsideBefore);
    EXPECT_EQ(snapshot(inner.mountPoint()), innerBefore);
    // Guards against two empty snapshots comparing equal: both planted files must have been seen.
    EXPECT_EQ(innerBefore.size(), 2u);
    const auto after = snapshot(root);
    EXPECT_FALSE(after.count("/.Trashes"));
    EXPECT_FALSE(after.count("/._x"));
    EXPECT_FALSE(after.count("/Music/._linkedfolder"));
    // The link stays because its own name is no metadata, although it leads to the same folder as
    // the removed "._linkedfolder".
    EXPECT_TRUE(after.count("/Music/linked"));
    EXPECT_TRUE(after.count("/Music/x.mp3"));
}

TEST(CleanUp, RootsThatAreNoMountedCardAreLeftAlone) {
    QUIVEN_REQUIRE_CARDS();
    struct Case {
        const char* name;
        QString root; // relative to the home folder when not absolute
        bool trialRun;
        StepOutcome::Kind outcome;
        const char* logged;
    };
    // Refusals come in two kinds: a root that is no mounted card fails the step, while a path that
    // is too short ("/qvn" has 4 characters) or a trial run counts as done with nothing removed.
    const Case cases[] = {
        {"the sentinel, read against the working folder", "ERROR", false, StepOutcome::Kind::Failed,
         "Will not clean ERROR: it is not a mounted card"},
        {"a plain folder in the media folder", "media/PLAIN", false, StepOutcome::Kind::Failed,
         "it is not a mounted card"},
        {"a root shorter than 5 characters", "/qvn", false, StepOutcome::Kind::Done,
         "Clean drive ignoring short path."},
        {"a card in a trial run", "media/CARD", true, StepOutcome::Kind::Done, "Cleaning drive "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScanFixture f;
        testsupport::LogCapture log;
        Card card(f.tc.home.path(), Card::tmpfs("CARD"));
        ASSERT_TRUE(card.mount(f.media + "CARD")) << card.error().toStdString();
        const bool relative = !c.root.startsWith('/');
        const QString folder = relative ? f.tc.home.path() + '/' + c.root : QString();
        // "ERROR" is passed on as it stands while its files lie in the home folder; "media/PLAIN"
        // is passed as the full path below home; "/qvn" is passed unchanged and has no folder, so
        // nothing is planted or compared for it.
        const QString root = c.root == "ERROR" || !relative ? c.root : folder;
        if (relative) {
            plantMetadata(folder);
            plantMusic(folder);
        }
        const auto before = relative ? snapshot(folder) : std::map<QString, QByteArray>();
        f.settings().set(core::keys::Card1DriveName, "CARD");
        f.settings().set(core::keys::Trialrun, c.trialRun);
        // Switched on in every case, so that the setting cannot be the reason why the files stay.
        f.settings().set(core::keys::RemoveOSXGarbage, true);
        const QString previous = QDir::currentPath();
        // Makes "ERROR" resolve to the planted folder, so treating it as a relative path would
        // show as lost files. The working folder belongs to the whole process, hence the restore
        // below, with no ASSERT in between that could skip it.
        QDir::setCurrent(f.tc.home.path());

        const StepOutcome outcome = f.onWorker([&] { return f.finish->cleanDrive(root, 1); });
        // The removal offered on its own refuses such roots too (it does not look at a trial run).
        if (!c.trialRun && relative) {
            // True here does not mean that something was removed; the snapshot compared further
            // down covers this call as well as cleanDrive.
            EXPECT_TRUE(f.onWorker([&] { return f.finish->removeResources(root); }));
        }
        QDir::setCurrent(previous);

        EXPECT_EQ(outcome.kind, c.outcome);
        if (relative) {
            EXPECT_EQ(snapshot(folder), before);
        }
        EXPECT_TRUE(log.saw(c.logged));
        EXPECT_TRUE(f.details(1).isEmpty());
    }
}

// Music of the library kept on the card is never metadata, whatever its name: a library file
// named like an AppleDouble file and one inside ".Trashes" stay, with the folders that hold them;
// the rest of the metadata goes.
TEST(CleanUp, TheLibrarysOwnFilesStayWhateverTheirNames) {
    QUIVEN_REQUIRE_CARDS();
    ScanFixture f;
    Card card(f.tc.home.path(), Card::exfat("CARD"));
    ASSERT_TRUE(card.mount(f.media + "CARD")) << card.error().toStdString();
    const QString root = card.mountPoint();
    plantMetadata(root);
    plantMusic(root);
    const QStringList library = {root + "/Music/A/._x.mp3", root + "/.Trashes/501/y"};
    // The finish step is handed only the address of this object, so it has to outlive the
    // clean-up; both callbacks likewise refer to locals of the test.
    syncengine::LibraryFilesOnCards kept([&] { return library; }, [&] { return QStringList{root}; });
    // Both library files must be known before the clean-up starts, or their survival would prove
    // nothing about the protection.
    ASSERT_EQ(kept.gather()->count, 2);
    f.finish->setLibraryFilesOnCards(&kept);
    f.settings().set(core::keys::Card1DriveName, "CARD");
    f.settings().set(core::keys::RemoveOSXGarbage, true);
    const auto before = snapshot(root);

    EXPECT_TRUE(f.onWorker([&] { return f.finish->cleanDrive(root, 1); }).isDone());

    // Of the 18 names in kGone 14 still go. The four kept are the two library files and the
    // folders "/.Trashes" and "/.Trashes/501", which cannot go while "y" stays in them.
    auto expected = before;
    for (const QString& gone : kGone)
        if (!QStringList({"/Music/A/._x.mp3", "/.Trashes", "/.Trashes/501", "/.Trashes/501/y"})
                 .contains(gone))
            expected.erase(gone);
    EXPECT_EQ(snapshot(root), expected);
}
