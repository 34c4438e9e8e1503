/*
 * Turns a matched player record into stored settings and takes that player out of use again on
 * removal. Three tables describe how a record's keys compare with the settings and in which words
 * a difference is shown, and a fourth gives the order in which the values are written. A lookup
 * picks a record, makes it the current player in multi-player mode, builds the change list, asks
 * the user and then applies the record. Removal picks the record the same way and goes on only if
 * it is the current player. Both share the active identifiers and the player code in the settings,
 * which must be set and cleared together.
 */
#include "player/playerprofiles.h"

#include "buildinfo.h"
#include "core/helpers.h"
#include "core/pageopener.h"
#include "core/uiport.h"
#include "core/webservice.h"
#include "platform/logging.h"
#include "platform/mainthread.h"

using platform::LogChannel;
using platform::LogLevel;
using platform::logTo;

namespace player {

namespace {

// The floor for a record's minimum version. It is used when the record names none and also when it
// names a lower one, so a record asking for 1.5 is treated as asking for 2.2.
constexpr double kLowestMinVersion = 2.2;
const auto& kMultiDap = core::keys::MultiDAP;

// Reads the text as Latin-1, so the keys and lines in the tables below must stay within that
// character set.
QString s(const char* text) {
    return QString::fromLatin1(text);
}

// The keys that always count, with the value taken when the record has none or an empty one.
struct Fallback {
    const char* key;
    const char* value;
};
// These ten keys are the same ones whose steps in kApplySteps have onlyWhenPresent false. A key
// added to one table belongs in the other too, or applying a record would write a setting for
// which the record has no value.
const Fallback kFallbacks[] = {
    {"playlistExtension", "m3u"},          {"playlistEOLType", "n"},          {"splitPlaylists", "FALSE"},
    {"firstCardWaitMessage", ""},          {"secondCardWaitMessage", ""},     {"firstCardSelectMessage", ""},
    {"secondCardSelectMessage", ""},       {"noBasePathInPlaylist", "FALSE"}, {"mtpdevice", "FALSE"},
    {"removeLeadingPlaylistSlashes", "0"},
};

// One on/off key of a record, the setting it is compared with, and the line shown for the value
// the record would bring. The lines start with a newline because they are simply appended to one
// text.
struct FlagRow {
    const char* key;
    core::FlagKey setting;
    const char* on;
    const char* off;
};
// The row order is the order of the lines in the change list. It has no influence on the order in
// which values are written, which kApplySteps decides.
const FlagRow kFlagRows[] = {
    {"singleThreaded", core::keys::SingleThreaded, "\nSingle threaded mode will be turned on",
     "\nSingle threaded mode will be turned off."},
    {"mtpdevice", core::keys::Mtpdevice, "\nThis is an MTP based device (Android)",
     "\nThis is not an MTP based Android device."},
    {"noBasePathInPlaylist", core::keys::NoBasePathInPlaylist,
     "\nBase path will be removed from playlist entries", "\nBase path will be included in playlist entries"},
    {"removeOSXGarbage", core::keys::RemoveOSXGarbage, "\nHidden system files will be cleaned off of the DAP",
     "\nHidden system files will not be removed from the DAP."},
    {"removeLeadingPlaylistSlashes", core::keys::RemoveLeadingPlaylistSlash,
     "\nLeading separators in playlists will be removed", "\nLeading separators in playlists will be kept"},
    {"splitPlaylists", core::keys::SplitPlaylists, "\nPlaylists will be split across cards",
     "\nPlaylists will not be split across cards"},
    {"singleDriveSyncMode", core::keys::SingleDriveSyncMode,
     "\nDAP only shares one drive of the two it has at a time.",
     "\nDAP can share all of its drives simultaneosly"},
    {"mustWaitForAllToEject", core::keys::WaitForAllBeforeEject,
     "\nQuiven will wait for all operations to be done before ejecting",
     "\nQuiven will eject each drive as it is done."},
};

// One whole-number key whose values each have their own sentence.
struct IntegerRow {
    const char* key;
    core::Int64Key setting;
    QList<const char*> lines; // by value from 0, or from 1 for the playlist mode
    // Subtracted from the value to get the index into lines. For playlistMode it is 1, so value 2
    // gives index 1, the line about deleting other files.
    int firstValue;
};
const IntegerRow kIntegerRows[] = {
    {"capitalizeint",
     core::keys::Capitalizeint,
     {"\nFilename capitalization will not be changed.", "\nFilenames and extensions will be capitalized.",
      "\nFilenames will be capitalized and extensions will be set to lower case"},
     0},
    {"playListHeaderFormat",
     core::keys::PlayListHeaderFormat,
     {"\nPlaylists will include a standard header #EXTM3U", "\nPlaylists will have no header"},
     0},
    {"playListFormat",
     core::keys::PlayListFormat,
     {"\nPlaylists will have the standard two lines per track",
      "\nPlaylists will have a standard single line per track"},
     0},
    {"playlistMode",
     core::keys::PlaylistFolderAction,
     {"\nPlaylists will be saved to the playlist folder, ignoring existing files there.",
      "\nPlaylists will be saved to the playlist folder, other files there will be deleted.",
      "\nThe playlist folder will be explicitly ignored and left alone."},
     1},
};

struct TextRow {
    const char* key;
    core::TextKey setting;
    const char* line; // with %@ for the new value, or a fixed line
};
// Each line goes through the formatter with the new value. The four card message rows have no
// placeholder, so the user learns that help is added but not its text.
const TextRow kTextRows[] = {
    {"dapDirectory", core::keys::DAPDirectory, "\nDAP Music directory folder will be set to %@"},
    {"playlistFolder", core::keys::PlaylistFolder, "\nPlaylist folder will be set to %@"},
    {"playlistExtension", core::keys::PlaylistType, "\nPlaylist extension will be set to %@"},
    {"playlistEOLType", core::keys::PlaylistEolCharacter, "\nPlaylist end-of-line will be set to %@"},
    {"drive1InternalName", core::keys::Card1InternalName, "\nDrive 1 Internal name will be set to %@"},
    {"drive2InternalName", core::keys::Card2InternalName, "\nDrive 2 Internal name will be set to %@"},
    {"card1SelectPrompt", core::keys::Card1SelectPrompt, "\nDrive 1 select prompt will be set to %@"},
    {"card2SelectPrompt", core::keys::Card2SelectPrompt, "\nDrive 2 select prompt will be set to %@"},
    {"slashMode", core::keys::SlashMode, "\nDirectory separator will be set to %@"},
    {"secondCardWaitMessage", core::keys::SecondCardWaitMessage, "\nHelp for disk 2 switching will be added"},
    {"firstCardWaitMessage", core::keys::FirstCardWaitMessage, "\nHelp for disk 1 switching will be added"},
    {"secondCardSelectMessage", core::keys::SecondCardSelectMessage,
     "\nHelp for disk 2 selection will be added"},
    {"firstCardSelectMessage", core::keys::FirstCardSelectMessage,
     "\nHelp for disk 1 selection will be added"},
};

// How a step converts the record's value, and whether more has to happen with it. Flag, Mtp and
// SingleDrive store the same kind of on/off value and differ only in what follows the write.
enum class StepKind { Text, Flag, Tag, Mtp, LineEnd, SingleDrive };

// The application after the identifiers, in its order; each step is saved at once.
struct ApplyStep {
    const char* key;
    core::AnyKey setting;
    StepKind kind;
    bool shown; // the settings window shows the setting: it is told of the new value
    // When true, a record without the key leaves the user's setting alone. When false, the step
    // runs regardless and relies on the value from kFallbacks.
    bool onlyWhenPresent;
};
namespace keys = core::keys;
// The order matters: singleThreaded must come before singleDriveSyncMode, because the latter may
// force single-threaded mode on and an ordinary flag step after it would overwrite that with the
// record's own value.
const ApplyStep kApplySteps[] = {
    {"secondCardWaitMessage", keys::SecondCardWaitMessage, StepKind::Text, false, false},
    {"firstCardWaitMessage", keys::FirstCardWaitMessage, StepKind::Text, false, false},
    {"mtpdevice", keys::Mtpdevice, StepKind::Mtp, true, false}, // then the telemetry
    {"secondCardSelectMessage", keys::SecondCardSelectMessage, StepKind::Text, false, false},
    {"firstCardSelectMessage", keys::FirstCardSelectMessage, StepKind::Text, false, false},
    {"card1SelectPrompt", keys::Card1SelectPrompt, StepKind::Text, false, true},
    {"card2SelectPrompt", keys::Card2SelectPrompt, StepKind::Text, false, true},
    {"noBasePathInPlaylist", keys::NoBasePathInPlaylist, StepKind::Flag, true, false},
    {"dapDirectory", keys::DAPDirectory, StepKind::Text, true, true},
    {"playlistMode", keys::PlaylistFolderAction, StepKind::Tag, true, true},
    {"playListFormat", keys::PlayListFormat, StepKind::Tag, true, true},
    {"playListHeaderFormat", keys::PlayListHeaderFormat, StepKind::Tag, true, true},
    {"playlistFolder", keys::PlaylistFolder, StepKind::Text, true, true},
    {"removeLeadingPlaylistSlashes", keys::RemoveLeadingPlaylistSlash, StepKind::Flag, true, false},
    {"playlistEOLType", keys::PlaylistEolCharacter, StepKind::LineEnd, false, false},
    {"playlistExtension", keys::PlaylistType, StepKind::Text, true, false},
    {"drive1InternalName", keys::Card1InternalName, StepKind::Text, true, true},
    {"drive2InternalName", keys::Card2InternalName, StepKind::Text, true, true},
    {"slashMode", keys::SlashMode, StepKind::Text, true, true},
    {"capitalizeint", keys::Capitalizeint, StepKind::Tag, true, true},
    {"singleThreaded", keys::SingleThreaded, StepKind::Flag, true, true},
    {"splitPlaylists", keys::SplitPlaylists, StepKind::Flag, true, false},
    {"singleDriveSyncMode", keys::SingleDriveSyncMode, StepKind::SingleDrive, true, true},
    {"removeOSXGarbage", keys::RemoveOSXGarbage, StepKind::Flag, true, true},
    {"mustWaitForAllToEject", keys::WaitForAllBeforeEject, StepKind::Flag, true, true},
};

} // namespace

void NoProfileSettingsWindow::setConfig() {
    logTo(LogChannel::General, LogLevel::Debug, QStringLiteral("setConfig skipped"));
}

void NoProfileSettingsWindow::clearConfig() {
    logTo(LogChannel::General, LogLevel::Debug, QStringLiteral("clearConfig skipped"));
}

// The collaborators are kept by reference and must outlive this object. The sync and the settings
// window are not passed in, as they are attached later. The version starts as the one built in and
// can be replaced with setApplicationShortVersion().
PlayerProfiles::PlayerProfiles(core::AppContext& ctx, core::SideDatabases& databases, KnownPlayers& known,
                               mtp::MtpRunner& runner, mtp::MtpStorages& storages, ProfileWindow& window,
                               ProfileScripts& scripts, mtp::StorageTelemetry& telemetry)
    : ctx_(ctx), databases_(databases), known_(known), runner_(runner), storages_(storages), window_(window),
      scripts_(scripts), telemetry_(telemetry), shortVersion_(QStringLiteral(QUIVEN_VERSION_STRING)) {}

// The parts are joined without separators: name "P", serial "S1", vendor 12, product 34 in
// multi-player mode give "PS112341". The last digit is the mode, so a device seen in one mode
// still counts as new in the other. The keys are stored in the user defaults, so a changed format
// would make known devices look new.
QString PlayerProfiles::dapSeenKey(const QString& productName, const QString& serial, qint64 vendor,
                                   qint64 product, bool multiDap) {
    return platform::fmt(QStringLiteral("%@%@%ld%ld%d"), productName, serial, vendor, product,
                         multiDap ? 1 : 0);
}

// Works on a copy of the fields and leaves the given record untouched. A record with an empty
// playlistExtension comes back with "m3u", while one that says "m3u8" keeps it. Both
// changeListFor() and applyProfile() go through here, so the list shown and the values written
// start from the same record.
DapProfile PlayerProfiles::withFallbacks(const DapProfile& record) {
    QVariantMap fields = record.fields();
    for (const Fallback& f : kFallbacks)
        if (record.isNilOrEmpty(s(f.key)))
            fields.insert(s(f.key), s(f.value));
    return DapProfile(fields);
}

// Returns the index of the chosen button. Without a user interface the result is 0, the same as
// the first button, so the profile question then counts as answered with OK.
int PlayerProfiles::ask(const core::Alert& alert) const {
    return ctx_.ui() ? ctx_.ui()->runAlert(alert) : 0;
}

void PlayerProfiles::showStatus(const QString& text) const {
    ctx_.board().setDetail(core::StatusRow::Card1, text);
}

void PlayerProfiles::save() const {
    ctx_.settings().saveDef();
}

void PlayerProfiles::usbThingChangedStateFor(const QString&, qint64, qint64, const QString&, bool) {}

// A lookup in multi-player mode takes any one of these three values as a sign that a player is
// current, so all three must be reset before another player can be activated.
void PlayerProfiles::clearActivePlayer() {
    activeProduct_.store(0);
    activeVendor_.store(0);
    ctx_.settings().setDapCode(QString());
}

// The timers can fire after this object is gone. They hold only a weak pointer to alive_, which
// dies with the object, so a late timer finds nothing to lock and does not touch window_.
void PlayerProfiles::updateDapIconDelayed() {
    std::weak_ptr<int> alive = alive_;
    for (int ms : {100, 500, 1000})
        platform::mainAfter(ms, [this, alive] {
            if (alive.lock())
                window_.updateDapIcon();
        });
}

// Compares without changing any setting. Because fallbacks count as values, a record that does not
// mention mtpdevice still reports a change when that setting is on.
PlayerProfiles::ChangeList PlayerProfiles::changeListFor(const DapProfile& given) const {
    const DapProfile p = withFallbacks(given);
    const core::Settings& settings = ctx_.settings();
    ChangeList out;
    // The only place that marks the profile as changing something, so the text and alreadyValid
    // are updated together. An empty line still clears alreadyValid.
    auto differ = [&out](const QString& line) {
        out.alreadyValid = false;
        out.text += line;
    };

    double minVersion = p.isNilOrEmpty(QStringLiteral("minVersion"))
                            ? kLowestMinVersion
                            : p.decimal(QStringLiteral("minVersion"));
    minVersion = std::max(minVersion, kLowestMinVersion);
    // A program that is too old counts as a difference by itself, so the user sees the warning
    // even if no setting would change.
    if (minVersion > leadingDecimal(shortVersion_))
        differ(platform::fmt(QStringLiteral("\nWARNING: You must update Quiven - for your DAP you need "
                                            "Quiven version %0.2f or higher.\n"),
                             minVersion));

    for (const FlagRow& r : kFlagRows) {
        if (!p.has(s(r.key)))
            continue;
        const bool on = p.isOn(s(r.key));
        if (on != settings.get(r.setting))
            differ(s(on ? r.on : r.off));
    }
    for (const IntegerRow& r : kIntegerRows) {
        if (!p.has(s(r.key)))
            continue;
        const qint64 v = p.integer(s(r.key));
        if (v == settings.get(r.setting))
            continue;
        // A value outside the known range has no sentence but still counts as a change. For
        // playlistMode, 0 gives index -1 and 4 gives index 3, and both add an empty line.
        const qint64 index = v - r.firstValue;
        differ(index >= 0 && index < r.lines.size() ? s(r.lines.at(index)) : QString());
    }
    for (const TextRow& r : kTextRows) {
        if (!p.has(s(r.key)))
            continue;
        const QString v = p.text(s(r.key));
        if (v != settings.get(r.setting))
            differ(platform::fmt(s(r.line), v));
    }
    return out;
}

// True means that a record matched, not that it was applied: the notice about DSP mode, the
// warning about a second player, a device seen before, an ignored device and a declined question
// also end with true.
bool PlayerProfiles::checkDAPConfigViaInternet(const QString& productName, qint64 vendor, qint64 product,
                                               bool force, const QString& serial) {
    core::Settings& settings = ctx_.settings();
    if (ctx_.syncState().isSyncing())
        return false;

    // A player that answers over MTP gets its storages read before anything is decided.
    const mtp::MtpReply info = runner_.executeMTPCommand({QStringLiteral("device-info")}, 15.0, 0, false);
    // A short error text is not taken for a device: the reply must have more than 10 characters
    // and at least two newlines, since splitting at one newline gives only two parts.
    if (info.text.size() > 10 && info.text.split(QLatin1Char('\n')).size() > 2)
        storages_.getMTPStorages();

    // The settings remember one ignored vendor and product pair, and both must match. The stored
    // device name only has to exist and is not compared. With force this is false, so an explicit
    // request gets past an earlier refusal.
    const bool ignored = !force && settings.get(core::keys::IgnoreNonstandardDapSettings) &&
                         settings.get(core::keys::IgnoredProductID) == product &&
                         settings.get(core::keys::IgnoredVendorID) == vendor &&
                         settings.has(core::keys::IgnoredDeviceName);

    const std::optional<DapList> list = known_.readDapList();
    if (!list) {
        logTo(LogChannel::General, LogLevel::Info,
              QStringLiteral("There is no dap list file, so we are aborting trying to match daps."));
        return false;
    }
    const std::optional<DapProfile> chosen = list->choose(productName, vendor, product);
    if (!chosen) {
        logTo(LogChannel::General, LogLevel::Info,
              QStringLiteral("Zero matches....Going to attempt a partial VendorID Match..."));
        // Keeps the vendor's records so that almostMatchedDAPs() can return them after this lookup
        // has reported no match.
        almostMatched_ = list->sameVendor(vendor);
        return false;
    }
    const DapProfile& record = *chosen;

    if (record.has(QStringLiteral("DSPWarning")) && !settings.get(core::keys::HasWarnedAboutDSPMode)) {
        // The flag is stored before the alert opens, so the warning is not repeated if the program
        // ends while it is showing. It is one flag for all players. The return comes before the
        // device is marked as seen, so its next lookup runs in full.
        settings.set(core::keys::HasWarnedAboutDSPMode, true);
        save();
        core::Alert alert;
        alert.message = QStringLiteral("DAP is DSP Mode");
        alert.informativeText = record.text(QStringLiteral("DSPWarning"));
        alert.buttons = {QStringLiteral("Continue")};
        ask(alert);
        return true;
    }

    sync_->calculateAllSizes();
    if (settings.get(core::keys::ZoomOnSync) && sync_->areChangesIniTunes())
        window_.bringMainWindowToFront();

    const bool multiDap = settings.get(kMultiDap);
    const QString seenKey = dapSeenKey(productName, serial, vendor, product, multiDap);
    // Must be read before the key is written in the next step, otherwise every device would look
    // as if it had been seen before.
    const bool seen = ctx_.defaults().contains(seenKey);
    ctx_.defaults().setValue(seenKey, true);

    // Becomes true only when the user has just been told about a new configuration. The question
    // further down is then skipped and its answer stays 0, so the profile is applied without
    // asking twice.
    bool newConfiguration = false;
    if (multiDap) {
        if (activeProduct_.load() != 0 || activeVendor_.load() != 0 || !settings.dapCode().isEmpty()) {
            core::Alert alert;
            alert.message = QStringLiteral("IMPORTANT WARNING");
            alert.informativeText = QStringLiteral("When using multiple Digital Audio Players, please make "
                                                   "sure to only ever have one connected at a "
                                                   "time.");
            alert.buttons = {QStringLiteral("OK")};
            ask(alert);
            return true;
        }
        // The code is the device's serial number in serial mode and the record's name otherwise,
        // so two units of one model share a configuration unless serial mode is on. It is set
        // before the settings are reloaded below, so the reload happens with this player current.
        const QString code = settings.get(core::keys::MultiDAPSerial) ? serial : record.name();
        settings.setDapCode(code);
        // These are the record's identifiers, not the ones the device reported, because the
        // removal compares them with the record it picks.
        activeVendor_.store(record.vendorID());
        activeProduct_.store(record.productID());
        // Reset ahead of the reload, so that a true value found afterwards cannot be left over
        // from an earlier player.
        settings.setNewDapConfiguration(false);
        settings.getDefOnMainThread();
        showStatus(platform::fmt(QStringLiteral("DAP settings for '%@' loaded and now active."), code));
        updateDapIconDelayed();
        std::weak_ptr<int> alive = alive_;
        platform::mainAfter(500, [this, alive] {
            if (alive.lock())
                window_.updateDapIcon();
        });
        if (settings.newDapConfiguration() && !seen) {
            core::Alert alert;
            alert.message = platform::fmt(QStringLiteral("New Dap: %@"), code);
            alert.informativeText = platform::fmt(
                QStringLiteral("A new configuration has just being created for this %@ you have connected, "
                               "and it has been "
                               "populated with the setings you need automatically.\n\nEach time you "
                               "disconnect the %@ this "
                               "config will be saved, and each time you connect the %@, this config will be "
                               "reloaded.\n\nWhile "
                               "the %@ is connected you can change the settings for it in Quiven.\n\nPlease "
                               "create a Playlist "
                               "folder named:\nQuiven %@\nfor this DAP's playlists and music..."),
                code, code, code, code, code);
            alert.buttons = {QStringLiteral("OK")};
            ask(alert);
            newConfiguration = true;
        }
        window_.updateDapIcon();
        // Written after the reload so that the record's identity replaces whatever was loaded.
        // Type and name are cleared when the record has none, so those of another player do not
        // remain.
        settings.set(core::keys::VendorID, record.vendorID());
        settings.set(core::keys::ProductID, record.productID());
        if (record.has(QStringLiteral("DapType")))
            settings.set(core::keys::DapType, record.text(QStringLiteral("DapType")));
        else
            settings.clear(core::keys::DapType);
        if (record.has(QStringLiteral("Name")))
            settings.set(core::keys::DapName, record.name());
        else
            settings.clear(core::keys::DapName);
    }

    // In multi-player mode the player has already been made current by now. For a device seen
    // before, only the comparison and the question are left out.
    if (!force && seen)
        return true;

    // Must come after the multi-player reload, since the comparison is made against the settings
    // now in force.
    ChangeList changes = changeListFor(record);
    if (changes.alreadyValid)
        logTo(LogChannel::General, LogLevel::Info, QStringLiteral("Config seems to be valid already"));
    if (ignored)
        logTo(LogChannel::General, LogLevel::Info,
              QStringLiteral("Ignoring a check to see if this is a new DAP"));

    // No sync may start while the user is being asked or the profile is being written.
    std::atomic<bool>& questionOpen = ctx_.syncState().profileQuestionOpen();
    // Lowers the flag on every return after its declaration, so it stays raised through the
    // question and the whole of applyProfile().
    struct Closer {
        std::atomic<bool>& flag;
        ~Closer() { flag.store(false); }
    };

    // The notice appears only when the question could follow, or on force. A record with a video
    // address of two or more characters shows no notice here; its video page is opened at the end
    // of applyProfile().
    if (force || (!ignored && !changes.alreadyValid)) {
        if (!record.isNilOrEmpty(QStringLiteral("Notice")) &&
            record.text(QStringLiteral("videoURL")).size() < 2) {
            questionOpen.store(true);
            core::Alert alert;
            alert.message = platform::fmt(QStringLiteral("%@ Notice"), record.name());
            alert.informativeText = record.text(QStringLiteral("Notice"));
            alert.buttons = {QStringLiteral("Got it!")};
            ask(alert);
        }
    }
    Closer closer{questionOpen};
    // An explicit request gets the dialog even if nothing differs, and its list of changes may
    // then be empty.
    if (force)
        changes.alreadyValid = false;
    if (ignored || changes.alreadyValid)
        return true;

    // Raised here as well, because most paths to this point have shown no notice and so have not
    // raised it yet.
    questionOpen.store(true);
    settings.set(core::keys::HasDetectedDAP, true);
    int answer = 0;
    if (!newConfiguration) {
        core::Alert alert;
        alert.message = platform::fmt(QStringLiteral("%@"), record.name());
        alert.informativeText = QStringLiteral("Quiven has detected that you have connected a digital audio "
                                               "player and will change some settings to "
                                               "work best with it!");
        alert.buttons = {QStringLiteral("OK"), QStringLiteral("Ignore this DAP"),
                         QStringLiteral("Keep my customization")};
        alert.icon = core::AlertIcon::Informational;
        alert.accessory.text = changes.text;
        if (record.isOn(QStringLiteral("supportsFiles")))
            alert.accessory.images << QStringLiteral("SongIcon");
        if (record.isOn(QStringLiteral("supportsPlaylists")))
            alert.accessory.images << QStringLiteral("PlayListIcon");
        answer = ask(alert);
    }
    // Only the first button applies the profile. The other two are treated alike: the device
    // becomes the one remembered as ignored, replacing any earlier one, and later lookups without
    // force stop before the question.
    if (answer == 0) {
        applyProfile(record, vendor, product);
    } else {
        settings.set(core::keys::IgnoreNonstandardDapSettings, true);
        settings.set(core::keys::IgnoredVendorID, vendor);
        settings.set(core::keys::IgnoredProductID, product);
        settings.set(core::keys::IgnoredDeviceName, productName);
        save();
    }
    return true;
}

// Stores the device's identity first and then runs the steps one by one. Tasks that need the
// finished settings, such as the sync's split and the pictures, come after the last step.
void PlayerProfiles::applyProfile(const DapProfile& given, qint64 vendor, qint64 product) {
    const DapProfile p = withFallbacks(given);
    core::Settings& settings = ctx_.settings();

    databases_.resetDBSilent();
    if (p.isOn(QStringLiteral("forceScripts")))
        scripts_.installScripts();
    // The image names use the record's own identifiers. Type "X", vendor 12 and product 34 give
    // "X.12.34", from which the three files X.12.34.png, X.12.34.l.png and X.12.34.r.png are
    // requested.
    const QString imageBase =
        platform::fmt(QStringLiteral("%@.%@.%@"), p.text(QStringLiteral("DapType")),
                      p.text(QStringLiteral("VendorID")), p.text(QStringLiteral("ProductID")));
    for (const char* suffix : {".png", ".l.png", ".r.png"})
        known_.downloadImageForDAP(imageBase + s(suffix));

    // Here the identifiers are those passed in for the connected device, and they replace the
    // record's identifiers that a multi-player activation has just stored.
    settings.set(core::keys::VendorID, vendor);
    settings.set(core::keys::ProductID, product);
    if (p.has(QStringLiteral("DapType")))
            settings.set(core::keys::DapType, p.text(QStringLiteral("DapType")));
        else
            settings.clear(core::keys::DapType);
        if (p.has(QStringLiteral("Name")))
            settings.set(core::keys::DapName, p.name());
        else
            settings.clear(core::keys::DapName);
    save();

    for (const ApplyStep& step : kApplySteps) {
        const QString key = s(step.key);
        // Looks at the record with its fallbacks filled in, so a setting is skipped only if
        // neither the record nor kFallbacks has a value for it.
        if (step.onlyWhenPresent && !p.has(key))
            continue;
        const core::AnyKey& setting = step.setting;
        switch (step.kind) {
        case StepKind::Text:
            settings.setAnyValue(setting, p.text(key));
            break;
        case StepKind::Flag:
        case StepKind::Mtp:
        case StepKind::SingleDrive:
            settings.setAnyValue(setting, p.isOn(key));
            break;
        case StepKind::Tag:
            settings.setAnyValue(setting, p.integer(key));
            break;
        case StepKind::LineEnd:
            // The text has to be stored first, because the two calls after it take no argument and
            // work on what the settings hold.
            settings.setAnyValue(setting, p.text(key));
            settings.normalizePlaylistEOL();
            settings.selectPlaylistEOL();
            break;
        }
        // Sent after the value is in place, so a listener that reads the setting gets the new one.
        if (step.shown)
            settings.notifyValueChanged(setting);
        if (step.kind == StepKind::Mtp)
            ctx_.board().setMtpShown(p.isOn(key));
        // One drive at a time cannot be served by two workers.
        if (step.kind == StepKind::SingleDrive && p.isOn(key)) {
            // Overrides the earlier singleThreaded step. A record with singleThreaded off and
            // singleDriveSyncMode on first stores false and then true here. The settings window is
            // told separately, since this is a second setting changed by one step.
            settings.set(core::keys::SingleThreaded, true);
            settings.notifyValueChanged(core::keys::SingleThreaded);
        }
        save();
        // Comes after the save, so the new MTP setting is already stored when the device is
        // queried. The true passed along is the forced-player flag.
        if (step.kind == StepKind::Mtp) {
            const mtp::MtpReply devices = storages_.getMTPDevices();
            telemetry_.sendTelemetry(devices.text, true);
        }
    }

    // Runs once after all the steps instead of after each, so the split is worked out from the
    // complete set of new values.
    sync_->updateDistributionWithValue(static_cast<int>(settings.get(core::keys::Cutoff)));
    window_.updateDapIcon();

    // The address travels as a parameter inside another address, so it is encoded; otherwise a "&"
    // in it would cut it short.
    const QString video = p.text(QStringLiteral("videoURL"));
    if (!video.isEmpty())
        core::openWebPage(ctx_.ui(), core::webServiceAddress(ctx_.launch(),
                                                             QStringLiteral("/_db/Quiven/tutorial.php?url=") +
                                                                 core::urlEncode(video)));
}

// Without a stored list or a matching record nothing is touched, so the storage table and the
// current player stay as they were.
void PlayerProfiles::checkDAPRemovedViaInternet(const QString& productName, qint64 vendor, qint64 product,
                                                bool force) {
    Q_UNUSED(force);
    const std::optional<DapList> list = known_.readDapList();
    if (!list)
        return;
    const std::optional<DapProfile> chosen = list->choose(productName, vendor, product);
    if (!chosen) {
        logTo(LogChannel::General, LogLevel::Info,
              QStringLiteral("We found no matching DAPs by drilling down into the candidate DAPs"));
        return;
    }
    const DapProfile& record = *chosen;
    storages_.clearStorageTable();
    ctx_.board().setGoHidden(true);

    core::Settings& settings = ctx_.settings();
    // In single-player mode there is no current player to give up, and the settings stay as they
    // are for the next connection.
    if (!settings.get(kMultiDap))
        return;
    const QString serialKey = QStringLiteral("USB Serial Number");
    const bool serialMode = settings.get(core::keys::MultiDAPSerial);
    // In serial mode a record that names no serial number stands for every unit of its model.
    const bool anyCode = serialMode && !record.has(serialKey);
    // The code is copied now because clearActivePlayer() empties it in the settings and the status
    // line at the end still needs it. In serial mode it is the record's serial number or, if the
    // record has none, the current code; otherwise it is the record's name.
    const QString code = anyCode ? settings.dapCode() : serialMode ? record.text(serialKey) : record.name();
    // Removing a device other than the current player ends here. With 12 and 34 active, a record
    // with 12 and 35 changes nothing more. When any code is accepted, the identifiers alone
    // decide.
    if (record.productID() != activeProduct_.load() || record.vendorID() != activeVendor_.load() ||
        (!anyCode && code != settings.dapCode()))
        return;

    // Unlocked before setConfig(), which applies the lock to the controls and would otherwise
    // leave them locked for a player that is gone.
    settings.set(core::keys::ConfigLocked, false);
    settingsWindow_->setConfig();
    settings.set(core::keys::VendorID, qint64(0));
    settings.set(core::keys::ProductID, qint64(0));
    settings.set(core::keys::DapType, QStringLiteral("Unknown"));
    settings.set(core::keys::DapName, QStringLiteral("Unknown"));
    clearActivePlayer();
    storages_.clearStorageTable();
    settingsWindow_->clearConfig();
    window_.updateDapIcon();
    // Reloads only after the player code has been emptied, so the settings are read with no player
    // current. The sizes are then calculated from the reloaded settings.
    settings.getDefOnMainThread();
    sync_->calculateAllSizes();
    showStatus(platform::fmt(QStringLiteral("DAP settings for '%@' saved and deactivated."), code));
    // The settings window may not exist, and then there is no tab to switch.
    if (core::SettingsWindowPort* window = ctx_.settingsWindow())
        window->showSettingsTab(core::SettingsTab::General);
}

} // namespace player
