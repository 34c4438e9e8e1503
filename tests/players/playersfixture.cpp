/*
 * Builds a program context around a local web server and wires the known-player list, the profiles
 * and the player menu to it, with hooks that leave notes. The notes go into the status board's own
 * list of writes, and trace() turns that list into lines from a position taken by mark(). The
 * constructor sets the clock, the machine-id file and the listeners before it builds the profiles
 * and the menu; the destructor takes them down in the opposite direction. A test has to call
 * storeList() before a lookup can find a record.
 */
#include "playersfixture.h"

#include "platform/plist.h"

#include <QDir>
#include <QFile>

namespace players {

// Month, minute and hour all differ, so the stamp shows which is which: 15 becomes 03 on a 12-hour
// clock, and the minute 4 gives 04 in the month's place, where March would give 03.
QDateTime fixedClock() {
    return QDateTime(QDate(2024, 3, 7), QTime(15, 4, 9));
}

// The identifiers are numbers and every other field is a text, switches included ("TRUE"). The
// tests lean on the values: "3.0" lies above the version the fixture runs as, and
// singleDriveSyncMode overrules the FALSE of singleThreaded.
QVariantMap sonaroX1() {
    return {
        {"Name", "Sonaro X1"},
        {"DapType", "Sonaro X1"},
        {"VendorID", qint64(1234)},
        {"ProductID", qint64(100)},
        {"listingNumber", "2"},
        {"minVersion", "3.0"},
        {"supportsFiles", "TRUE"},
        {"supportsPlaylists", "TRUE"},
        {"forceScripts", "TRUE"},
        {"Notice", "Charge it first."},
        {"videoURL", "sonaro x1"},
        {"capitalizeint", "2"},
        {"mustWaitForAllToEject", "FALSE"},
        {"removeOSXGarbage", "TRUE"},
        {"singleThreaded", "FALSE"},
        {"drive1InternalName", "SONARO"},
        {"drive2InternalName", "SONARO SD"},
        {"card1SelectPrompt", "Select the player"},
        {"card2SelectPrompt", "Select the card"},
        {"slashMode", "/"},
        {"playlistExtension", "m3u8"},
        {"playlistEOLType", "rn"},
        {"playlistFolder", "PLAYLISTS"},
        {"playlistMode", "2"},
        {"playListFormat", "1"},
        {"playListHeaderFormat", "0"},
        {"dapDirectory", "MUSIC"},
        {"singleDriveSyncMode", "TRUE"},
        {"splitPlaylists", "TRUE"},
        {"firstCardWaitMessage", "Wait for the player"},
        {"secondCardWaitMessage", "Swap to the card"},
        {"firstCardSelectMessage", "Pick the player"},
        {"secondCardSelectMessage", "Pick the card"},
        {"noBasePathInPlaylist", "TRUE"},
        {"mtpdevice", "FALSE"},
        {"removeLeadingPlaylistSlashes", "TRUE"},
    };
}

// QVariantMap walks its keys in sorted order, so the letters in front decide which record comes
// first: Sonaro X1 before Sonaro X1 Pro, which share identifiers. Another record would move the
// entry counts, and possibly the near matches and the pop-up order, that the tests spell out.
QByteArray fixtureDapList() {
    // Keys give the walking order; listing numbers give the pop-up order.
    const QVariantMap list = {
        {"A-List", QVariantMap{{"Name", "Kel-Vor Quiven DAP List"}, {"Version", "5"}}},
        {"B-SonaroX1", sonaroX1()},
        // The same identifiers, told apart by the product name; identifiers as texts.
        {"C-SonaroX1Pro", QVariantMap{{"Name", "Sonaro X1 Pro"},
                                      {"DapType", "Sonaro X1 Pro"},
                                      {"VendorID", "1234"},
                                      {"ProductID", "100"},
                                      {"listingNumber", "10"},
                                      {"dapDirectory", "PRO"}}},
        {"D-TandelDSP", QVariantMap{{"Name", "Tandel DSP"},
                                    {"DapType", "Tandel"},
                                    {"VendorID", qint64(2000)},
                                    {"ProductID", qint64(1)},
                                    {"listingNumber", "3"},
                                    {"DSPWarning", "Set the player to DSP mode before you sync."},
                                    {"dapDirectory", "TANDEL"}}},
        {"E-StandardAndroid", QVariantMap{{"Name", "Standard Android DAP"},
                                          {"DapType", "Android"},
                                          {"VendorID", qint64(6353)},
                                          {"ProductID", qint64(20193)},
                                          {"listingNumber", "1"},
                                          {"mtpdevice", "TRUE"},
                                          {"Notice", "Unlock the phone and choose File transfer."}}},
        {"F-Separator", QVariantMap{{"Name", "Separator Android"}, {"listingNumber", "5"}}},
        {"G-KestrelK2", QVariantMap{{"Name", "Kestrel K2"},
                                    {"VendorID", qint64(1234)},
                                    {"ProductID", qint64(200)},
                                    {"listingNumber", "6"}}},
        // A player type holding a ".".
        {"H-OrlaMini", QVariantMap{{"Name", "Orla Mini"},
                                   {"DapType", "Orla.Mini"},
                                   {"VendorID", qint64(3000)},
                                   {"ProductID", qint64(5)},
                                   {"listingNumber", "4"},
                                   {"Notice", "Hold the side button while connecting."},
                                   {"videoURL", ""},
                                   {"supportsPlaylists", "TRUE"},
                                   {"playlistExtension", "m3u8"}}},
    };
    return platform::toXmlPlist(list);
}

core::LaunchValues launchFor(const testsupport::LocalWebServer& server, bool debugLogging) {
    core::LaunchValues launch;
    launch.urlScheme = QStringLiteral("http://");
    launch.webServiceHost = server.host();
    launch.debugLogging = debugLogging;
    return launch;
}

// The members are built in the order the header declares them, so server has to stand before tc,
// and tc before whatever takes its context. The lambda given to databases looks up the settings
// when it runs, not now.
Players::Players(bool debugLogging)
    : tc(launchFor(server, debugLogging)), service(tc.ctx->launch(), web),
      runner(*tc.ctx, mtpShared, nullptr), storages(*tc.ctx, mtpShared, runner),
      databases(*tc.ctx, [this] { tc.ctx->settings().saveDef(); }) {
    service.setClock(fixedClock);
    known = std::make_unique<player::KnownPlayers>(*tc.ctx, service);
    const QString machineId = tc.home.path() + QStringLiteral("/machine-id");
    QFile file(machineId);
    file.open(QIODevice::WriteOnly);
    file.write(kMachineId.toLatin1() + '\n');
    // Closed before the path is handed over, so that the whole line is on disk when it is read.
    file.close();
    known->setMachineIdPath(machineId);

    // Every hook, every save and every call on the settings window lands among the board's
    // writes, so that one list shows the order of everything.
    auto note = [this](const QString& what, const QVariant& value = QVariant()) {
        tc.board.note(value.isValid() ? what + QLatin1Char('=') + value.toString() : what);
    };
    tc.ui.setCallTap([this](const QString& call) { tc.board.note(call); });
    saveCalls = std::make_unique<SaveCalls>(
        [this, note] { note(QStringLiteral("save"), tc.ctx->syncState().profileQuestionOpen().load()); });
    // The settings are given a bare pointer while saveCalls stays with the fixture, so the
    // destructor has to take it back before the object goes.
    tc.ctx->settings().setOwner(saveCalls.get());
    // A setting the window is told to show again, as the settings window would hear it, with the
    // value it would show.
    tc.ctx->settings().addListener({{}, [this, note](const core::AnyKey& key) {
                                        // Reads the value when the notice comes, so a setting
                                        // changed twice shows both values in turn.
                                        note(QStringLiteral("show ") + key.string(), tc.ctx->settings().value(key));
                                    }});
    profileCalls = std::make_unique<ProfileCalls>(note);
    profiles = std::make_unique<player::PlayerProfiles>(*tc.ctx, databases, *known, runner, storages,
                                                        *profileCalls, *profileCalls, *profileCalls);
    profiles->attachSync(*profileCalls);
    profiles->attachSettingsWindow(*profileCalls);
    profiles->setApplicationShortVersion(QStringLiteral("2.5"));

    menuCalls = std::make_unique<MenuCalls>(note, connected);
    menu = std::make_unique<player::PlayerMenu>(*tc.ctx, *known, *profiles, *menuCalls, *menuCalls);
}

Players::~Players() {
    // Comes first, so that no later step can save through an owner that is about to be destroyed.
    // The menu then goes before the profiles and the known players it was built on, and the
    // databases are closed while the context still exists.
    tc.ctx->settings().setOwner(nullptr);
    menu.reset();
    profiles.reset();
    known.reset();
    databases.closeDB(1);
    databases.closeDB(2);
}

void Players::storeList(const QByteArray& bytes) {
    // The folder may not exist yet, and opening the file would not create it. An earlier list is
    // overwritten, and the file is closed on return, so a lookup after this finds the new one
    // whole.
    QDir().mkpath(support());
    QFile file(known->dapListPath());
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
}

qsizetype Players::mark() const {
    return tc.board.writes().size();
}

QStringList Players::trace(qsizetype from) const {
    using core::StatusField;
    const auto yes = [](bool on) { return on ? QStringLiteral("true") : QStringLiteral("false"); };
    QStringList out;
    const auto writes = tc.board.writes();
    // Each write yields one line, so a mark, which is a count of writes, also serves as a position
    // in the trace. A mark taken just now gives an empty list.
    for (qsizetype i = from; i < writes.size(); ++i) {
        const testsupport::BoardRecord::Write& w = writes.at(i);
        // The snapshot belongs to the write, so a line shows the value of that moment and not the
        // board as it is now.
        const core::StatusSnapshot& s = w.after;
        switch (w.field) {
        case StatusField::Count: // a note of the fixture's own
            out << w.setter;
            break;
        case StatusField::Card1Detail:
            out << QStringLiteral("card1 detail=") + s.row(core::StatusRow::Card1).detail;
            break;
        case StatusField::Go:
            out << QStringLiteral("GO hidden=") + yes(s.go.hidden);
            break;
        case StatusField::Mtp:
            out << QStringLiteral("MTP shown=") + yes(s.mtpShown);
            break;
        default: // what the players write nowhere else; named for a failure to show
            out << QStringLiteral("board ") + w.setter;
            break;
        }
    }
    return out;
}

} // namespace players
