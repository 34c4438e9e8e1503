// Tables: side roots and names, mountinfo lines, the MTP storage-list test, error descriptions,
// the drive panel's filter and the path guard's lexical rules.
#include "harness.h"

#include <gtest/gtest.h>

using drivestest::Harness;
using drivestest::S;
using player::DriveNames;

// Each row fills the settings of a fresh harness, asks for one side's root, then reads the MTP
// names back, because the lookup may write to the settings as well as read them.
TEST(DriveNamesTable, RootsAndNames) {
    struct Case {
        bool mtp;
        const char* name1; // nullptr: absent
        const char* mtp1;  // nullptr: absent
        const char* mtp2;
        // Only 1 and 2 name a card; the rows with 3 and 100 get ERROR below the base, and the last
        // one shows that this holds in MTP mode too.
        int side;
        bool ignoringMTP, ignoringNormal;
        const char* root; // "<base>" stands for the base
        // What the settings must hold after the call; nullptr means the key must still be absent,
        // not merely empty.
        const char *mtp1After, *mtp2After;
    };
    const char* undef = "_undefined_error_no_mtp_name";
    // With MTP on and ignoringMTP off, a missing or empty name turns into the sentinel. The third
    // row asks for side 1 only, yet card 2's absent name is filled in as well. In the fourth,
    // ignoringMTP answers the volume root and leaves both names absent. In the fifth, MTP is off
    // but ignoringNormal still picks the MTP name, so side 2 gives "SD".
    const Case cases[] = {
        {false, "CARD", "Phone", "SD", 1, false, false, "<base>CARD", "Phone", "SD"},
        {true, "CARD", "", "SD", 1, false, false, undef, undef, "SD"}, // empty: the sentinel, kept
        {true, "CARD", "Phone", nullptr, 1, false, false, "Phone", "Phone", undef}, // card 2 normalised too
        {true, "CARD", nullptr, nullptr, 1, true, false, "<base>CARD", nullptr,
         nullptr}, // volume root, untouched
        {false, "CARD", "Phone", "SD", 2, false, true, "SD", "Phone", "SD"},
        {false, nullptr, "Phone", "SD", 1, false, false, "<base>", "Phone", "SD"},
        {false, "CARD", "Phone", "SD", 3, false, false, "<base>ERROR", "Phone", "SD"},
        {true, "CARD", "Phone", "SD", 100, false, false, "<base>ERROR", "Phone", "SD"},
    };
    for (const Case& c : cases) {
        // A new harness for each row: a sentinel stored by one row would otherwise be found as a
        // name by the next.
        Harness h;
        auto& s = h.settings();
        const QString base = h.media;
        s.set(core::keys::Mtpdevice, c.mtp);
        // An invalid QVariant stands for an absent value, which these rows keep apart from an
        // empty string such as the second row's Card1MTPName.
        s.setAnyValue(core::keys::Card1DriveName, c.name1 ? QVariant(S(c.name1)) : QVariant());
        s.setAnyValue(core::keys::Card1MTPName, c.mtp1 ? QVariant(S(c.mtp1)) : QVariant());
        s.setAnyValue(core::keys::Card2MTPName, c.mtp2 ? QVariant(S(c.mtp2)) : QVariant());
        // The base comes from the harness and is known only at run time, so the table holds a
        // placeholder. No separator is added: the base ends in its own slash, and an absent drive
        // name leaves the base alone.
        const QString expected = S(c.root).replace(QStringLiteral("<base>"), base);
        const QString what = QStringLiteral("side %1 mtp %2 %3%4")
                                 .arg(c.side)
                                 .arg(c.mtp)
                                 .arg(c.ignoringMTP)
                                 .arg(c.ignoringNormal);
        // The root is asked for before the names are compared, since it is this call that stores
        // the sentinel.
        EXPECT_EQ(h.drives->names.dapMountedDrive(c.side, c.ignoringMTP, c.ignoringNormal), expected)
            << what.toStdString();
        EXPECT_EQ(s.value(core::keys::Card1MTPName),
                  c.mtp1After ? QVariant(S(c.mtp1After)) : QVariant())
            << what.toStdString();
        EXPECT_EQ(s.value(core::keys::Card2MTPName),
                  c.mtp2After ? QVariant(S(c.mtp2After)) : QVariant())
            << what.toStdString();
        // A second call gives the same.
        EXPECT_EQ(h.drives->names.dapMountedDrive(c.side, c.ignoringMTP, c.ignoringNormal), expected);
    }

    Harness h;
    DriveNames& n = h.drives->names;
    auto& s = h.settings();
    // A known side without a stored name gives an empty string; ERROR is kept for sides that do
    // not exist.
    s.clear(core::keys::Card2DriveName);
    EXPECT_EQ(n.dapMountedShortDrive(2), QString());
    EXPECT_EQ(n.dapMountedShortDriveForDisplay(2), QString());
    for (int side : {3, 100}) {
        EXPECT_EQ(n.dapMountedShortDrive(side), S("ERROR"));
        EXPECT_EQ(n.dapMountedShortDriveForDisplay(side), S("ERROR"));
        EXPECT_EQ(n.dapInternalDrive(side), S("ERROR"));
    }
    s.set(core::keys::Mtpdevice, true);
    s.set(core::keys::Card1MTPName, S("Phone"));
    s.set(core::keys::Card1DriveName, S("CARD"));
    // In MTP mode the display form shows the device's storage name, while the plain short form
    // keeps the volume name.
    EXPECT_EQ(n.dapMountedShortDriveForDisplay(1), S("Phone"));
    EXPECT_EQ(n.dapMountedShortDrive(1), S("CARD"));

    s.set(core::keys::Card1InternalName, S("A:"));
    s.set(core::keys::Card2InternalName, S("B:"));
    s.set(core::keys::IgnorePathsOnSingleStorage, true);
    for (int cutoff : {0, 13, 26}) {
        s.set(core::keys::Cutoff, cutoff);
        // A cutoff of 13 keeps both cards in use; 0 and 26 each leave a single one, and with
        // IgnorePathsOnSingleStorage set the internal names then go blank.
        const bool single = cutoff != 13;
        EXPECT_EQ(n.dapInternalDrive(1), single ? QString() : S("A:")) << cutoff;
        EXPECT_EQ(n.dapInternalDrive(2), single ? QString() : S("B:")) << cutoff;
        // On single storage even an unknown side gives an empty string, so that rule wins over the
        // ERROR answer.
        EXPECT_EQ(n.dapInternalDrive(3), single ? QString() : S("ERROR")) << cutoff;
    }
    EXPECT_EQ(n.displayPath(h.media + S("CARD/Music")), S("CARD/Music"));
}

// The roots are asked for at every track of a scan, and answered from what the settings were
// when last asked: every change of them must show in the very next answer.
TEST(DriveNamesTable, EachChangeOfTheSettingsShowsInTheNextAnswer) {
    Harness h;
    DriveNames& n = h.drives->names;
    auto& s = h.settings();
    const QString base = h.media;
    s.set(core::keys::Mtpdevice, false);
    s.set(core::keys::Card1DriveName, S("CARD"));
    s.set(core::keys::Card2DriveName, S("OTHER"));
    s.set(core::keys::Card1MTPName, S("Phone"));
    s.set(core::keys::Card2MTPName, S("SD"));
    // These first answers give the lookup something to remember; without them the changes below
    // could not reveal a stale root.
    ASSERT_EQ(n.dapMountedDrive(1), base + S("CARD"));
    ASSERT_EQ(n.dapMountedDrive(2), base + S("OTHER"));

    s.set(core::keys::Card1DriveName, S("RENAMED"));
    EXPECT_EQ(n.dapMountedDrive(1), base + S("RENAMED"));
    // Renaming card 1 must not disturb the answer for card 2.
    EXPECT_EQ(n.dapMountedDrive(2), base + S("OTHER"));
    // The base is part of both the ordinary root and the one asked for with ignoringMTP, so both
    // must follow the change.
    s.set(core::keys::PathPartOfDriveName, S("/mnt/"));
    EXPECT_EQ(n.dapMountedDrive(1), S("/mnt/RENAMED"));
    EXPECT_EQ(n.dapMountedDrive(1, true, false), S("/mnt/RENAMED"));

    s.set(core::keys::Mtpdevice, true);
    EXPECT_EQ(n.dapMountedDrive(1), S("Phone"));
    EXPECT_EQ(n.dapMountedDrive(1, true, false), S("/mnt/RENAMED")); // the volume root, asked apart
    // A name cleared while answers are known: the sentinel is written again and answered.
    s.set(core::keys::Card2MTPName, QString());
    EXPECT_EQ(n.dapMountedDrive(2), S("_undefined_error_no_mtp_name"));
    // The sentinel has to reach the settings too, not only the answer, even though a usable name
    // was known before.
    EXPECT_EQ(s.value(core::keys::Card2MTPName), QVariant(S("_undefined_error_no_mtp_name")));
    EXPECT_EQ(n.dapMountedDrive(2), S("_undefined_error_no_mtp_name"));
    s.set(core::keys::Card2MTPName, S("SD2"));
    EXPECT_EQ(n.dapMountedDrive(2), S("SD2"));
    s.set(core::keys::Mtpdevice, false);
    // Leaving MTP mode brings back card 2's volume name from the start, now joined to the base
    // that was changed in between.
    EXPECT_EQ(n.dapMountedDrive(2), S("/mnt/OTHER"));
}

TEST(MountInfoLines, FieldsEscapesAndStacks) {
    struct Case {
        const char* line;
        bool valid;
        int id;
        const char* mountPoint;
        const char* fsType;
        const char* source;
        // The number of fields between the mount options and the lone "-". It varies from line to
        // line, so the type and source can only be found from the separator: "shared:5 master:2
        // propagate_from:1" counts 3.
        int optional;
        // True when either the mount's own options or the superblock's options after the source
        // say ro.
        bool readOnly;
    };
    // Escapes are a backslash and three octal digits: \040 is a space and \134 a backslash.
    // \342\202\254 are the three UTF-8 bytes of one euro sign, so the bytes must be unescaped
    // before the text is decoded. \09 stays as written. A missing separator, an id that is no
    // number, a relative mount point or an empty line gives no entry at all.
    const Case cases[] = {
        {"36 35 98:0 /mnt1 /mnt2 rw,noatime master:1 - ext3 /dev/root rw,errors=continue", true, 36, "/mnt2",
         "ext3", "/dev/root", 1, false},
        {"67 47 7:0 / /media/u/MY\\040CARD rw,nosuid - fuseblk /dev/loop0 rw,user_id=0", true, 67,
         "/media/u/MY CARD", "fuseblk", "/dev/loop0", 0, false},
        {"70 47 0:50 / /m/tab\\011and\\134slash ro,relatime shared:5 master:2 propagate_from:1 - tmpfs "
         "tmp\\040fs "
         "ro,size=4k",
         true, 70, "/m/tab\tand\\slash", "tmpfs", "tmp fs", 3, true},
        {"71 47 0:51 / /m/x rw - tmpfs tmpfs ro", true, 71, "/m/x", "tmpfs", "tmpfs", 0, true}, // super ro
        {"72 47 0:52 / /m/\\342\\202\\254 rw - tmpfs t rw", true, 72, "/m/\xe2\x82\xac", "tmpfs", "t", 0,
         false},
        {"73 47 0:53 / /m/bad\\09 rw - tmpfs t rw", true, 73, "/m/bad\\09", "tmpfs", "t", 0,
         false},                                                                          // not octal
        {"74 47 0:54 / /m/y rw shared:1 ext4 /dev/x rw", false, 0, "", "", "", 0, false}, // no "-"
        {"x 47 0:54 / /m/y rw - ext4 /dev/x rw", false, 0, "", "", "", 0, false},
        {"75 47 0:54 / relative rw - ext4 /dev/x rw", false, 0, "", "", "", 0, false},
        {"", false, 0, "", "", "", 0, false},
    };
    for (const Case& c : cases) {
        const auto e = platform::parseMountInfoLine(QByteArray(c.line));
        // An assertion, because the checks below dereference the entry; a rejected line leaves the
        // loop body before its placeholder fields are compared.
        ASSERT_EQ(e.has_value(), c.valid) << c.line;
        if (!e)
            continue;
        EXPECT_EQ(e->mountId, c.id) << c.line;
        EXPECT_EQ(e->mountPoint, S(c.mountPoint)) << c.line;
        EXPECT_EQ(e->fsType, S(c.fsType)) << c.line;
        EXPECT_EQ(e->source, S(c.source)) << c.line;
        EXPECT_EQ(e->optionalFields.size(), c.optional) << c.line;
        EXPECT_EQ(e->readOnly(), c.readOnly) << c.line;
    }

    // Two mounts stacked on one point: the later line is on top.
    const auto table =
        platform::MountSnapshot::fromText("80 47 7:1 / /media/u/CARD rw - fuseblk /dev/loop1 rw\n"
                                          "81 47 0:60 / /media/u/OTHER rw - tmpfs t rw\n"
                                          "82 80 7:2 / /media/u/CARD ro - fuseblk /dev/loop2 ro\n");
    ASSERT_NE(table.at(S("/media/u/CARD")), nullptr);
    // Mounts 80 and 82 share the point, with an unrelated one between them; the later must win
    // although the two lines are not adjacent.
    EXPECT_EQ(table.at(S("/media/u/CARD"))->mountId, 82);
    EXPECT_TRUE(table.at(S("/media/u/CARD"))->readOnly());
    // The covered mount cannot be reached by its path any more, but its id still finds it.
    EXPECT_EQ(table.byId(80)->source, S("/dev/loop1"));
    // The lookup compares the whole path: a trailing slash or a parent folder finds nothing, and
    // no enclosing mount is offered instead.
    EXPECT_EQ(table.at(S("/media/u/CARD/")), nullptr);
    EXPECT_EQ(table.at(S("/media/u")), nullptr);
}

TEST(MountChecksTable, StorageListAndErrorDescriptions) {
    Harness h;
    auto& s = h.settings();
    s.set(core::keys::Mtpdevice, true);
    // Two storages and a final line break, then one without it.
    h.sim.addStorage(S("sd"), 131073, S("SD"), S("SD card"), 2000000);
    // The list is read after the second storage has been added, so the raw text holds both names
    // asked for below.
    h.storages->ForceReadStoragesRaw();
    const QString raw = h.storages->getStoragesRaw();
    ASSERT_TRUE(raw.endsWith(QLatin1Char('\n'))) << raw.toStdString();
    player::MountChecks& m = h.drives->checks;
    EXPECT_TRUE(m.isMounted(S("Internal shared storage"), false));
    EXPECT_TRUE(m.isMounted(S("SD card"), true));
    EXPECT_FALSE(m.isMounted(S("_undefined_error_no_mtp_name"), false));
    EXPECT_FALSE(m.isMounted(S("SD"), false)); // the label is not the name
    // These are texts that C formatting can print for a null pointer; they must not pass for
    // storage names.
    for (const char* missing : {"(null)", "(nil)", "(nul)"})
        EXPECT_FALSE(m.isMounted(S(missing), false, false, true)) << missing;
    // An empty name must be refused explicitly in effect, since a plain text search would find it
    // in every list.
    EXPECT_FALSE(m.isMounted(QString(), false));

    // Outside MTP mode with ignoringNormal the list decides; a volume path is tested as a volume.
    s.set(core::keys::Mtpdevice, false);
    EXPECT_TRUE(m.isMounted(S("SD card"), false, false, true));
    // The same name without ignoringNormal is taken as a volume outside MTP mode, and the storage
    // list no longer helps it.
    EXPECT_FALSE(m.isMounted(S("SD card"), false));
    s.set(core::keys::Mtpdevice, true);
    EXPECT_FALSE(m.isMounted(h.media + S("CARD"), false, true));

    struct Desc {
        const char* text;
        const char* description;
    };
    // A description comes out only of the text with exactly four quotes, that is two quoted parts;
    // other counts, or an empty first part, give an empty string.
    const Desc descs[] = {
        {"Error Domain=NSPOSIXErrorDomain Code=30 \"Read-only file system\" "
         "UserInfo={NSLocalizedDescription=\"Read-only file system\"}",
         "Read-only file system"},
        {"Error Domain=X Code=1 \"one\"", ""}, // two quotes
        {"\"a\" \"b\" \"c\" \"d\"", ""},       // eight quotes
        {"x \"\" y \"z\"", ""},                // four quotes, empty first part
        {"", ""},
    };
    for (const Desc& d : descs)
        EXPECT_EQ(player::MountChecks::descriptionFromNSError(S(d.text)), S(d.description)) << d.text;
    // The two functions must agree on the format: what posixErrorDescription builds from an errno
    // value is taken apart again to the system's plain message.
    EXPECT_EQ(player::MountChecks::descriptionFromNSError(player::MountChecks::posixErrorDescription(EROFS)),
              S("Read-only file system"));
    EXPECT_EQ(player::MountChecks::descriptionFromNSError(player::MountChecks::posixErrorDescription(ENOENT)),
              S("No such file or directory"));

    // The form over a URL: a mount point of a volume that can be written and unmounted.
    QUIVEN_REQUIRE_CARDS();
    // Both cards use the same file system and differ in the read-only flag, so a different answer
    // for their roots comes from the mount mode.
    testsupport::Card rw(h.home.path(), testsupport::Card::tmpfs(S("RW")));
    testsupport::Card ro(h.home.path(), testsupport::Card::tmpfs(S("RO")));
    ASSERT_TRUE(rw.mount(h.media + S("RW"))) << rw.error().toStdString();
    ASSERT_TRUE(ro.mount(h.media + S("RO"), true)) << ro.error().toStdString();
    // The folder is created so that its row tests an existing directory that is not a mount point,
    // rather than a missing path.
    QDir().mkpath(h.media + S("RW/Music"));
    struct Url {
        QUrl url;
        bool mounted;
    };
    // A trailing slash is accepted here, unlike in the snapshot's lookup. The https row carries
    // the path of a mounted card and still fails, because only a local file URL can name a volume.
    const Url urls[] = {
        {QUrl::fromLocalFile(h.media + S("RW")), true},
        {QUrl::fromLocalFile(h.media + S("RW/")), true},
        {QUrl::fromLocalFile(h.media + S("RW/Music")), false}, // a folder on it is no mount point
        {QUrl::fromLocalFile(h.media + S("RO")), false},       // read-only
        {QUrl::fromLocalFile(h.media), false},
        {QUrl::fromLocalFile(S("/")), false}, // the system's root is never unmounted
        {QUrl(S("https://example.org") + h.media + S("RW")), false},
        {QUrl(), false},
    };
    for (const Url& u : urls)
        EXPECT_EQ(m.isMountedURL(u.url), u.mounted) << u.url.toString().toStdString();
}

TEST(DrivePanelTable, FilterAndValidVolumes) {
    Harness h;
    // A fixed base lets the rows spell out whole paths.
    h.settings().set(core::keys::PathPartOfDriveName, S("/media/u/"));
    player::DriveSelection& d = h.drives->selection;
    struct Case {
        const char* path;
        bool enabled;
    };
    // Folders leading to the base stay enabled so that the user can walk down to it, and so does
    // whatever lies directly in it. One level deeper only certain names pass: sdcard4 does,
    // sdcard5 and Music do not. A .SMVolumes folder directly on a card is disabled itself, but an
    // entry inside it is enabled.
    const Case cases[] = {
        {"/", true}, // on the way to the base
        {"/media", true},
        {"/media/u", true},      // the base itself
        {"/media/u/CARD", true}, // a card's root
        {"/media/u/CARD/sdcard1", true},
        {"/media/u/CARD/sdcard4", true},
        {"/media/u/CARD/sdcard5", false},
        {"/media/u/CARD/Music", false},
        {"/media/u/CARD/.SMVolumes/X", true},
        {"/media/u/CARD/.SMVolumes", false},
        {"/media/u/CARD/Music/.SMVolumes", false},
        {"/media/other", false},
        {"/home", false},
        {"/home/u/Music", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(d.panelShouldEnableURL(S(c.path)), c.enabled) << c.path;
    // Lifting the restriction enables every row, including those refused just before.
    d.setFolderPickerRestricted(false);
    for (const Case& c : cases)
        EXPECT_TRUE(d.panelShouldEnableURL(S(c.path))) << c.path;

    // This test is narrower than the panel's filter: the base may be opened in the panel but is no
    // volume itself. An entry under .SMVolumes counts even outside the base.
    EXPECT_TRUE(d.isValidQuivenVolume(S("/media/u/CARD")));
    EXPECT_TRUE(d.isValidQuivenVolume(S("/mnt/x/.SMVolumes/y")));
    EXPECT_FALSE(d.isValidQuivenVolume(S("/media/u")));
    EXPECT_FALSE(d.isValidQuivenVolume(S("/home/u/stick")));
}

TEST(PathGuardTable, CleanPathsBelowTheRoot) {
    struct Case {
        const char* path;
        // Two separate questions about the text: whether the path is absolute and in plain form,
        // and whether it lies under the root. Neither implies the other, so a guard needs both.
        bool clean, below;
    };
    // For "/m/CARD/../etc/passwd" the prefix matches, so below is true, and only the ".." part
    // makes it unclean. "/m/CARDS/a" is the reverse: clean, but the character after the prefix is
    // no slash. "/m/CARD/" fails both, as it ends in a slash and names nothing after it.
    const Case cases[] = {
        {"/m/CARD/Music/a.mp3", true, true},
        {"/m/CARD/a", true, true},
        {"/m/CARD", true, false}, // the root itself is never changed through the guard
        {"/m/CARD/", false, false},
        {"/m/CARDS/a", true, false},            // a sibling sharing the prefix
        {"/m/CARD/../etc/passwd", false, true}, // below by its text, refused by its form
        {"/m/CARD/./a", false, true},
        {"/m/CARD//a", false, true},
        {"/m/CARD/a/..", false, true},
        {"m/CARD/a", false, false},
        {"", false, false},
        {"/m/CARD/..a/b.", true, true}, // dots inside names are names
    };
    for (const Case& c : cases) {
        EXPECT_EQ(player::PlayerFiles::isCleanAbsolute(S(c.path)), c.clean) << c.path;
        EXPECT_EQ(player::PlayerFiles::isBelow(u"/m/CARD", S(c.path)), c.below) << c.path;
    }
    // The system root is the one path here that may end in a slash and still be clean.
    EXPECT_TRUE(player::PlayerFiles::isCleanAbsolute(u"/"));
}
