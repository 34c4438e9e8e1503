// The list of player configurations, its file, and the switch to another configuration.
#include "app/configurations/multidapwindowcontroller.h"
#include "platform/plist.h"
#include "support/logcapture.h"
#include "support/testhome.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

using app::MultiDapWindowController;
using testsupport::TestContext;

namespace {

// The spaces in this name matter. The list and its file keep them, while the user defaults hold a
// choice with its spaces taken out, so this entry is stored as "DefaultDigitalAudioPlayer".
const QString kDefault = QStringLiteral("Default Digital Audio Player");

// The program's side, recorded: the save notes what the user defaults held at that moment.
struct RecordingOwner : app::MultiDapOwner {
    // Both arguments are kept as references, so the defaults and the event list must outlive the
    // owner. Rig ensures this by declaring them first.
    RecordingOwner(platform::UserDefaults& defaults, QStringList& events)
        : defaults(defaults), events(events) {}
    void saveDef(core::Settings&) override {
        // The defaults are read at the moment of the save. "save:(none)" therefore shows that the
        // save came before the new choice was stored; in the opposite order a switch to "Car"
        // would give "save:Car".
        events << "save:" + defaults.stringValue("multiDapSelectedDap", "(none)");
    }
    // Nothing restarts here. The delay becomes part of the event text, so 0.5 seconds is compared
    // as "relaunch:0.5".
    void relaunchAfterDelay(double seconds) override { events << QString("relaunch:%1").arg(seconds); }
    void closeWindow() override { events << "close"; }

    platform::UserDefaults& defaults;
    QStringList& events;
};

// Members are built in the order they are declared and destroyed in reverse. The controller comes
// last, so it goes before the owner and the context it was given.
struct Rig {
    // The controller is made but setup() is left to each test, because the file and the stored
    // choice must be in place before setup() reads them.
    Rig() { ctl = std::make_unique<MultiDapWindowController>(*tc.ctx, owner); }
    QString path() const { return ctl->configurationsPath(); }
    // The names the file holds; nullopt when there is no file.
    std::optional<QStringList> fileNames() const {
        if (!QFileInfo::exists(path()))
            return std::nullopt;
        const auto root = platform::readPlistFile(path());
        // A file that is there but does not parse gives a one-item list, so a damaged file is
        // never taken for a missing one in the comparisons.
        return root ? std::optional<QStringList>(root->toStringList()) : QStringList{"(unreadable)"};
    }
    void writeList(const QStringList& names) { ASSERT_TRUE(platform::writePlistFile(path(), QVariant(names))); }
    // The name must match exactly, spaces included. A name that is not in the list gives index -1,
    // and that is what selectRow() then receives.
    void select(const QString& name) { ctl->selectRow(static_cast<int>(ctl->configurationNames().indexOf(name))); }
    // The three calls follow a user's steps: open the name field, type, press OK. A refused name
    // leaves the field open, which the cases check through fieldShown.
    void add(const QString& name) {
        ctl->addNewDapButtonClicked();
        ctl->setNewNameText(name);
        ctl->newDapOKButtonPressed();
    }

    TestContext tc;
    QStringList events;
    RecordingOwner owner{tc.ctx->defaults(), events};
    std::unique_ptr<MultiDapWindowController> ctl;
};

TEST(PlayerConfigurations, AddRemoveAndSwitch) {
    struct Case {
        const char* name;
        QStringList before; // the file's names; empty: no file
        std::function<void(Rig&)> act;
        QStringList rows;
        // A row number counted from 0, or nullopt when no row may be selected.
        std::optional<int> selected;
        bool fieldShown;
        std::optional<QStringList> file;
        QString stored; // "multiDapSelectedDap" in the user defaults; "" when absent
        QStringList events;
        int alerts;
    };
    // The cases without a file also check that showing the default entry writes nothing: the file
    // appears only once a name has been accepted. A refused name likewise leaves it absent, or as
    // it was.
    const QList<Case> cases = {
        {"no file: the default alone, selected", {}, [](Rig&) {}, {kDefault}, 0, false, std::nullopt, "", {}, 0},
        {"a new name is listed and written", {}, [](Rig& r) { r.add("Car"); }, {kDefault, "Car"}, 0, false,
         QStringList{kDefault, "Car"}, "", {}, 0},
        {"a name that differs only by spaces is refused", {kDefault, "Car"}, [](Rig& r) { r.add("C ar"); },
         {kDefault, "Car"}, std::nullopt, true, QStringList{kDefault, "Car"}, "", {}, 0},
        {"a name of spaces alone is refused", {}, [](Rig& r) { r.add("   "); }, {kDefault}, 0, true, std::nullopt,
         "", {}, 0},
        {"an empty name is refused", {}, [](Rig& r) { r.add(""); }, {kDefault}, 0, true, std::nullopt, "", {}, 0},
        {"a name with a space is kept; the switch stores it without, after saving", {},
         [](Rig& r) {
             // "My Car" becomes row 1 and keeps its space in the list and the file. The switch
             // then saves under the old state, stores "MyCar", asks for the relaunch and closes,
             // in that order.
             r.add("My Car");
             r.select("My Car");
             r.ctl->switchMultiDapPlayer();
         },
         {kDefault, "My Car"}, 1, false, QStringList{kDefault, "My Car"}, "MyCar",
         {"save:(none)", "relaunch:0.5", "close"}, 0},
        {"the double-click switches too", {kDefault, "Car"},
         [](Rig& r) {
             // The double-click is given no row of its own. It acts on the selected one, so the
             // row has to be selected first.
             r.select("Car");
             r.ctl->doubleClickNewDap();
         },
         {kDefault, "Car"}, 1, false, QStringList{kDefault, "Car"}, "Car", {"save:(none)", "relaunch:0.5", "close"},
         0},
        {"a switch without a selection only closes", {kDefault, "Car"}, [](Rig& r) { r.ctl->switchMultiDapPlayer(); },
         {kDefault, "Car"}, std::nullopt, false, QStringList{kDefault, "Car"}, "", {"close"}, 0},
        {"the default cannot be removed", {kDefault, "Car"},
         [](Rig& r) {
             // The expected alert count is 0: the default is turned down before the question is
             // even asked.
             r.select(kDefault);
             r.ctl->removeOldDapButtonClicked();
         },
         {kDefault, "Car"}, 0, false, QStringList{kDefault, "Car"}, "", {}, 0},
        {"\"No\" keeps the name", {kDefault, "Car"},
         [](Rig& r) {
             // The answer is the index of a button in the order "No", "Yes", so 0 refuses and 1
             // agrees. It has to be scripted before the click, because the question is answered
             // during that call.
             r.tc.ui.scriptAlertAnswers({0});
             r.select("Car");
             r.ctl->removeOldDapButtonClicked();
         },
         {kDefault, "Car"}, 1, false, QStringList{kDefault, "Car"}, "", {}, 1},
        {"\"Yes\" removes it from the list and the file", {kDefault, "Car", "Bike"},
         [](Rig& r) {
             // "Car" is row 1 of three. After its removal "Bike" moves up from row 2 to row 1, and
             // the selection is cleared rather than passed on to it.
             r.tc.ui.scriptAlertAnswers({1});
             r.select("Car");
             r.ctl->removeOldDapButtonClicked();
         },
         {kDefault, "Bike"}, std::nullopt, false, QStringList{kDefault, "Bike"}, "", {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        // A setting belonging to "Car" is planted in each case, so that the check after the action
        // can show that even a removal leaves it alone.
        r.tc.ctx->defaults().setValue("Car.cutoff", 5);
        // An empty list means that no file is written at all, which is a different start from a
        // file holding an empty list.
        if (!c.before.isEmpty())
            r.writeList(c.before);
        // With two names and nothing stored, setup() selects no row; with the default alone it
        // selects row 0. This explains the nullopt in the cases that never select a row
        // themselves.
        r.ctl->setup();
        c.act(r);
        EXPECT_EQ(r.ctl->configurationNames(), c.rows);
        EXPECT_EQ(r.ctl->selectedRow(), c.selected);
        EXPECT_EQ(r.ctl->newNameFieldShown(), c.fieldShown);
        EXPECT_EQ(r.fileNames(), c.file);
        EXPECT_EQ(r.tc.ctx->defaults().stringValue("multiDapSelectedDap"), c.stored);
        EXPECT_EQ(r.events, c.events);
        EXPECT_EQ(r.tc.ui.alerts().size(), c.alerts);
        // A removed configuration keeps its settings.
        EXPECT_EQ(r.tc.ctx->defaults().integerValue("Car.cutoff"), 5);
        // The running program keeps the configuration it loaded: its quit saves under that name.
        EXPECT_FALSE(r.tc.ctx->settings().has(core::keys::MultiDapSelectedDap));
        // The written file must also be well-formed XML to another parser. The check needs xmllint
        // on the search path: if it cannot start, waitForFinished() returns false and the test
        // stops there.
        if (c.file) {
            QProcess lint;
            lint.start("xmllint", {"--noout", r.path()});
            ASSERT_TRUE(lint.waitForFinished(10000));
            EXPECT_EQ(lint.exitCode(), 0) << lint.readAllStandardError().toStdString();
        }
    }
}

// No answer is scripted, so this test sees the question exactly as it is put. The button order
// checked here is what gives the answers 0 and 1 their meaning in the other tests.
TEST(PlayerConfigurations, TheRemovalQuestionNamesTheConfiguration) {
    Rig r;
    r.writeList({kDefault, "Car"});
    r.ctl->setup();
    r.select("Car");
    r.ctl->removeOldDapButtonClicked();
    ASSERT_EQ(r.tc.ui.alerts().size(), 1);
    const core::Alert a = r.tc.ui.alerts().first();
    EXPECT_EQ(a.message, "Are you sure you want to delete the settings for this dap?");
    EXPECT_EQ(a.informativeText, "Car");
    EXPECT_EQ(a.buttons, (QStringList{"No", "Yes"}));
    // The scripted fake pressed the first button, "No".
    EXPECT_EQ(r.ctl->configurationNames(), (QStringList{kDefault, "Car"}));
}

// The stored choice has no spaces, so it is matched against each row's name with the spaces
// removed. "My Car" and "MyCar" both become "MyCar", and the later one, row 2, is selected.
TEST(PlayerConfigurations, TheStoredChoiceSelectsItsRow) {
    struct Case {
        const char* name;
        QStringList names;
        // An invalid value stands for nothing stored. The single row is then selected even though
        // its name is not the default's.
        QVariant stored;
        std::optional<int> selected;
    };
    const QList<Case> cases = {
        {"names that differ only by spaces: the later row", {kDefault, "My Car", "MyCar"}, "MyCar", 2},
        {"one row and nothing stored: that row", {"Car"}, {}, 0},
        {"the stored name was removed: no row", {kDefault, "Bike"}, "Car", std::nullopt},
        {"the default stored by its space-free name", {kDefault, "Bike"}, "DefaultDigitalAudioPlayer", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        r.writeList(c.names);
        // The choice must be stored before setup(), which works out the selected row from it.
        r.tc.ctx->defaults().setValue("multiDapSelectedDap", c.stored);
        r.ctl->setup();
        EXPECT_EQ(r.ctl->configurationNames(), c.names);
        EXPECT_EQ(r.ctl->selectedRow(), c.selected);
    }
}

// A file that is no list of names: the default entry stands in, and the file is kept aside, not
// overwritten, when the list is next written.
TEST(PlayerConfigurations, AnUnreadableFileGivesTheDefaultAndIsKeptAside) {
    // The last case is a valid property list whose first item is a good name. One item of another
    // type is enough for the whole file to be treated as unreadable; the expected rows alone would
    // not show this, but the log line and the kept file do.
    const QList<QPair<const char*, QByteArray>> cases = {
        {"garbage", QByteArray("this is not a property list\n")},
        {"a binary property list",
         QByteArray::fromHex("62706c6973743030a201025f101c44656661756c74204469676974616c20417564696f20506c617965"
                             "7253436172080b2a000000000000010100000000000000030000000000000000000000000000002e")},
        {"a list holding a number", platform::toXmlPlist(QVariantList{kDefault, qint64(7)})},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        // The capture starts before the rig, so it is already listening when setup() logs the
        // failed read.
        testsupport::LogCapture log;
        Rig r;
        // Opening a file for writing does not create its folder, so the folder is made first.
        QDir().mkpath(r.tc.ctx->locations().applicationSupport());
        {
            // The inner block closes the file, so that all its bytes are on disk before setup()
            // reads them.
            QFile f(r.path());
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(bytes);
        }
        r.ctl->setup();
        EXPECT_EQ(r.ctl->configurationNames(), QStringList{kDefault});
        EXPECT_EQ(r.ctl->selectedRow(), 0);
        EXPECT_TRUE(log.saw("Could not read the player configurations"));
        // Adding a name causes the next write of the list. Only the default and the new name go
        // into the fresh file; nothing is rescued from the old one.
        r.add("Car");
        EXPECT_EQ(r.fileNames(), (QStringList{kDefault, "Car"}));
        // The old content must be found byte for byte under the same path with ".damaged" added.
        QFile aside(r.path() + ".damaged");
        ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
        EXPECT_EQ(aside.readAll(), bytes);
    }
}

// A restart without a stored choice would bring the old configuration back, so a failed write has
// to stop the switch before the relaunch and the close.
TEST(PlayerConfigurations, AChoiceThatCannotBeStoredIsSaidAndNothingRestarts) {
    Rig r;
    r.writeList({kDefault, "Car"});
    r.ctl->setup();
    r.select("Car");
    // The user defaults' folder becomes a plain file: no write can land there.
    const QString folder = QFileInfo(r.tc.ctx->defaults().path()).absolutePath();
    ASSERT_TRUE(QDir(folder).removeRecursively());
    {
        // Removing the folder would not be enough, since a write could create it again. A plain
        // file of the same name prevents that.
        QFile blocker(folder);
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    r.ctl->switchMultiDapPlayer();
    // The save had already run when the failure showed. Neither "relaunch" nor "close" follows, so
    // the window stays open with row 1 still selected for another try.
    EXPECT_EQ(r.events, QStringList{"save:(none)"});
    ASSERT_EQ(r.tc.ui.alerts().size(), 1);
    EXPECT_EQ(r.tc.ui.alerts().first().message, "Could not switch to this player configuration");
    EXPECT_FALSE(r.tc.ui.alerts().first().informativeText.isEmpty());
    EXPECT_EQ(r.ctl->selectedRow(), 1);
}

} // namespace
