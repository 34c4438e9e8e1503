#include "core/settingskeys.h"

#include <QByteArray>
#include <QDateTime>

#include <cmath>
#include <limits>

namespace core {

QVariant asType(KeyType type, const QVariant& value) {
    if (!value.isValid())
        return {};
    switch (type) {
    case KeyType::Flag:
        return value.toBool();
    case KeyType::Int64:
    case KeyType::Number:
        return value.toLongLong();
    case KeyType::Int32:
        return static_cast<int>(value.toLongLong());
    case KeyType::Float: {
        // Narrowed to a float's precision, as stored; a value beyond a float's range would make
        // the narrowing undefined and is kept as it is.
        const double d = value.toDouble();
        if (!(std::fabs(d) <= double(std::numeric_limits<float>::max())))
            return d;
        return static_cast<double>(static_cast<float>(d));
    }
    case KeyType::Text:
        return value.toString();
    case KeyType::Date:
        return value.toDateTime();
    case KeyType::Data:
        return value.toByteArray();
    }
    return value;
}

namespace {

constexpr KeyScope A = KeyScope::App;
constexpr KeyScope P = KeyScope::Player;

constexpr KeyType Flag = KeyType::Flag;
constexpr KeyType Int64 = KeyType::Int64;
constexpr KeyType Int32 = KeyType::Int32;
constexpr KeyType Float = KeyType::Float;
constexpr KeyType Text = KeyType::Text;
constexpr KeyType Date = KeyType::Date;
constexpr KeyType Number = KeyType::Number;
constexpr KeyType Data = KeyType::Data;

constexpr LoadStage First = LoadStage::First;
constexpr LoadStage App = LoadStage::App;
constexpr LoadStage Player = LoadStage::Player;
constexpr LoadStage Late = LoadStage::Late;
constexpr LoadStage NotRead = LoadStage::NotRead;

constexpr SaveRule Always = SaveRule::Always;
constexpr SaveRule WhenSet = SaveRule::WhenSet;
constexpr SaveRule WhenSetElseRemoved = SaveRule::WhenSetElseRemoved;
constexpr SaveRule Never = SaveRule::Never;

// "No value" in the Initial column.
const QVariant none;

struct LoadDefault {
    bool given;
    QVariant value;
};
const LoadDefault noLoadDefault{false, {}};
LoadDefault loadDefault(QVariant v) {
    return {true, std::move(v)};
}
const LoadDefault loadDefaultNone{true, {}};

struct Absent {
    AbsentRule rule;
    QVariant value;
};
const Absent keep{AbsentRule::Keep, {}};
const Absent clears{AbsentRule::Clear, {}};
const Absent computed{AbsentRule::Computed, {}};
Absent absentGives(QVariant v) {
    return {AbsentRule::Set, std::move(v)};
}

SettingKey row(const char* key, KeyScope scope, KeyType type, LoadStage stage, const QVariant& initial,
               const LoadDefault& ld, const Absent& absent, SaveRule saved, const char* memoryKey = nullptr,
               bool negated = false) {
    return SettingKey{QString::fromLatin1(key),
                      scope,
                      type,
                      stage,
                      asType(type, initial),
                      ld.given,
                      asType(type, ld.value),
                      absent.rule,
                      asType(type, absent.value),
                      saved,
                      memoryKey ? QString::fromLatin1(memoryKey) : QString(),
                      negated};
}

// A number setting that takes only the values from least to most.
SettingKey ranged(SettingKey key, qint64 least, qint64 most) {
    key.least = least;
    key.most = most;
    return key;
}

std::vector<SettingKey> buildTable() {
    const QString backslash = QStringLiteral("\\");
    return {
        // Multi-player mode and player configuration. The selected configuration is written by
        // the configuration window before it relaunches the program, never by the save.
        row("multiDapSelectedDap", A, Text, First, none, noLoadDefault, keep, Never),
        row("hasAskedToConvertToNativeB", A, Flag, First, false, loadDefault(false), keep, Always),
        row("multiDAP", A, Flag, First, false, loadDefault(false), keep, Always),
        row("warnedMultiDAP", A, Flag, First, false, loadDefault(false), keep, Always),
        row("multiDAPSerial", A, Flag, First, false, loadDefault(false), keep, Always),
        row("hasClickedHelp", A, Flag, First, false, noLoadDefault, keep, Always),
        row("lastAlbumCodeRev", A, Int64, First, 0, noLoadDefault, absentGives(0), Always),
        // An absent dbVersion also marks the configuration as new (done by the load itself).
        row("dbVersion", P, Int64, Player, 0, noLoadDefault, keep, Always),
        row("dbInUse", P, Flag, Player, false, noLoadDefault, absentGives(false), Always),
        row("configLocked", P, Flag, Player, false, noLoadDefault, keep, Always),
        row("hasDetectedDAP", P, Flag, Player, false, loadDefault(false), keep, Always),
        row("ignoreNewDaps", P, Flag, Player, false, noLoadDefault, keep, Always),
        row("ignoreNonstandardDapSettings", P, Flag, Player, false, loadDefault(false), keep, Always),
        row("ignoredVendorID", P, Int64, Player, 0, loadDefault(0), keep, Always),
        row("ignoredProductID", P, Int64, Player, 0, loadDefault(0), keep, Always),
        row("ignoredDeviceName", P, Text, Player, none, loadDefaultNone, keep, WhenSet),
        row("hasWarnedAboutDSPMode", P, Flag, Player, false, loadDefault(false), keep, Always),
        row("vendorID", P, Int64, Player, 0, loadDefault(0), keep, Always),
        row("productID", P, Int64, Player, 0, loadDefault(0), keep, Always),
        // A stored value that is not text counts as no value and also gives "Unknown".
        row("dapType", P, Text, Player, none, loadDefaultNone, absentGives(QStringLiteral("Unknown")),
            WhenSet),
        // Absent or without value: the type stands in for the name.
        row("dapName", P, Text, Player, none, noLoadDefault, computed, WhenSet),
        row("dapNoticeVersion", P, Text, Player, QStringLiteral("0"), loadDefault(QStringLiteral("0")), keep,
            Always),
        row("globalNoticeVersion", P, Text, Player, QStringLiteral("0"), loadDefault(QStringLiteral("0")),
            keep, Always),
        // Cleared by the load when another build saved last (lastBuild is handled by the load and
        // the save themselves: it is compared, never held).
        row("lastDAPListDownload", A, Date, App, none, loadDefaultNone, keep, WhenSet),

        // Music library. The library mode is held as nativeAccess, the negation of the stored flag.
        row("audiophileMode", A, Flag, App, false, noLoadDefault, absentGives(false), Always, "nativeAccess",
            true),
        row("defaultLibrary", A, Text, App, none, loadDefaultNone, keep, WhenSet),
        row("MusicAccessData", A, Data, App, none, loadDefaultNone, keep, WhenSet),
        row("manualExport", A, Flag, App, false, noLoadDefault, keep, Always),
        row("hasWarnedPlaylistSizes", A, Flag, App, false, loadDefault(false), keep, Always),
        row("nativeMediaFolderLocation", P, Text, Player, none, noLoadDefault, absentGives(QString("")),
            Always),
        row("nativeMusicFolderLocation", P, Text, Player, none, noLoadDefault, absentGives(QString("")),
            Always),
        row("lastiTunesXMLFileDate", P, Date, Player, none, loadDefaultNone, keep, WhenSet),
        row("quivenAnywhereInName", P, Flag, Player, false, noLoadDefault, keep, Always),
        row("syncPodcasts", P, Flag, Player, false, loadDefault(false), keep, Always),
        row("syncAudioBooks", P, Flag, Player, false, loadDefault(false), keep, Always),
        row("hasWarnedAboutiTunesDupes", P, Flag, Player, false, loadDefault(false), keep, Always),
        row("removeThe", P, Flag, Player, false, loadDefault(false), keep, Always),
        // "AlbumArtist" and no value become "Album Artist" in the fix-ups.
        row("sortDescriptor", P, Text, Player, none, noLoadDefault, keep, Always),
        row("compilationsMode", P, Int64, Player, 0, loadDefault(0), keep, Always),
        row("additionalFilesAccessData", P, Data, Player, none, loadDefaultNone, keep, WhenSet),
        row("sizeOfAdditionalItems", P, Int64, Player, 0, loadDefault(0), keep, Always),
        row("slowWaitTimer", A, Float, App, 0.0, noLoadDefault, keep, Never),
        row("pollInterval", P, Int64, Player, 5, noLoadDefault, keep, Never),

        // Drives, cards and the MTP player. The drive and storage names are read without a
        // presence test: absent, they lose their value.
        // A letter index: 0 puts every track on card 2, 26 every track on card 1.
        ranged(row("cutoff", P, Int32, Late, 13, noLoadDefault, absentGives(13), Always), 0, 26),
        row("singleDriveSyncMode", P, Flag, Player, false, loadDefault(false), absentGives(false), Always),
        row("card1DriveName", P, Text, Player, QString(""), noLoadDefault, clears, WhenSet),
        row("card2DriveName", P, Text, Player, QString(""), noLoadDefault, clears, WhenSet),
        row("card1MTPName", P, Text, Player, QString(""), noLoadDefault, clears, WhenSet),
        row("card2MTPName", P, Text, Player, QString(""), noLoadDefault, clears, WhenSet),
        row("card1InternalName", P, Text, Late, QString(""), noLoadDefault, keep, WhenSet),
        row("card2InternalName", P, Text, Late, QString(""), noLoadDefault, keep, WhenSet),
        row("card1DriveSize", P, Number, Player, none, loadDefaultNone, keep, WhenSetElseRemoved),
        row("card2DriveSize", P, Number, Player, none, loadDefaultNone, keep, WhenSetElseRemoved),
        row("card1DriveNameAccessData", P, Data, Player, none, loadDefaultNone, keep, WhenSetElseRemoved),
        row("card2DriveNameAccessData", P, Data, Player, none, loadDefaultNone, keep, WhenSetElseRemoved),
        row("disk1Free", P, Number, Player, none, loadDefaultNone, clears, WhenSet),
        row("disk2Free", P, Number, Player, none, loadDefaultNone, clears, WhenSet),
        // Absent or without value: the base folder of removable media on this system.
        row("pathPartOfDriveName", P, Text, Player, none, loadDefaultNone, computed, WhenSet),
        row("ignorePathsOnSingleStorage", P, Flag, Player, false, loadDefault(false), keep, Always),
        row("card1SelectPrompt", P, Text, Player, QStringLiteral("none"), noLoadDefault, keep, WhenSet),
        row("card2SelectPrompt", P, Text, Player, QStringLiteral("none"), noLoadDefault, keep, WhenSet),
        row("firstCardWaitMessage", P, Text, Player, QString(""), loadDefault(QString("")), keep, WhenSet),
        row("secondCardWaitMessage", P, Text, Player, QString(""), loadDefault(QString("")), keep, WhenSet),
        row("firstCardSelectMessage", P, Text, Player, QString(""), loadDefault(QString("")), keep, WhenSet),
        row("secondCardSelectMessage", P, Text, Player, QString(""), loadDefault(QString("")), keep, WhenSet),
        row("lastDupeDriveWarningDate", P, Date, Player, none, noLoadDefault, keep, Always),
        row("mtpdevice", P, Flag, Player, false, loadDefault(false), keep, Always),
        row("autoswitchmtpdevice", P, Flag, Player, true, noLoadDefault, keep, Never),
        // Absent: on for the one vendor whose players need batches (vendor 16642).
        row("batchMTPCommands", P, Flag, Player, true, noLoadDefault, computed, Always),
        row("lastIAVtemCountReadFromMTP1", P, Number, Player, none, loadDefaultNone, keep, WhenSet),
        row("lastIAVtemCountReadFromMTP2", P, Number, Player, none, loadDefaultNone, keep, WhenSet),

        // Destination paths and names.
        row("DAPDirectory", P, Text, Late, none, noLoadDefault, absentGives(QString("")), WhenSet),
        ranged(row("specialcharstriplevel", P, Int64, Player, 4, loadDefault(4), keep, Always), 1, 6),
        // The older form of strip level 5: the load turns it into that level and removes the key.
        row("useASCIIRepresentation", P, Flag, Player, false, loadDefault(false), keep, Never),
        row("capitalizeint", P, Int64, Player, 1, noLoadDefault, keep, Always),
        row("arrangeMusicInAlphabeticFolder", P, Flag, Player, false, loadDefault(false), keep, Always),
        row("useSortDescriptorForPath", P, Flag, Player, false, loadDefault(false), keep, Always),
        row("longestFileName", P, Int32, Player, 200, noLoadDefault, keep, Never),
        row("longestComponent", P, Int32, Player, 200, noLoadDefault, keep, Never),
        row("mostWarpInFilenames", P, Int64, Player, 40, loadDefault(40), keep, Never),

        // Sync behaviour.
        row("findMovedFiles", P, Flag, Player, true, noLoadDefault, keep, Always),
        row("deepScanDAP", P, Flag, Player, false, noLoadDefault, keep, Always),
        row("neverDeleteFiles", P, Flag, Player, false, noLoadDefault, keep, Always),
        row("doNotRemoveEmptyFolders", P, Flag, Player, false, noLoadDefault, keep, Always),
        row("removeOSXGarbage", P, Flag, Player, false, noLoadDefault, keep, Always),
        row("singleThreaded", P, Flag, Player, false, noLoadDefault, keep, Always),
        row("waitForAllBeforeEject", P, Flag, Player, true, noLoadDefault, keep, Always),
        row("autodisconnect", P, Flag, Player, false, noLoadDefault, keep, Always),
        row("autosync", P, Flag, Player, false, noLoadDefault, keep, Always),
        row("zoomOnSync", P, Flag, Player, false, noLoadDefault, keep, Always),
        row("trialrun", P, Flag, Player, false, noLoadDefault, keep, Always),
        row("doNotAskBeforeAction", P, Flag, Player, false, noLoadDefault, keep, Always),
        // Below 1 it becomes 128 MiB when the controls are refreshed after the load.
        row("mostAllowedChanges", P, Int64, Late, 0, noLoadDefault, absentGives(0), Always),
        row("mostAllowedChangesSliderPosition", P, Number, Player, none, loadDefaultNone, keep, WhenSet),
        row("copyType", A, Int32, App, 0, noLoadDefault, keep, Never),
        row("detailedTimeDisplay", P, Flag, Player, false, noLoadDefault, absentGives(false), Never),

        // Playlists. The first-launch values of playlistFolderAction and byteOrderMark are the
        // absent values, not the initial ones.
        row("playlistFolder", P, Text, Player, QString(""), loadDefault(QString("")),
            absentGives(QString("")), WhenSet),
        ranged(row("playlistFolderAction", P, Int64, Player, 3, loadDefault(3), absentGives(1), Always), 1,
               3),
        row("playlistType", P, Text, Player, QStringLiteral("m3u"), loadDefault(QStringLiteral("m3u")),
            absentGives(QStringLiteral("m3u")), WhenSet),
        row("playListFormat", P, Int64, Player, 0, noLoadDefault, absentGives(0), Always),
        row("playListHeaderFormat", P, Int64, Player, 0, noLoadDefault, absentGives(0), Always),
        ranged(row("playListEncoding", P, Int64, Player, 1, loadDefault(1), keep, Always), 1, 3),
        row("byteOrderMark", P, Flag, Player, true, loadDefault(true), absentGives(false), Always),
        // Held in letter form ("n", "rn"); the save normalises it before writing.
        row("playlistEolCharacter", P, Text, Player, QStringLiteral("n"), loadDefault(QStringLiteral("n")),
            keep, WhenSet),
        row("slashMode", P, Text, Player, backslash, loadDefault(backslash), absentGives(backslash), WhenSet),
        row("noBasePathInPlaylist", P, Flag, Player, false, loadDefault(false), keep, Always),
        // Per player for the load and the save alike, so a saved value is found again.
        row("removeLeadingPlaylistSlash", P, Flag, Player, false, loadDefault(false), keep, Always),
        row("splitPlaylists", P, Flag, Player, false, loadDefault(false), keep, Always),
        row("playlistIgnoreSortingTime", P, Flag, Player, true, loadDefault(true), keep, Always),

        // Transcoding and artwork. collectAlbumArt is on at first launch although its load
        // default is off. compressRate keeps only its digits after the load.
        row("compressTarget", P, Flag, Player, false, loadDefault(false), keep, Always),
        row("typeOfTranscode", P, Text, Player, QStringLiteral("MP3"), loadDefault(QStringLiteral("MP3")),
            keep, Always),
        row("compressRate", P, Text, Player, QStringLiteral("256"), loadDefault(QStringLiteral("256")), keep,
            Always),
        row("collectAlbumArt", P, Flag, Player, true, loadDefault(false), absentGives(true), Always),
        // A stored value outside 51 to 4096 gives 1500; absent keeps the current value.
        ranged(row("artSize", P, Int32, Late, 1500, noLoadDefault, computed, Always), 51, 4096),
        row("hasInstalledScripts0004", A, Flag, App, false, loadDefault(false), keep, Always),

        // Application.
        row("showInDock", A, Flag, App, false, loadDefault(false), keep, Always),
        row("minimizeOnStartup", A, Flag, App, false, noLoadDefault, keep, Always),
        row("noAskToQuit", A, Flag, App, false, loadDefault(false), absentGives(false), Never),
        row("notifyEmailAddress", P, Text, Player, none, noLoadDefault, absentGives(QString("")), WhenSet),
        row("hasShownIntro01", A, Flag, App, false, loadDefault(false), keep, Always),
        // Written as a copy of hasShownIntro01 for older builds; read by nothing.
        row("hasShownIntro", A, Flag, NotRead, none, noLoadDefault, keep, Always, "hasShownIntro01"),
        row("hasSucessfullySynced", A, Flag, App, false, loadDefault(false), keep, Always),
        row("askedForReviewVersion", A, Text, App, QString(""), noLoadDefault, keep, Always),
        // There is no window material on Linux: the value is kept and written back unchanged.
        row("currentMaterial", A, Int64, App, 0, noLoadDefault, keep, Always),
        row("totalTransferred", A, Int64, Late, 0, noLoadDefault, absentGives(0), Always),
        row("totalSyncs", A, Int64, Late, 0, noLoadDefault, absentGives(0), Always),
    };
}

} // namespace

const std::vector<SettingKey>& settingKeys() {
    static const std::vector<SettingKey> table = buildTable();
    return table;
}

} // namespace core
