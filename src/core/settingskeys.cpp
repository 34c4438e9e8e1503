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

// A row for a declared key; storedAs names the stored key where it differs from the key's name
// (which is then only the in-memory name).
SettingKey row(const AnyKey& key, LoadStage stage, const QVariant& initial, const LoadDefault& ld,
               const Absent& absent, SaveRule saved, const char* storedAs = nullptr, bool negated = false) {
    return SettingKey{key,
                      storedAs ? QString::fromLatin1(storedAs) : key.string(),
                      key.scope,
                      key.type,
                      stage,
                      asType(key.type, initial),
                      ld.given,
                      asType(key.type, ld.value),
                      absent.rule,
                      asType(key.type, absent.value),
                      saved,
                      storedAs ? key.string() : QString(),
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
        row(keys::MultiDapSelectedDap, First, none, noLoadDefault, keep, Never),
        row(keys::HasAskedToConvertToNativeB, First, false, loadDefault(false), keep, Always),
        row(keys::MultiDAP, First, false, loadDefault(false), keep, Always),
        row(keys::WarnedMultiDAP, First, false, loadDefault(false), keep, Always),
        row(keys::MultiDAPSerial, First, false, loadDefault(false), keep, Always),
        row(keys::HasClickedHelp, First, false, noLoadDefault, keep, Always),
        row(keys::LastAlbumCodeRev, First, 0, noLoadDefault, absentGives(0), Always),
        // An absent dbVersion also marks the configuration as new (done by the load itself).
        row(keys::DbVersion, Player, 0, noLoadDefault, keep, Always),
        row(keys::DbInUse, Player, false, noLoadDefault, absentGives(false), Always),
        row(keys::ConfigLocked, Player, false, noLoadDefault, keep, Always),
        row(keys::HasDetectedDAP, Player, false, loadDefault(false), keep, Always),
        row(keys::IgnoreNewDaps, Player, false, noLoadDefault, keep, Always),
        row(keys::IgnoreNonstandardDapSettings, Player, false, loadDefault(false), keep, Always),
        row(keys::IgnoredVendorID, Player, 0, loadDefault(0), keep, Always),
        row(keys::IgnoredProductID, Player, 0, loadDefault(0), keep, Always),
        row(keys::IgnoredDeviceName, Player, none, loadDefaultNone, keep, WhenSet),
        row(keys::HasWarnedAboutDSPMode, Player, false, loadDefault(false), keep, Always),
        row(keys::VendorID, Player, 0, loadDefault(0), keep, Always),
        row(keys::ProductID, Player, 0, loadDefault(0), keep, Always),
        // A stored value that is not text counts as no value and also gives "Unknown".
        row(keys::DapType, Player, none, loadDefaultNone, absentGives(QStringLiteral("Unknown")),
            WhenSet),
        // Absent or without value: the type stands in for the name.
        row(keys::DapName, Player, none, noLoadDefault, computed, WhenSet),
        row(keys::DapNoticeVersion, Player, QStringLiteral("0"), loadDefault(QStringLiteral("0")), keep,
            Always),
        row(keys::GlobalNoticeVersion, Player, QStringLiteral("0"), loadDefault(QStringLiteral("0")),
            keep, Always),
        // Cleared by the load when another build saved last (lastBuild is handled by the load and
        // the save themselves: it is compared, never held).
        row(keys::LastDAPListDownload, App, none, loadDefaultNone, keep, WhenSet),

        // Music library. The library mode is held as nativeAccess, the negation of the stored flag.
        row(keys::NativeAccess, App, false, noLoadDefault, absentGives(false), Always, "audiophileMode",
            true),
        row(keys::DefaultLibrary, App, none, loadDefaultNone, keep, WhenSet),
        row(keys::MusicAccessData, App, none, loadDefaultNone, keep, WhenSet),
        row(keys::ManualExport, App, false, noLoadDefault, keep, Always),
        row(keys::HasWarnedPlaylistSizes, App, false, loadDefault(false), keep, Always),
        row(keys::NativeMediaFolderLocation, Player, none, noLoadDefault, absentGives(QString("")),
            Always),
        row(keys::NativeMusicFolderLocation, Player, none, noLoadDefault, absentGives(QString("")),
            Always),
        row(keys::LastiTunesXMLFileDate, Player, none, loadDefaultNone, keep, WhenSet),
        row(keys::QuivenAnywhereInName, Player, false, noLoadDefault, keep, Always),
        row(keys::SyncPodcasts, Player, false, loadDefault(false), keep, Always),
        row(keys::SyncAudioBooks, Player, false, loadDefault(false), keep, Always),
        row(keys::HasWarnedAboutiTunesDupes, Player, false, loadDefault(false), keep, Always),
        row(keys::RemoveThe, Player, false, loadDefault(false), keep, Always),
        // "AlbumArtist" and no value become "Album Artist" in the fix-ups.
        row(keys::SortDescriptor, Player, none, noLoadDefault, keep, Always),
        row(keys::CompilationsMode, Player, 0, loadDefault(0), keep, Always),
        row(keys::AdditionalFilesAccessData, Player, none, loadDefaultNone, keep, WhenSet),
        row(keys::SizeOfAdditionalItems, Player, 0, loadDefault(0), keep, Always),
        row(keys::SlowWaitTimer, App, 0.0, noLoadDefault, keep, Never),
        row(keys::PollInterval, Player, 5, noLoadDefault, keep, Never),

        // Drives, cards and the MTP player. The drive and storage names are read without a
        // presence test: absent, they lose their value.
        // A letter index: 0 puts every track on card 2, 26 every track on card 1.
        ranged(row(keys::Cutoff, Late, 13, noLoadDefault, absentGives(13), Always), 0, 26),
        row(keys::SingleDriveSyncMode, Player, false, loadDefault(false), absentGives(false), Always),
        row(keys::Card1DriveName, Player, QString(""), noLoadDefault, clears, WhenSet),
        row(keys::Card2DriveName, Player, QString(""), noLoadDefault, clears, WhenSet),
        row(keys::Card1MTPName, Player, QString(""), noLoadDefault, clears, WhenSet),
        row(keys::Card2MTPName, Player, QString(""), noLoadDefault, clears, WhenSet),
        row(keys::Card1InternalName, Late, QString(""), noLoadDefault, keep, WhenSet),
        row(keys::Card2InternalName, Late, QString(""), noLoadDefault, keep, WhenSet),
        row(keys::Card1DriveSize, Player, none, loadDefaultNone, keep, WhenSetElseRemoved),
        row(keys::Card2DriveSize, Player, none, loadDefaultNone, keep, WhenSetElseRemoved),
        row(keys::Card1DriveNameAccessData, Player, none, loadDefaultNone, keep, WhenSetElseRemoved),
        row(keys::Card2DriveNameAccessData, Player, none, loadDefaultNone, keep, WhenSetElseRemoved),
        row(keys::Disk1Free, Player, none, loadDefaultNone, clears, WhenSet),
        row(keys::Disk2Free, Player, none, loadDefaultNone, clears, WhenSet),
        // Absent or without value: the base folder of removable media on this system.
        row(keys::PathPartOfDriveName, Player, none, loadDefaultNone, computed, WhenSet),
        row(keys::IgnorePathsOnSingleStorage, Player, false, loadDefault(false), keep, Always),
        row(keys::Card1SelectPrompt, Player, QStringLiteral("none"), noLoadDefault, keep, WhenSet),
        row(keys::Card2SelectPrompt, Player, QStringLiteral("none"), noLoadDefault, keep, WhenSet),
        row(keys::FirstCardWaitMessage, Player, QString(""), loadDefault(QString("")), keep, WhenSet),
        row(keys::SecondCardWaitMessage, Player, QString(""), loadDefault(QString("")), keep, WhenSet),
        row(keys::FirstCardSelectMessage, Player, QString(""), loadDefault(QString("")), keep, WhenSet),
        row(keys::SecondCardSelectMessage, Player, QString(""), loadDefault(QString("")), keep, WhenSet),
        row(keys::LastDupeDriveWarningDate, Player, none, noLoadDefault, keep, Always),
        row(keys::Mtpdevice, Player, false, loadDefault(false), keep, Always),
        row(keys::Autoswitchmtpdevice, Player, true, noLoadDefault, keep, Never),
        // Absent: on for the one vendor whose players need batches (vendor 16642).
        row(keys::BatchMTPCommands, Player, true, noLoadDefault, computed, Always),
        row(keys::LastIAVtemCountReadFromMTP1, Player, none, loadDefaultNone, keep, WhenSet),
        row(keys::LastIAVtemCountReadFromMTP2, Player, none, loadDefaultNone, keep, WhenSet),

        // Destination paths and names.
        row(keys::DAPDirectory, Late, none, noLoadDefault, absentGives(QString("")), WhenSet),
        ranged(row(keys::Specialcharstriplevel, Player, 4, loadDefault(4), keep, Always), 1, 6),
        // The older form of strip level 5: the load turns it into that level and removes the key.
        row(keys::UseASCIIRepresentation, Player, false, loadDefault(false), keep, Never),
        row(keys::Capitalizeint, Player, 1, noLoadDefault, keep, Always),
        row(keys::ArrangeMusicInAlphabeticFolder, Player, false, loadDefault(false), keep, Always),
        row(keys::UseSortDescriptorForPath, Player, false, loadDefault(false), keep, Always),
        row(keys::LongestFileName, Player, 200, noLoadDefault, keep, Never),
        row(keys::LongestComponent, Player, 200, noLoadDefault, keep, Never),
        row(keys::MostWarpInFilenames, Player, 40, loadDefault(40), keep, Never),

        // Sync behaviour.
        row(keys::FindMovedFiles, Player, true, noLoadDefault, keep, Always),
        row(keys::DeepScanDAP, Player, false, noLoadDefault, keep, Always),
        row(keys::NeverDeleteFiles, Player, false, noLoadDefault, keep, Always),
        row(keys::DoNotRemoveEmptyFolders, Player, false, noLoadDefault, keep, Always),
        row(keys::RemoveOSXGarbage, Player, false, noLoadDefault, keep, Always),
        row(keys::SingleThreaded, Player, false, noLoadDefault, keep, Always),
        row(keys::WaitForAllBeforeEject, Player, true, noLoadDefault, keep, Always),
        row(keys::Autodisconnect, Player, false, noLoadDefault, keep, Always),
        row(keys::Autosync, Player, false, noLoadDefault, keep, Always),
        row(keys::ZoomOnSync, Player, false, noLoadDefault, keep, Always),
        row(keys::Trialrun, Player, false, noLoadDefault, keep, Always),
        row(keys::DoNotAskBeforeAction, Player, false, noLoadDefault, keep, Always),
        // Below 1 it becomes 128 MiB when the controls are refreshed after the load.
        row(keys::MostAllowedChanges, Late, 0, noLoadDefault, absentGives(0), Always),
        row(keys::MostAllowedChangesSliderPosition, Player, none, loadDefaultNone, keep, WhenSet),
        row(keys::CopyType, App, 0, noLoadDefault, keep, Never),
        row(keys::DetailedTimeDisplay, Player, false, noLoadDefault, absentGives(false), Never),

        // Playlists. The first-launch values of playlistFolderAction and byteOrderMark are the
        // absent values, not the initial ones.
        row(keys::PlaylistFolder, Player, QString(""), loadDefault(QString("")),
            absentGives(QString("")), WhenSet),
        ranged(row(keys::PlaylistFolderAction, Player, 3, loadDefault(3), absentGives(1), Always), 1,
               3),
        row(keys::PlaylistType, Player, QStringLiteral("m3u"), loadDefault(QStringLiteral("m3u")),
            absentGives(QStringLiteral("m3u")), WhenSet),
        row(keys::PlayListFormat, Player, 0, noLoadDefault, absentGives(0), Always),
        row(keys::PlayListHeaderFormat, Player, 0, noLoadDefault, absentGives(0), Always),
        ranged(row(keys::PlayListEncoding, Player, 1, loadDefault(1), keep, Always), 1, 3),
        row(keys::ByteOrderMark, Player, true, loadDefault(true), absentGives(false), Always),
        // Held in letter form ("n", "rn"); the save normalises it before writing.
        row(keys::PlaylistEolCharacter, Player, QStringLiteral("n"), loadDefault(QStringLiteral("n")),
            keep, WhenSet),
        row(keys::SlashMode, Player, backslash, loadDefault(backslash), absentGives(backslash), WhenSet),
        row(keys::NoBasePathInPlaylist, Player, false, loadDefault(false), keep, Always),
        // Per player for the load and the save alike, so a saved value is found again.
        row(keys::RemoveLeadingPlaylistSlash, Player, false, loadDefault(false), keep, Always),
        row(keys::SplitPlaylists, Player, false, loadDefault(false), keep, Always),
        row(keys::PlaylistIgnoreSortingTime, Player, true, loadDefault(true), keep, Always),

        // Transcoding and artwork. collectAlbumArt is on at first launch although its load
        // default is off. compressRate keeps only its digits after the load.
        row(keys::CompressTarget, Player, false, loadDefault(false), keep, Always),
        row(keys::TypeOfTranscode, Player, QStringLiteral("MP3"), loadDefault(QStringLiteral("MP3")),
            keep, Always),
        row(keys::CompressRate, Player, QStringLiteral("256"), loadDefault(QStringLiteral("256")), keep,
            Always),
        row(keys::CollectAlbumArt, Player, true, loadDefault(false), absentGives(true), Always),
        // A stored value outside 51 to 4096 gives 1500; absent keeps the current value.
        ranged(row(keys::ArtSize, Late, 1500, noLoadDefault, computed, Always), 51, 4096),
        row(keys::HasInstalledScripts0004, App, false, loadDefault(false), keep, Always),

        // Application.
        row(keys::ShowInDock, App, false, loadDefault(false), keep, Always),
        row(keys::MinimizeOnStartup, App, false, noLoadDefault, keep, Always),
        row(keys::NoAskToQuit, App, false, loadDefault(false), absentGives(false), Never),
        row(keys::NotifyEmailAddress, Player, none, noLoadDefault, absentGives(QString("")), WhenSet),
        row(keys::HasShownIntro01, App, false, loadDefault(false), keep, Always),
        // Written as a copy of hasShownIntro01 for older builds; read by nothing.
        row(keys::HasShownIntro01, NotRead, none, noLoadDefault, keep, Always, "hasShownIntro"),
        row(keys::HasSucessfullySynced, App, false, loadDefault(false), keep, Always),
        row(keys::AskedForReviewVersion, App, QString(""), noLoadDefault, keep, Always),
        // There is no window material on Linux: the value is kept and written back unchanged.
        row(keys::CurrentMaterial, App, 0, noLoadDefault, keep, Always),
        row(keys::TotalTransferred, Late, 0, noLoadDefault, absentGives(0), Always),
        row(keys::TotalSyncs, Late, 0, noLoadDefault, absentGives(0), Always),
    };
}

} // namespace

const std::vector<SettingKey>& settingKeys() {
    static const std::vector<SettingKey> table = buildTable();
    return table;
}

const AnyKey* declaredKey(QStringView name) {
    for (const SettingKey& row : settingKeys())
        if (row.declared.name() == name)
            return &row.declared;
    return nullptr;
}

} // namespace core
