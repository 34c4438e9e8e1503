/*
 * Runs the settings layer against a throwaway home folder and compares three views of it: the
 * values in memory, the property list on disk, and the separate file that holds the usage totals.
 * A typical test puts raw keys into the user defaults, calls getDef to load them, changes values
 * with set, calls saveDef, and then reads the file back through a second reader. A restart is
 * played by destroying the context and building a new one on the same home, so values that survive
 * must have come from disk. Listeners and a recording owner capture what the settings tell the
 * window and the program. Deferred saves, calls from worker threads and alerts need the event
 * loop, so those tests pump events before they check.
 */
#include "buildinfo.h"
#include "core/settings.h"
#include "core/settingskeys.h"
#include "platform/dispatch.h"
#include "platform/mainthread.h"
#include "platform/plist.h"
#include "support/settingnames.h"
#include "support/smallfs.h"
#include "support/testhome.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <plist/plist.h>

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <thread>

using testsupport::TestContext;

namespace {

// The build number compiled into this test; a save is expected to store the same text as
// lastBuild, and a load compares the two.
const QString kBuild = QStringLiteral(QUIVEN_BUILD_NUMBER_STRING);

// Starts the program again on the same home: a new context reading the same files.
void relaunch(TestContext& tc) {
    // The old context goes first: make_unique would otherwise build the new one while the old one
    // still exists. Any reference taken from settings() before this call dangles afterwards, which
    // is why the tests fetch it again.
    tc.ctx.reset();
    tc.ctx = std::make_unique<core::AppContext>(tc.home.locations(), core::LaunchValues{}, &tc.ui);
}

// The stored user defaults as a fresh process would find them.
// What the settings told the window: the loads it heard of and the keys to show again.
struct Notices {
    // Declared before token, so both counters are already built when the constructor registers the
    // listener.
    int loads = 0;
    QStringList changed;
    // Used again in the destructor to remove the listener, so these settings must outlive the
    // object. Declare it after the TestContext and do not relaunch while it is in scope.
    core::Settings& settings;
    int token;
    // The callbacks capture this, so the object has to stay where it was built; a copy would leave
    // them pointing at the original.
    explicit Notices(core::Settings& s)
        : settings(s),
          token(s.addListener({[this] { ++loads; }, [this](const core::AnyKey& key) { changed << key.string(); }})) {}
    ~Notices() { settings.removeListener(token); }
};

// Opens a reader of its own on the defaults file instead of asking the context, so a value that
// was only set in memory and not saved does not show up here.
QVariantMap storedDefaults(TestContext& tc) {
    platform::UserDefaults fresh(tc.home.locations().userDefaultsFile());
    return fresh.dictionaryRepresentation();
}

// Gives an invalid QVariant when the file cannot be read as a property list. Callers use toMap on
// the result, so a missing file and an empty dictionary both compare equal to an empty map.
QVariant counterFile(TestContext& tc) {
    return platform::readPlistFile(tc.ctx->settings().persistentStoragePath()).value_or(QVariant());
}

// The program above the settings, as a record: the player's presence it answers and what it was
// asked to do; the start of each save runs onSave when set. Declared before the test's context,
// so it outlives the settings that call it.
struct RecordingOwner final : core::SettingsOwner {
    bool connected = true; // a player there: a lock stays
    QStringList granted;
    int quits = 0;
    int foregrounds = 0;
    // Empty by default. Calling an empty std::function throws, hence the check in
    // collectFromControls.
    std::function<void()> onSave;

    bool isPlayerConnected() override { return connected; }
    void addGrantedMusicFolder(const QString& folder) override { granted << folder; }
    // Only counts the request, so a test can go on and look at the store after a reset has asked
    // the program to end.
    void terminateWithoutSaving() override { ++quits; }
    void becomeForegroundApp() override { ++foregrounds; }
    void collectFromControls() override {
        if (onSave)
            onSave();
    }
};

} // namespace

// Checks the table of settings itself, without loading anything: unique keys, and default values
// that already have the type their row declares.
TEST(SettingsKeys, CatalogueIsConsistent) {
    std::set<QString> seen;
    for (const core::SettingKey& row : core::settingKeys()) {
        // insert reports false in second when the key is already in the set, which is how a
        // duplicate row is found.
        EXPECT_TRUE(seen.insert(row.key).second) << "twice: " << row.key.toStdString();
        // A load default, an initial value and an absent value must have the row's own type,
        // or the load would put a text where a number is read.
        for (const QVariant& v : {row.initial, row.loadDefault, row.absentValue})
            if (v.isValid()) {
                // Converting to the row's type must change nothing. Rows may leave any of the
                // three values out; an invalid QVariant is skipped above.
                EXPECT_EQ(v, core::asType(row.type, v)) << row.key.toStdString();
            }
    }
    // The loop passes trivially on an empty or shortened table, so at least 121 distinct keys are
    // required as well.
    EXPECT_GT(seen.size(), 120u);
}

// Loads from an empty store, so each expected value comes from the catalogue or from a fix-up made
// during the load.
TEST(SettingsLoad, FirstLaunchValues) {
    TestContext tc;
    core::Settings& s = tc.ctx->settings();
    Notices notices(s);
    s.getDef();

    // Which of a row's three values wins differs from key to key, so the table pins the result
    // after the whole load instead of one column of the catalogue. DapName, for instance, ends as
    // Unknown because it follows dapType.
    const std::pair<const char*, QVariant> expected[] = {
        {"cutoff", 13},
        {"artSize", 1500},
        {"compressRate", QStringLiteral("256")},
        {"typeOfTranscode", QStringLiteral("MP3")},
        {"playlistType", QStringLiteral("m3u")},
        {"playlistFolderAction", qint64(1)}, // the absent value, not the load default 3
        {"byteOrderMark", false},            // the absent value, not the initial YES
        {"collectAlbumArt", true},
        {"batchMTPCommands", false}, // vendor 0
        {"dapType", QStringLiteral("Unknown")},
        {"dapName", QStringLiteral("Unknown")},
        {"sortDescriptor", QStringLiteral("Album Artist")},
        {"pathPartOfDriveName", tc.home.path() + QStringLiteral("/media/")},
        {"DAPDirectory", QString("")},
        {"nativeAccess", true},
        {"mostAllowedChanges", qint64(134217728)}, // 0, then raised by the controls refresh
        {"specialcharstriplevel", qint64(4)},
        {"dapNoticeVersion", QStringLiteral("1")},
        {"globalNoticeVersion", QStringLiteral("1")},
        {"slashMode", QStringLiteral("\\")},
        {"playlistEolCharacter", QStringLiteral("n")},
        {"totalSyncs", qint64(0)},
    };
    // The table holds keys as text; settingNamed turns each into the typed key that value expects.
    for (const auto& [key, value] : expected)
        EXPECT_EQ(s.value(testsupport::settingNamed(key)), value) << key;
    // These two have no value at all after a first load, which has tells apart from an empty or
    // zero value.
    EXPECT_FALSE(s.has(core::keys::LastDAPListDownload));
    EXPECT_FALSE(s.has(core::keys::Card1DriveSize));
    EXPECT_TRUE(s.newDapConfiguration());
    EXPECT_EQ(s.dapName(), QStringLiteral("Unknown"));

    // The load ends with one notice, with what the window shows already in memory.
    EXPECT_EQ(notices.loads, 1);
    EXPECT_EQ(s.get(core::keys::SortDescriptor), QStringLiteral("Album Artist"));
    EXPECT_EQ(s.get(core::keys::MostAllowedChanges), 134217728);
    // The position that belongs to the limit of 134217728 checked just above; the two have to move
    // together.
    EXPECT_EQ(s.changeLimitPosition(), 7);
    EXPECT_TRUE(s.get(core::keys::CollectAlbumArt));
    EXPECT_FALSE(s.configurationChosen());
}

// Shows how a stored name is built. With "Car" selected, cutoff is read from and written to
// "Car.cutoff", while the app-wide showInDock keeps its plain name. The default configuration and
// no selection at all both use plain names.
TEST(SettingsLoad, ConfigurationNamesPerPlayerKeys) {
    struct Case {
        // Left invalid when the store should hold no selection.
        QVariant selected;
        const char* key;
        const char* storedName;
    };
    // For the first row, "Car.cutoff" is stored as 5, the load must give 5, the value is changed
    // to 9, and after the save "Car.cutoff" must be 9 while a plain "cutoff" must not exist.
    const Case cases[] = {
        {QStringLiteral("Car"), "cutoff", "Car.cutoff"},
        {QStringLiteral("Car"), "removeLeadingPlaylistSlash", "Car.removeLeadingPlaylistSlash"},
        {QStringLiteral("Car"), "showInDock", "showInDock"},
        {QStringLiteral("DefaultDigitalAudioPlayer"), "cutoff", "cutoff"},
        {QVariant(), "cutoff", "cutoff"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.selected.toString().toStdString() + " " + c.key);
        TestContext tc;
        core::Settings& s = tc.ctx->settings();
        // A stored selection, even of the default configuration, forces the multi-player mode off.
        QVariantMap stored{{QStringLiteral("multiDAP"), true}, {QStringLiteral("multiDAPSerial"), true}};
        // An invalid QVariant must not be stored: the case is about the key being absent, not
        // about it being present with an empty value.
        if (c.selected.isValid())
            stored.insert(QStringLiteral("multiDapSelectedDap"), c.selected);
        const QString name = QString::fromLatin1(c.storedName);
        // The cases use one number and several flags. Flags start as true and are saved as false,
        // cutoff goes from 5 to 9, so a save that wrote nothing would be noticed.
        const bool isFlag = QString::fromLatin1(c.key) != QLatin1String("cutoff");
        const QVariant storedValue = isFlag ? QVariant(true) : QVariant(qint64(5));
        stored.insert(name, storedValue);
        tc.ctx->defaults().apply(stored);

        // Without a selection the multi-player mode stays on: a confirmed player lets the load
        // read per-player keys.
        if (!c.selected.isValid())
            s.setDapCode(QStringLiteral("X1"));
        s.getDef();
        // mN gives the name a per-player key has under the loaded configuration, so the app-wide
        // key is left out here.
        if (c.key != QLatin1String("showInDock")) {
            EXPECT_EQ(s.mN(testsupport::settingNamed(c.key)), name);
        }
        // Both sides go through toLongLong so that one comparison serves flags and numbers: true
        // becomes 1.
        EXPECT_EQ(s.value(testsupport::settingNamed(c.key)).toLongLong(), storedValue.toLongLong());
        EXPECT_EQ(s.get(core::keys::MultiDAP), !c.selected.isValid());
        EXPECT_EQ(s.get(core::keys::MultiDAPSerial), !c.selected.isValid());
        // The window hides the multi-player boxes after a load that found a selection.
        EXPECT_EQ(s.configurationChosen(), c.selected.isValid());

        // The save writes the value back under the same name, and nothing under the other.
        s.setAnyValue(testsupport::settingNamed(c.key), isFlag ? QVariant(false) : QVariant(9));
        s.saveDef();
        const QVariantMap after = storedDefaults(tc);
        // A missing key would read as 0, which is just what the flag cases expect, so its presence
        // is checked first.
        ASSERT_TRUE(after.contains(name));
        EXPECT_EQ(after.value(name).toLongLong(), isFlag ? 0 : 9);
        // Builds the name the value must not appear under: "cutoff" for "Car.cutoff", and
        // "Car.showInDock" for "showInDock".
        const QString other = name.startsWith(QLatin1String("Car.")) ? QString::fromLatin1(c.key)
                                                                     : QStringLiteral("Car.") + c.key;
        EXPECT_FALSE(after.contains(other)) << other.toStdString();
    }
}

// In multi-player mode with no player confirmed, per-player keys are neither read nor written,
// because it is not known whose values they would be. App-wide keys work as usual.
TEST(SettingsLoad, MultiPlayerWithoutConfirmedPlayer) {
    RecordingOwner owner;
    TestContext tc;
    core::Settings& s = tc.ctx->settings();
    Notices notices(s);
    // The per-player values stored here differ from the defaults (5 against 13, "128" against
    // "256"), so reading them by mistake would show.
    tc.ctx->defaults().apply({{QStringLiteral("multiDAP"), true},
                              {QStringLiteral("showInDock"), true},
                              {QStringLiteral("cutoff"), 5},
                              {QStringLiteral("compressRate"), QStringLiteral("128")},
                              {QStringLiteral("configLocked"), true}});
    s.getDef();
    EXPECT_TRUE(s.get(core::keys::MultiDAP));
    EXPECT_TRUE(s.get(core::keys::ShowInDock));        // app-wide keys are read
    EXPECT_EQ(s.get(core::keys::Cutoff), 13);       // per-player keys are not
    EXPECT_EQ(s.get(core::keys::CompressRate), "256"); // a load default
    // The window is still told to show memory: it copies every control back.
    EXPECT_EQ(notices.loads, 1);

    // One per-player and one app-wide change before the same save; only the second may reach the
    // file.
    s.set(core::keys::Cutoff, 20);
    s.set(core::keys::ShowInDock, false);
    s.saveDef();
    // Back at 0, so this shortened kind of save also ends the count that defers overlapping saves.
    EXPECT_EQ(s.saveDefCounter(), 0);
    QVariantMap after = storedDefaults(tc);
    // Memory holds 20 by now, yet the stored 5 has to survive for the player it belongs to.
    EXPECT_EQ(after.value(QStringLiteral("cutoff")).toLongLong(), 5);
    EXPECT_EQ(after.value(QStringLiteral("compressRate")).toString(), "128");
    EXPECT_FALSE(after.value(QStringLiteral("showInDock")).toBool());
    // A full save writes this key, as the test of the saved keys below shows; a save without a
    // confirmed player leaves it out.
    EXPECT_FALSE(after.contains(QStringLiteral("NSQuitAlwaysKeepsWindows")));
    EXPECT_EQ(after.value(QStringLiteral("lastBuild")).toString(), kBuild);

    // The next save is not deferred: it writes at once.
    s.set(core::keys::ShowInDock, true);
    s.saveDef();
    EXPECT_TRUE(storedDefaults(tc).value(QStringLiteral("showInDock")).toBool());

    // Once a player is confirmed, its keys are read, and a locked configuration is unlocked only
    // when no player is known to be connected.
    s.setDapCode(QStringLiteral("X1"));
    s.getDef();
    EXPECT_EQ(s.get(core::keys::Cutoff), 5);
    EXPECT_EQ(s.get(core::keys::CompressRate), "128");
    EXPECT_TRUE(s.get(core::keys::ConfigLocked)); // nothing tells whether one is connected
    owner.connected = true;
    // Until now no owner was set, so there was nobody to ask about the connection and the lock had
    // to stay.
    s.setOwner(&owner);
    s.getDef();
    EXPECT_TRUE(s.get(core::keys::ConfigLocked));
    // With an owner that answers no, the same stored configLocked of true now loads as false.
    owner.connected = false;
    s.getDef();
    EXPECT_FALSE(s.get(core::keys::ConfigLocked));
}

// The usage totals and the build check belong to the program and not to one player, so they must
// work even when the per-player keys are skipped.
TEST(SettingsLoad, MultiPlayerWithoutConfirmedPlayerKeepsTheTotalsAndTheBuildCheck) {
    TestContext tc;
    core::Settings& s = tc.ctx->settings();
    s.getDef();
    s.set(core::keys::TotalSyncs, qint64(12));
    s.set(core::keys::TotalTransferred, qint64(3400));
    // Writes the totals to two places, the user defaults and the counter file; the end of the test
    // relies on the second.
    s.saveDef();
    const QDateTime fetched = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
    // Applied after the save, because saveDef stores the current build as lastBuild and would
    // overwrite the "0" that stands for another build here.
    tc.ctx->defaults().apply({{QStringLiteral("multiDAP"), true},
                              {QStringLiteral("lastDAPListDownload"), fetched},
                              {QStringLiteral("lastBuild"), QStringLiteral("0")}});

    relaunch(tc);
    // The reference s died with the old context in relaunch, so the new settings are bound to a
    // new name.
    core::Settings& again = tc.ctx->settings();
    again.getDef();
    EXPECT_EQ(again.get(core::keys::TotalSyncs), 12);
    EXPECT_EQ(again.get(core::keys::TotalTransferred), 3400);
    // Another build saved last: the known-player list counts as never fetched.
    EXPECT_FALSE(again.value(core::keys::LastDAPListDownload).isValid());
    again.saveDef();

    const QVariantMap stored = storedDefaults(tc);
    EXPECT_EQ(stored.value(QStringLiteral("totalSyncs")).toLongLong(), 12);
    EXPECT_EQ(stored.value(QStringLiteral("totalTransferred")).toLongLong(), 3400);
    EXPECT_EQ(stored.value(QStringLiteral("lastBuild")).toString(), kBuild);
    // The save without a confirmed player must not replace the counter file with zeros or an empty
    // dictionary.
    EXPECT_EQ(counterFile(tc).toMap(), (QVariantMap{{QStringLiteral("totalSyncs"), qint64(12)},
                                                    {QStringLiteral("totalTransferred"), qint64(3400)}}));

    // After a reset the file alone brings the totals back, in this mode too.
    tc.ctx->defaults().removeDomain();
    // Emptying the domain also removed the mode, so it is put back; otherwise the next load would
    // be an ordinary single-player one.
    tc.ctx->defaults().setValue(QStringLiteral("multiDAP"), true);
    relaunch(tc);
    tc.ctx->settings().getDef();
    EXPECT_EQ(tc.ctx->settings().get(core::keys::TotalSyncs), 12);
    EXPECT_EQ(tc.ctx->settings().get(core::keys::TotalTransferred), 3400);
}

// Each case stores raw values, loads them and checks one setting, covering the corrections a load
// makes and what it does with absent keys.
TEST(SettingsLoad, FixUpsOfStoredValues) {
    struct Case {
        const char* name;
        QVariantMap stored;
        // Tells keys that an absent stored value leaves alone from those it resets: artSize keeps
        // an earlier 800, while cutoff goes from 3 back to 13 and card1DriveName is cleared.
        QVariantMap before; // in memory before the load
        const char* key;
        QVariant expected;
    };
    // A whole second in UTC, since a date in an XML property list carries no fraction of a second
    // and must come back equal.
    const QDateTime fetched = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
    // Limits are tested on both sides: artSize 51 and 4096 are kept, 50 and 4097 become 1500.
    // Where two keys interact, the neighbouring rows change one of them: copyType 2 lifts level 2
    // to 4 but leaves 6, and without copyType the 2 stays.
    const Case cases[] = {
        {"artSize 50", {{"artSize", 50}}, {}, "artSize", 1500},
        {"artSize 51", {{"artSize", 51}}, {}, "artSize", 51},
        {"artSize 4096", {{"artSize", 4096}}, {}, "artSize", 4096},
        {"artSize 4097", {{"artSize", 4097}}, {}, "artSize", 1500},
        {"artSize absent keeps", {}, {{"artSize", 800}}, "artSize", 800},
        {"AlbumArtist", {{"sortDescriptor", "AlbumArtist"}}, {}, "sortDescriptor", "Album Artist"},
        {"sort Genre", {{"sortDescriptor", "Genre"}}, {}, "sortDescriptor", "Genre"},
        {"vendor 16642", {{"vendorID", 16642}}, {}, "batchMTPCommands", true},
        {"other vendor", {{"vendorID", 16641}}, {}, "batchMTPCommands", false},
        {"stored batch wins",
         {{"vendorID", 16642}, {"batchMTPCommands", false}},
         {},
         "batchMTPCommands",
         false},
        {"copyType 2",
         {{"copyType", 2}, {"specialcharstriplevel", 2}},
         {},
         "specialcharstriplevel",
         qint64(4)},
        {"copyType 2 level 6",
         {{"copyType", 2}, {"specialcharstriplevel", 6}},
         {},
         "specialcharstriplevel",
         qint64(6)},
        {"copyType 0", {{"specialcharstriplevel", 2}}, {}, "specialcharstriplevel", qint64(2)},
        {"ASCII", {{"useASCIIRepresentation", true}}, {}, "specialcharstriplevel", qint64(5)},
        {"192 kbps", {{"compressRate", "192 kbps"}}, {}, "compressRate", "192"},
        {"320k", {{"compressRate", "320k"}}, {}, "compressRate", "320"},
        {"lastBuild absent", {{"lastDAPListDownload", fetched}}, {}, "lastDAPListDownload", QVariant()},
        {"lastBuild other",
         {{"lastDAPListDownload", fetched}, {"lastBuild", "0"}},
         {},
         "lastDAPListDownload",
         QVariant()},
        {"lastBuild same",
         {{"lastDAPListDownload", fetched}, {"lastBuild", kBuild}},
         {},
         "lastDAPListDownload",
         fetched},
        {"DAPDirectory", {{"DAPDirectory", " Music\n"}}, {}, "DAPDirectory", "Music"},
        {"DAPDirectory not text", {{"DAPDirectory", QByteArray("x")}}, {}, "DAPDirectory", ""},
        {"dapName from type", {{"dapType", "Clip"}}, {}, "dapName", "Clip"},
        {"dapName absent replaces the last one",
         {{"dapType", "Clip"}},
         {{"dapName", "Old"}},
         "dapName",
         "Clip"},
        {"dapName stored", {{"dapType", "Clip"}, {"dapName", "Mine"}}, {}, "dapName", "Mine"},
        {"dapType not text", {{"dapType", QByteArray("x")}}, {}, "dapType", "Unknown"},
        {"notice before intro", {{"globalNoticeVersion", "7"}}, {}, "globalNoticeVersion", "1"},
        {"notice after intro",
         {{"globalNoticeVersion", "7"}, {"hasShownIntro01", true}},
         {},
         "globalNoticeVersion",
         "7"},
        {"XML library mode", {{"audiophileMode", true}}, {}, "nativeAccess", false},
        {"EOL CR LF", {{"playlistEolCharacter", "\r\n"}}, {}, "playlistEolCharacter", "rn"},
        {"EOL typed", {{"playlistEolCharacter", "\\n"}}, {}, "playlistEolCharacter", "n"},
        {"drive name absent clears", {}, {{"card1DriveName", "OLD"}}, "card1DriveName", QVariant()},
        {"card internal name absent keeps", {}, {{"card1InternalName", "OLD"}}, "card1InternalName", "OLD"},
        {"cutoff absent", {}, {{"cutoff", 3}}, "cutoff", 13},
        // A stored value of the wrong kind counts as no value.
        {"text where a date belongs",
         {{"lastDupeDriveWarningDate", "yesterday"}},
         {{"lastDupeDriveWarningDate", fetched}},
         "lastDupeDriveWarningDate",
         QVariant()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestContext tc;
        core::Settings& s = tc.ctx->settings();
        tc.ctx->defaults().apply(c.stored);
        // Set after the store is filled and before the load, so these values play the part of what
        // an earlier load left in memory.
        for (auto it = c.before.cbegin(); it != c.before.cend(); ++it)
            s.setAnyValue(testsupport::settingNamed(it.key()), it.value());
        s.getDef();
        const QVariant got = s.value(testsupport::settingNamed(c.key));
        // Validity is compared apart from the text, because an invalid QVariant also turns into an
        // empty string and would pass for the empty DAPDirectory.
        EXPECT_EQ(got.isValid(), c.expected.isValid());
        if (c.expected.isValid()) {
            // Compared as text so that an int in the table matches a 64-bit number held by the
            // settings.
            EXPECT_EQ(got.toString(), c.expected.toString());
        }
    }
}

// Listeners hear of a load once, after the corrections; a notice sent earlier would make the
// window show the raw "192 kbps" instead of "192".
TEST(SettingsLoad, WhatTheWindowShowsFollowsTheFixUps) {
    TestContext tc;
    core::Settings& s = tc.ctx->settings();
    Notices notices(s);
    tc.ctx->defaults().apply({{QStringLiteral("sortDescriptor"), QStringLiteral("AlbumArtist")},
                              {QStringLiteral("compressRate"), QStringLiteral("192 kbps")},
                              {QStringLiteral("typeOfTranscode"), QStringLiteral("FLAC")},
                              {QStringLiteral("playlistEolCharacter"), QStringLiteral("\r\n")},
                              {QStringLiteral("mtpdevice"), true}});
    s.getDef();
    // Fixed up before the one notice (the window's pop-ups and fields show these: settingswindow).
    EXPECT_EQ(notices.loads, 1);
    EXPECT_EQ(s.get(core::keys::SortDescriptor), QStringLiteral("Album Artist"));
    EXPECT_EQ(s.get(core::keys::CompressRate), QStringLiteral("192"));
    EXPECT_EQ(s.get(core::keys::PlaylistEolCharacter), QStringLiteral("rn"));

    // An unknown line end or sort key is kept as it is.
    TestContext other;
    other.ctx->defaults().apply({{QStringLiteral("playlistEolCharacter"), QStringLiteral("x")},
                                 {QStringLiteral("sortDescriptor"), QStringLiteral("Tempo")}});
    other.ctx->settings().getDef();
    EXPECT_EQ(other.ctx->settings().get(core::keys::PlaylistEolCharacter), "x");
    EXPECT_EQ(other.ctx->settings().get(core::keys::SortDescriptor), "Tempo");
}

// The old flag is turned into level 5 and then deleted from the store by the load itself, before
// any save. Only the name under the selected configuration is touched.
TEST(SettingsLoad, AsciiFlagIsRemovedFromTheStoreUnderItsConfiguration) {
    TestContext tc;
    core::Settings& s = tc.ctx->settings();
    tc.ctx->defaults().apply({{QStringLiteral("multiDapSelectedDap"), QStringLiteral("Car")},
                              {QStringLiteral("Car.useASCIIRepresentation"), true},
                              {QStringLiteral("useASCIIRepresentation"), true}});
    s.getDef();
    EXPECT_EQ(s.get(core::keys::Specialcharstriplevel), 5);
    EXPECT_FALSE(s.get(core::keys::UseASCIIRepresentation));
    EXPECT_FALSE(storedDefaults(tc).contains(QStringLiteral("Car.useASCIIRepresentation")));
    // Another configuration's key is not this load's business.
    EXPECT_TRUE(storedDefaults(tc).contains(QStringLiteral("useASCIIRepresentation")));
    // The level derived from the flag lived only in memory so far, and the flag is gone from the
    // store, so this save is what makes the conversion last.
    s.saveDef();
    EXPECT_EQ(storedDefaults(tc).value(QStringLiteral("Car.specialcharstriplevel")).toLongLong(), 5);
}

// Covers the different ways a save treats a key: written whatever its value, written only when it
// has one, removed when it has none, stored under another name or sense, or not written at all.
TEST(SettingsSave, WhenSetAndRemovedKeysAcrossSaveAndLoad) {
    RecordingOwner owner;
    TestContext tc;
    core::Settings& s = tc.ctx->settings();
    const QDateTime warned = QDateTime::fromSecsSinceEpoch(1600000000, Qt::UTC);
    tc.ctx->defaults().apply({{QStringLiteral("defaultLibrary"), QStringLiteral("/music/lib.xml")},
                              {QStringLiteral("card1DriveSize"), qint64(64000000000)},
                              {QStringLiteral("card1DriveNameAccessData"), QByteArray("blob")},
                              {QStringLiteral("lastDupeDriveWarningDate"), warned},
                              {QStringLiteral("dapType"), QStringLiteral("Clip")},
                              {QStringLiteral("copyType"), 2},
                              {QStringLiteral("noAskToQuit"), true}});
    // Has to come before the load, which hands the folder of the stored library file to the owner:
    // "/music/lib.xml" gives "/music".
    s.setOwner(&owner);
    s.getDef();
    EXPECT_EQ(owner.granted, QStringList{QStringLiteral("/music")});
    EXPECT_EQ(s.get(core::keys::LastDupeDriveWarningDate), warned);

    // Cleared in the same way, yet they end differently: the library and the player type stay in
    // the file, the other three disappear from it.
    for (const char* key : {"defaultLibrary", "card1DriveSize", "card1DriveNameAccessData",
                            "lastDupeDriveWarningDate", "dapType"})
        s.clear(testsupport::settingNamed(key));
    // Stored with the opposite sense under another name: nativeAccess false is expected as
    // audiophileMode true.
    s.set(core::keys::NativeAccess, false);
    s.set(core::keys::HasShownIntro01, true);
    // Four characters as a person would type them, backslash r backslash n; the save stores them
    // as "rn".
    s.set(core::keys::PlaylistEolCharacter, QStringLiteral("\\r\\n"));
    // Set to a value that differs from the stored 2, so the 2 found afterwards proves the key was
    // not written.
    s.set(core::keys::CopyType, 0);
    s.saveDef();

    const QVariantMap after = storedDefaults(tc);
    // An invalid QVariant in this table means the key must be missing from the file.
    const std::pair<const char*, QVariant> expected[] = {
        {"defaultLibrary", QStringLiteral("/music/lib.xml")}, // when set: left in place
        {"dapType", QStringLiteral("Clip")},                  // when set: left in place
        {"card1DriveSize", QVariant()},                       // when set, else removed
        {"card1DriveNameAccessData", QVariant()},
        {"lastDupeDriveWarningDate", QVariant()}, // always: no value removes it
        {"audiophileMode", true},
        {"hasShownIntro", true},
        {"playlistEolCharacter", QStringLiteral("rn")},
        {"NSQuitAlwaysKeepsWindows", true},
        {"lastBuild", kBuild},
        {"copyType", 2},       // never written
        {"noAskToQuit", true}, // never written
        {"mostAllowedChanges", qint64(134217728)},
        {"cutoff", 13},
        {"card1DriveName", QVariant()}, // when set: initial "" then cleared by the load
    };
    for (const auto& [key, value] : expected) {
        const QVariant got = after.value(QString::fromLatin1(key));
        // Checked first because a missing key and an empty text look the same once turned into
        // strings.
        EXPECT_EQ(got.isValid(), value.isValid()) << key;
        if (value.isValid()) {
            EXPECT_EQ(got.toString(), value.toString()) << key;
        }
    }

    // The next launch brings the "when set" values back.
    relaunch(tc);
    // Clearing did not remove the library and the type from the file, so a new load finds them
    // again, while the drive size is really gone.
    tc.ctx->settings().getDef();
    EXPECT_EQ(tc.ctx->settings().get(core::keys::DefaultLibrary), "/music/lib.xml");
    EXPECT_EQ(tc.ctx->settings().get(core::keys::DapType), "Clip");
    EXPECT_FALSE(tc.ctx->settings().has(core::keys::Card1DriveSize));
    EXPECT_FALSE(tc.ctx->settings().nativeAccess());
    EXPECT_FALSE(tc.ctx->settings().newDapConfiguration()); // dbVersion was saved
}

// Values saved with "Car" selected must come back for "Car" and must not leak into the default
// configuration.
TEST(SettingsSave, PerPlayerSettingsOfTwoConfigurationsStayApart) {
    TestContext tc;
    tc.ctx->defaults().setValue(QStringLiteral("multiDapSelectedDap"), QStringLiteral("Car"));
    tc.ctx->settings().getDef();
    tc.ctx->settings().set(core::keys::RemoveLeadingPlaylistSlash, true);
    tc.ctx->settings().set(core::keys::Cutoff, 4);
    tc.ctx->settings().saveDef();

    // A new context forgets what was set above, so the values checked next can only come from the
    // file.
    relaunch(tc);
    tc.ctx->settings().getDef();
    EXPECT_TRUE(tc.ctx->settings().get(core::keys::RemoveLeadingPlaylistSlash));
    EXPECT_EQ(tc.ctx->settings().get(core::keys::Cutoff), 4);

    // The default configuration has its own values.
    tc.ctx->defaults().remove(QStringLiteral("multiDapSelectedDap"));
    relaunch(tc);
    tc.ctx->settings().getDef();
    EXPECT_FALSE(tc.ctx->settings().get(core::keys::RemoveLeadingPlaylistSlash));
    EXPECT_EQ(tc.ctx->settings().get(core::keys::Cutoff), 13);
}

// A save requested from inside a running save must not nest. It returns at once, raises the
// counter and is carried out later from the event loop with the values of that moment.
TEST(SettingsSave, SaveDuringASaveIsDeferredThenSaved) {
    RecordingOwner owner;
    TestContext tc;
    core::Settings& s = tc.ctx->settings();
    s.getDef();
    int saves = 0;
    int counterInside = -1;
    s.setOwner(&owner);
    // Runs at the start of each save. Only the first one asks for another, or the deferred save
    // would in turn defer a further one without end.
    owner.onSave = [&] {
        if (++saves == 1) {
            s.saveDef(); // a save asked for while one is being written
            counterInside = s.saveDefCounter();
        }
    };
    s.saveDef();
    // One for the save in progress and one for the request made inside it.
    EXPECT_EQ(counterInside, 2);
    EXPECT_EQ(s.saveDefCounter(), 0);
    // Still 1, because the inner call returned before it reached the owner; it has only been put
    // off.
    EXPECT_EQ(saves, 1);

    // Changed after the first save finished, so the file still says 13. The deferred save must
    // write 9, which shows that it reads memory when it runs and not when it was asked for.
    s.set(core::keys::Cutoff, 9);
    EXPECT_EQ(storedDefaults(tc).value(QStringLiteral("cutoff")).toLongLong(), 13);
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return saves == 2; }, 15000));
    EXPECT_EQ(storedDefaults(tc).value(QStringLiteral("cutoff")).toLongLong(), 9);
}

// Guards against a counter that stays up and blocks saving for good: after enough overlapping
// attempts it is set back to 0.
TEST(SettingsSave, SixthAttemptForcesTheCounterBack) {
    RecordingOwner owner;
    TestContext tc;
    core::Settings& s = tc.ctx->settings();
    s.getDef();
    int saves = 0;
    QList<int> counters;
    s.setOwner(&owner);
    owner.onSave = [&] {
        if (++saves == 1) {
            for (int i = 0; i < 5; ++i) {
                s.saveDef();
                counters << s.saveDefCounter();
            }
        }
    };
    s.saveDef();
    // The outer save counts as 1, the first four inner calls raise it to 5, and the fifth, the
    // sixth attempt in all, resets it.
    EXPECT_EQ(counters, (QList<int>{2, 3, 4, 5, 0}));
    // Each deferred attempt armed a timer of its own, and each of them saves.
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return saves == 6; }, 15000));
    EXPECT_EQ(s.saveDefCounter(), 0);
}

// Loads and saves may be called from any thread, but the owner must be called on the main thread
// because it collects from the window's controls.
TEST(SettingsSave, WorkerCallsRunOnTheMainThread) {
    RecordingOwner owner;
    TestContext tc;
    core::Settings& s = tc.ctx->settings();
    // Atomic because a broken rule would mean that the callback writes it on the worker while the
    // main thread is running.
    std::atomic<bool> ranOnMain{false};
    s.setOwner(&owner);
    owner.onSave = [&] { ranOnMain = platform::isMainThread(); };
    std::atomic<bool> done{false};
    std::thread worker([&] {
        s.getDef();
        s.set(core::keys::Cutoff, 21);
        s.saveDef();
        done = true;
    });
    // The main thread has to process events here, as the worker's calls need it to do their work.
    // Joining first would leave each waiting for the other.
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return done.load(); }));
    worker.join();
    EXPECT_TRUE(ranOnMain.load());
    EXPECT_EQ(storedDefaults(tc).value(QStringLiteral("cutoff")).toLongLong(), 21);
}

// A reader on another thread must see a configuration whole, before or after a load, and not a mix
// of two.
TEST(SettingsLoad, WorkersSeeOneConfigurationOrTheOtherDuringLoads) {
    TestContext tc;
    core::Settings& s = tc.ctx->settings();
    tc.ctx->defaults().apply({{QStringLiteral("Car.cutoff"), 3},
                              {QStringLiteral("Car.dapType"), QStringLiteral("CarPlayer")},
                              {QStringLiteral("Bike.cutoff"), 20},
                              {QStringLiteral("Bike.dapType"), QStringLiteral("BikePlayer")},
                              {QStringLiteral("multiDapSelectedDap"), QStringLiteral("Car")}});
    // Loads "Car" before the worker starts; otherwise its first snapshots would hold neither
    // configuration and count as mixed.
    s.getDef();
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0}, mixed{0};
    std::thread worker([&] {
        while (!stop.load()) {
            // One snapshot serves all the comparisons. Separate reads from s could fall on both
            // sides of a load and differ without anything being wrong.
            const core::SettingsSnapshot v = s.snapshot();
            // No dapName is stored, so the load derives it from dapType. Checking it too catches a
            // reader let in between reading the type and filling in the name.
            const bool car = v.get(core::keys::Cutoff) == 3 &&
                             v.get(core::keys::DapType) == QStringLiteral("CarPlayer") &&
                             v.get(core::keys::DapName) == QStringLiteral("CarPlayer");
            const bool bike = v.get(core::keys::Cutoff) == 20 &&
                              v.get(core::keys::DapType) == QStringLiteral("BikePlayer") &&
                              v.get(core::keys::DapName) == QStringLiteral("BikePlayer");
            if (!car && !bike)
                ++mixed;
            ++reads;
            // A mutex is not fair: a reader that takes it again at once can hold off the loads
            // for as long as the machine is busy. Real readers pause between reads.
            std::this_thread::yield();
        }
    });
    for (int i = 0; i < 300; ++i) {
        // Even rounds select "Bike" and odd ones "Car", so each load really changes the values the
        // worker compares.
        tc.ctx->defaults().setValue(QStringLiteral("multiDapSelectedDap"),
                                    i % 2 ? QStringLiteral("Car") : QStringLiteral("Bike"));
        s.getDef();
    }
    stop = true;
    worker.join();
    // Without at least one read, finding no mixed snapshot would prove nothing.
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(mixed.load(), 0);
}

// A reset empties the user defaults but leaves the counter file, from which the next start
// restores the totals.
TEST(SettingsCounters, CountersSurviveAResetAndComeBack) {
    RecordingOwner owner;
    TestContext tc;
    core::Settings& s = tc.ctx->settings();
    s.getDef();
    s.set(core::keys::TotalSyncs, qint64(12));
    s.set(core::keys::TotalTransferred, qint64(3400));
    // An ordinary setting as a contrast: after the reset it must return to 13 while the totals
    // come back.
    s.set(core::keys::Cutoff, 2);
    s.saveDef();
    EXPECT_EQ(counterFile(tc).toMap(), (QVariantMap{{QStringLiteral("totalSyncs"), qint64(12)},
                                                    {QStringLiteral("totalTransferred"), qint64(3400)}}));

    s.setOwner(&owner);
    // Replaces the whole store with one marker and asks the owner to end the program without
    // saving, since a normal save on the way out would write the old values back.
    s.resetSettings();
    EXPECT_EQ(owner.quits, 1);
    EXPECT_EQ(storedDefaults(tc), (QVariantMap{{QStringLiteral("wasreset"), QStringLiteral("wasreset")}}));
    // Nothing refills the emptied store before the program has ended.
    s.saveDef();
    // The size is still 1, the marker alone, so the save after the reset was ignored.
    EXPECT_EQ(storedDefaults(tc).size(), 1);

    relaunch(tc);
    core::Settings& again = tc.ctx->settings();
    again.getDef();
    EXPECT_EQ(again.get(core::keys::TotalSyncs), 12);
    EXPECT_EQ(again.get(core::keys::TotalTransferred), 3400);
    EXPECT_EQ(again.get(core::keys::Cutoff), 13);
    // A reset home counts as new, just like a first launch, even though the totals were restored.
    EXPECT_TRUE(again.newDapConfiguration());
}

// Each total is decided by itself: a stored setting wins, and the file only fills in what the
// settings lack.
TEST(SettingsCounters, TotalsInTheSettingsWinOverTheFile) {
    struct Case {
        QVariantMap stored, file;
        qint64 syncs, transferred;
        QVariantMap fileAfterSave;
    };
    // In the first row the settings hold 5 syncs and the file 12, so 5 wins. The settings have no
    // transferred total, so 70 comes from the file, and the save then writes 5 and 70 back to it.
    const Case cases[] = {
        {{{"totalSyncs", 5}},
         {{"totalSyncs", 12}, {"totalTransferred", 70}},
         5,
         70,
         {{"totalSyncs", qint64(5)}, {"totalTransferred", qint64(70)}}},
        {{}, {}, 0, 0, {}},                       // both 0: an empty dictionary
        {{}, {{"totalSyncs", "many"}}, 0, 0, {}}, // not a number: ignored
        {{}, {{"totalSyncs", 9e99}}, 0, 0, {}},   // beyond a 64-bit count: ignored
    };
    for (const Case& c : cases) {
        TestContext tc;
        core::Settings& s = tc.ctx->settings();
        tc.ctx->defaults().apply(c.stored);
        // Left out when empty, so those rows start with no counter file at all. The folder has to
        // be made first, as nothing has been saved in this home yet.
        if (!c.file.isEmpty()) {
            QDir().mkpath(QFileInfo(s.persistentStoragePath()).path());
            ASSERT_TRUE(platform::writePlistFile(s.persistentStoragePath(), c.file));
        }
        s.getDef();
        EXPECT_EQ(s.get(core::keys::TotalSyncs), c.syncs);
        EXPECT_EQ(s.get(core::keys::TotalTransferred), c.transferred);
        s.saveDef();
        EXPECT_EQ(counterFile(tc).toMap(), c.fileAfterSave);
    }
}

// The counter file is a second copy, so failing to write it must not stop the user defaults from
// being saved.
TEST(SettingsCounters, UnwritableCounterFolderStillSavesTheSettings) {
    TestContext tc;
    core::Settings& s = tc.ctx->settings();
    const QString ps = QFileInfo(s.persistentStoragePath()).path();
    // Only the parent of the folder is created; the name of the folder itself is then taken by a
    // plain file, so the save cannot make it.
    QDir().mkpath(QFileInfo(ps).path());
    QFile blocker(ps);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly)); // a file where the folder belongs
    blocker.close();
    s.set(core::keys::TotalSyncs, qint64(3));
    s.saveDef();
    EXPECT_EQ(storedDefaults(tc).value(QStringLiteral("totalSyncs")).toLongLong(), 3);
    // The file in the way belongs to somebody else as far as the save knows, so it must be neither
    // deleted nor replaced.
    EXPECT_TRUE(QFileInfo(ps).isFile());
}

// Setters differ in when they write: the first two reach the store without a saveDef, while
// setSriptCharacters changes only memory and tells the window.
TEST(SettingsSetters, ChangeOneSettingEach) {
    RecordingOwner owner;
    TestContext tc;
    core::Settings& s = tc.ctx->settings();
    s.setOwner(&owner);

    // Sets the inverse in memory, so native access turns off, and stores the flag at once.
    s.setAudiophileMode(true);
    EXPECT_FALSE(s.nativeAccess());
    EXPECT_TRUE(storedDefaults(tc).value(QStringLiteral("audiophileMode")).toBool());

    s.setDockEnabled(true);
    s.setDockEnabled(false);
    EXPECT_EQ(owner.foregrounds, 1); // turning it off waits for the next launch
    EXPECT_FALSE(storedDefaults(tc).value(QStringLiteral("showInDock")).toBool());

    // Puts 1 in both memory and file, so that the change to 4 and the unchanged file can be told
    // apart below.
    s.set(core::keys::Specialcharstriplevel, qint64(1));
    s.saveDef();
    // Registered after the set and the save above, so it hears only what setSriptCharacters
    // causes.
    Notices notices(s);
    s.setSriptCharacters();
    EXPECT_EQ(s.get(core::keys::Specialcharstriplevel), 4);
    // The window is told to show it again, and nothing else is reloaded.
    EXPECT_EQ(notices.changed, QStringList{QStringLiteral("specialcharstriplevel")});
    EXPECT_EQ(notices.loads, 0);
    // It does not save.
    EXPECT_EQ(storedDefaults(tc).value(QStringLiteral("specialcharstriplevel")).toLongLong(), 1);
}

// A save may write only what its own program changed. If it wrote all it holds, the second program
// to save would undo the first one's changes.
TEST(SettingsFile, TwoProgramsOnOneFileKeepEachOthersChanges) {
    TestContext tc;
    // Fills the file and starts again, so that both programs load the same complete set of stored
    // values, with cutoff at 13.
    tc.ctx->settings().getDef();
    tc.ctx->settings().saveDef();
    relaunch(tc);
    tc.ctx->settings().getDef();
    // A second instance on the same home, started at the same time.
    core::AppContext other(tc.home.locations(), core::LaunchValues{}, &tc.ui);
    other.settings().getDef();

    // A key that is no catalogue setting, written by the first program after the second has
    // loaded; the second one's save must keep it.
    tc.ctx->defaults().setValue(QStringLiteral("BMDB/home/u/Music"), QByteArray("grant"));
    other.settings().set(core::keys::Cutoff, 5);
    other.settings().saveDef();
    tc.ctx->settings().set(core::keys::ShowInDock, true);
    // Memory here holds cutoff 13 and the file 5. As this program did not change cutoff, the 5
    // must stay and only showInDock may be added.
    tc.ctx->settings().saveDef(); // its cutoff is still the 13 it loaded

    const QVariantMap stored = storedDefaults(tc);
    EXPECT_EQ(stored.value(QStringLiteral("BMDB/home/u/Music")).toByteArray(), QByteArray("grant"));
    EXPECT_EQ(stored.value(QStringLiteral("cutoff")).toLongLong(), 5);
    EXPECT_TRUE(stored.value(QStringLiteral("showInDock")).toBool());
}

// Checks the file format itself with readers that share no code with the settings: the right types
// and names, and correct escaping.
TEST(SettingsFile, IsAnXmlPropertyListOtherToolsRead) {
    TestContext tc;
    core::Settings& s = tc.ctx->settings();
    tc.ctx->defaults().setValue(QStringLiteral("multiDapSelectedDap"), QStringLiteral("Car"));
    s.getDef();
    // Contains characters that XML must escape; written raw they would make the file unreadable
    // for other tools.
    s.set(core::keys::DAPDirectory, QStringLiteral("Music & <More>"));
    s.saveDef();

    QFile file(tc.home.locations().userDefaultsFile());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray xml = file.readAll();
    EXPECT_TRUE(xml.startsWith("<?xml"));
    EXPECT_TRUE(xml.contains("<!DOCTYPE plist"));

    // libplist, an independent reader.
    plist_t root = nullptr;
    plist_from_xml(xml.constData(), static_cast<uint32_t>(xml.size()), &root);
    ASSERT_NE(root, nullptr);
    ASSERT_EQ(plist_get_node_type(root), PLIST_DICT);
    // Items taken from a dictionary still belong to it, so they are not freed one by one;
    // plist_free on the root releases them all.
    plist_t cutoff = plist_dict_get_item(root, "Car.cutoff");
    ASSERT_NE(cutoff, nullptr);
    // Must be an integer node and not a text or a real number, because other tools go by the node
    // type.
    ASSERT_EQ(plist_get_node_type(cutoff), PLIST_UINT);
    uint64_t n = 0;
    plist_get_uint_val(cutoff, &n);
    EXPECT_EQ(n, 13u);
    plist_t dir = plist_dict_get_item(root, "Car.DAPDirectory");
    ASSERT_NE(dir, nullptr);
    char* text = nullptr;
    // libplist returns a newly allocated copy of the text here, which the caller has to free.
    plist_get_string_val(dir, &text);
    EXPECT_STREQ(text, "Music & <More>");
    free(text);
    // Looked up without "Car." in front, as this key is app-wide.
    plist_t dock = plist_dict_get_item(root, "showInDock");
    ASSERT_NE(dock, nullptr);
    EXPECT_EQ(plist_get_node_type(dock), PLIST_BOOLEAN);
    plist_free(root);

    // An extra check where the tool is installed; without it the test ends here and still passes.
    const QString xmllint = QStandardPaths::findExecutable(QStringLiteral("xmllint"));
    if (!xmllint.isEmpty()) {
        QProcess p;
        p.start(xmllint, {QStringLiteral("--noout"), file.fileName()});
        ASSERT_TRUE(p.waitForFinished(30000));
        EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    }
}

namespace {

// A file that cannot be opened gives a marker text, so it is not mistaken for an empty one.
QByteArray bytesOf(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(unreadable)");
}

// Starts the program again, its log window shown as the first start had it.
core::Settings& restart(TestContext& tc) {
    // The returned reference is good until the next restart, which destroys the settings behind
    // it. Alerts and log lines gather in tc.ui, which outlives the contexts.
    relaunch(tc);
    tc.ctx->setLogWindow(&tc.ui);
    return tc.ctx->settings();
}

// Lets every queued hop run, so that a notice that would come has come.
void settle() {
    // Handling an event can queue another one, so a single pass might stop before the notice
    // arrives.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

} // namespace

// The settings and the usage totals saved where the disk refuses the write: the file from before
// stays whole, the store says it failed, and the person hears of it once however often it is saved.
TEST(SettingsFile, ASaveTheDiskRefusesKeepsTheFileAndIsToldOnce) {
    QUIVEN_REQUIRE_MOUNTS();
    enum class Folder { Settings, Counters };
    // Either the settings file or the counter file is refused, and the other one can still be
    // written. The checks after the restart depend on which.
    const struct {
        const char* what;
        Folder folder;
        bool readOnly;
    } cases[] = {
        {"full settings folder", Folder::Settings, false},
        {"read-only settings folder", Folder::Settings, true},
        {"full counters folder", Folder::Counters, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TestContext tc;
        // A pointer, because the restart at the end of the round creates a new settings object and
        // it has to be pointed at that one.
        core::Settings* s = &tc.ctx->settings();
        const QString settingsFile = tc.ctx->defaults().path();
        const QString countersFile = s->persistentStoragePath();
        const QString refused = c.folder == Folder::Settings ? settingsFile : countersFile;
        // Put over the folder before the first load and save, so that the good copy of the file
        // already lies on the small disk when it is filled or locked.
        testsupport::SmallFileSystem fs(QFileInfo(refused).absolutePath());
        ASSERT_TRUE(fs.ok()) << fs.error().toStdString();
        s->getDef();
        s->set(core::keys::Cutoff, 7);
        s->set(core::keys::TotalSyncs, qint64(3));
        // The last good save, with cutoff 7 and 3 syncs; the refused file must keep exactly this
        // state.
        s->saveDef();
        const QByteArray before = bytesOf(refused);
        ASSERT_TRUE(c.readOnly ? fs.setReadOnly(true) : fs.fill()) << fs.error().toStdString();

        s->set(core::keys::Cutoff, 9);
        s->set(core::keys::TotalSyncs, qint64(4));
        s->saveDef();
        // A second refused save with a new value, which must not lead to a second alert.
        s->set(core::keys::Cutoff, 10);
        s->saveDef();
        EXPECT_EQ(bytesOf(refused), before);
        // The store reports an error only when its own file was refused; trouble with the counter
        // file does not show up there.
        EXPECT_EQ(tc.ctx->defaults().lastError().isEmpty(), c.folder != Folder::Settings);
        ASSERT_TRUE(testsupport::processEventsUntil([&] { return !tc.ui.alerts().isEmpty(); }));
        // The wait above ends at the first alert, so a late second one gets its chance to arrive
        // before they are counted.
        settle();
        ASSERT_EQ(tc.ui.alerts().size(), 1);
        EXPECT_EQ(tc.ui.alerts().first().message, QStringLiteral("Quiven could not save its settings"));
        EXPECT_TRUE(tc.ui.alerts().first().informativeText.contains(refused))
            << tc.ui.alerts().first().informativeText.toStdString();
        EXPECT_EQ(tc.ui.logLines().filter(refused).size(), 1) << tc.ui.logLines().join('\n').toStdString();

        // The next start finds what the last good save stored, not the defaults.
        s = &restart(tc);
        s->getDef();
        // With the settings folder refused, 9 and 10 never reached the disk and 7 is left. With
        // the counters folder refused, the settings were saved as usual and give 10.
        EXPECT_EQ(s->get(core::keys::Cutoff), c.folder == Folder::Settings ? 7 : 10);
        // The other way round: the counter file holds 4 when only the settings were refused, and
        // stays at 3 when it was refused itself.
        EXPECT_EQ(platform::readPlistFile(countersFile).value_or(QVariant()).toMap().value("totalSyncs"),
                  QVariant(qint64(c.folder == Folder::Counters ? 3 : 4)));
    }
}

// A settings file that cannot be read: the person is told once, naming the copy kept of it, the
// program goes on with the defaults, and a second damaged file never replaces the first copy.
TEST(SettingsFile, DamagedFilesAreKeptAndTold) {
    TestContext tc;
    const QString path = tc.ctx->defaults().path();
    // A file cut off in the middle of a value, and one with no content at all; both have to count
    // as damaged.
    const QByteArray damaged[] = {"<?xml version=\"1.0\"?><plist><dict><key>cutoff</key><integer>5", ""};
    // Nothing has been saved in this home yet, so the folder for the hand-written file may not
    // exist.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    // The alerts of both rounds collect in the same tc.ui, so each round expects exactly one more
    // than before.
    qsizetype alerts = 0;
    for (int i = 0; i < 2; ++i) {
        const QString copy = path + (i == 0 ? QStringLiteral(".damaged") : QStringLiteral(".damaged.2"));
        SCOPED_TRACE(copy.toStdString());
        {
            // The inner block closes the file, and so flushes it, before the restart reads it.
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(damaged[i]);
        }
        core::Settings& s = restart(tc);
        s.getDef();
        // The damaged text of the first round does begin with a cutoff of 5, but nothing from a
        // damaged file may be used.
        EXPECT_EQ(s.get(core::keys::Cutoff), 13);
        ASSERT_TRUE(testsupport::processEventsUntil([&] { return tc.ui.alerts().size() > alerts; }));
        s.set(core::keys::Cutoff, 4);
        // Saving over the damaged file must work and must not raise a further alert; the 4 is
        // looked up in the new file below.
        s.saveDef();
        settle();
        ASSERT_EQ(tc.ui.alerts().size(), alerts + 1);
        const core::Alert alert = tc.ui.alerts().last();
        EXPECT_EQ(alert.message, QStringLiteral("A file of Quiven's settings is damaged"));
        EXPECT_TRUE(alert.informativeText.contains(QStringLiteral("kept as ") + copy))
            << alert.informativeText.toStdString();
        EXPECT_FALSE(tc.ui.logLines().filter(copy).isEmpty());
        alerts = tc.ui.alerts().size();
        EXPECT_EQ(storedDefaults(tc).value(QStringLiteral("cutoff")).toLongLong(), 4);
    }
    // Compared only after both rounds: had the second copy taken the first one's name, the first
    // text would be lost by now.
    EXPECT_EQ(bytesOf(path + ".damaged"), damaged[0]);
    EXPECT_EQ(bytesOf(path + ".damaged.2"), damaged[1]);
}

// Stored values of the wrong kind or outside what a setting takes give the setting's default:
// read as they were, "9e99" became the lowest 64-bit number and a "cutoff" of "abc" sent every
// track to card 2.
TEST(SettingsLoad, UnreadableAndOutOfRangeValuesGiveTheDefault) {
    // Limits are tested on both sides: cutoff 26 is kept, 27 and -1 give 13. Readable text is
    // converted, so " 5 " gives 5, and 4.9 is cut to 4. For flags "YES", "no" and "1" are
    // understood, while "abc" falls back to the default.
    const struct {
        const char* key;
        QVariant stored;
        // The setting that holds the value in memory. It differs from the stored key for
        // audiophileMode, which is kept as its inverse nativeAccess: "1" in the file gives false.
        const char* heldAs;
        QVariant loaded;
    } cases[] = {
        {"cutoff", QStringLiteral("abc"), "cutoff", 13},
        {"cutoff", 27, "cutoff", 13},
        {"cutoff", -1, "cutoff", 13},
        {"cutoff", QStringLiteral(" 5 "), "cutoff", 5},
        {"cutoff", 26, "cutoff", 26},
        {"cutoff", 4.9, "cutoff", 4},
        {"totalSyncs", QStringLiteral("9e99"), "totalSyncs", qint64(0)},
        {"totalSyncs", 9e99, "totalSyncs", qint64(0)},
        {"totalSyncs", -9e99, "totalSyncs", qint64(0)},
        {"totalSyncs", QStringLiteral("12"), "totalSyncs", qint64(12)},
        {"totalSyncs", QDateTime(QDate(2020, 1, 1), QTime(0, 0), Qt::UTC), "totalSyncs", qint64(0)},
        {"artSize", 5000, "artSize", 1500},
        {"longestFileName", qint64(1) << 40, "longestFileName", 200},
        {"specialcharstriplevel", 9, "specialcharstriplevel", qint64(4)},
        {"playlistFolderAction", 0, "playlistFolderAction", qint64(1)},
        {"playListEncoding", 3, "playListEncoding", qint64(3)},
        {"slowWaitTimer", QStringLiteral("abc"), "slowWaitTimer", 0.0},
        {"slowWaitTimer", 1e300, "slowWaitTimer", 0.0},
        {"slowWaitTimer", QStringLiteral("2.5"), "slowWaitTimer", 2.5},
        {"findMovedFiles", QStringLiteral("abc"), "findMovedFiles", true},
        {"findMovedFiles", QStringLiteral("no"), "findMovedFiles", false},
        {"byteOrderMark", QStringLiteral("YES"), "byteOrderMark", true},
        {"byteOrderMark", QByteArray("x"), "byteOrderMark", false},
        {"audiophileMode", QStringLiteral("abc"), "nativeAccess", true},
        {"audiophileMode", QStringLiteral("1"), "nativeAccess", false},
    };
    TestContext tc;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + c.stored.toString().toStdString());
        // Replaces the whole file with this one key, so nothing from the case before is left, and
        // then restarts so that the new context reads it from disk.
        ASSERT_TRUE(platform::writePlistFile(tc.ctx->defaults().path(),
                                             QVariantMap{{QString::fromLatin1(c.key), c.stored}}));
        core::Settings& s = restart(tc);
        s.getDef();
        EXPECT_EQ(s.value(testsupport::settingNamed(c.heldAs)), c.loaded);
    }
}
