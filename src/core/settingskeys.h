#pragma once
// Every setting's declaration, typed, and the catalogue that the load and the save move between
// memory and the user defaults: one row per key, read by both so that the two can never disagree
// about a key. Code reads a setting through its declaration (settings.get(keys::RemoveThe) is a
// bool), so a misspelt or mistyped key is a compile error instead of a silent default.

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringView>
#include <QVariant>

#include <cstddef>
#include <limits>
#include <vector>

namespace core {

enum class KeyScope : quint8 {
    App,    // stored under the plain key
    Player, // stored under the name mN() gives it, one per player configuration
};

enum class KeyType : quint8 { Flag, Int64, Int32, Float, Text, Date, Number, Data };

// When the load reads the key. Keys of the first group steer everything after them (the chosen
// configuration and the multi-player mode); the late group is read only once a player is known.
enum class LoadStage : quint8 { First, App, Player, Late, NotRead };

// What the load does when nothing is stored under the key.
enum class AbsentRule : quint8 {
    Keep,     // the value stays (the load default when there is one, else the value before)
    Set,      // the row's absent value
    Clear,    // the setting loses its value
    Computed, // a rule that depends on other settings, applied by the load's fix-ups
};

enum class SaveRule : quint8 {
    Always,             // an object setting without value is removed by that write
    WhenSet,            // an unset value leaves the stored one in place
    WhenSetElseRemoved, // an unset value removes the stored one
    Never,
};


// What a setting of each type holds in memory. Number keys are numbers that may also have no value.
template <KeyType T> struct KeyValue;
template <> struct KeyValue<KeyType::Flag> { using type = bool; };
template <> struct KeyValue<KeyType::Int64> { using type = qint64; };
template <> struct KeyValue<KeyType::Int32> { using type = int; };
template <> struct KeyValue<KeyType::Float> { using type = double; };
template <> struct KeyValue<KeyType::Text> { using type = QString; };
template <> struct KeyValue<KeyType::Date> { using type = QDateTime; };
template <> struct KeyValue<KeyType::Number> { using type = qint64; };
template <> struct KeyValue<KeyType::Data> { using type = QByteArray; };

// A declared setting of any type, for code that handles settings generically (the catalogue, the
// settings form's table). The name is the in-memory name, which is the stored key for every
// setting but the two the catalogue stores under another name.
struct AnyKey {
    const char16_t* text;
    qsizetype size;
    KeyType type;
    KeyScope scope;

    // No copy of the characters: the name is a literal that lives as long as the program.
    QString string() const { return QString::fromRawData(reinterpret_cast<const QChar*>(text), size); }
    QStringView name() const { return QStringView(text, size); }
    friend bool operator==(const AnyKey& a, const AnyKey& b) { return a.name() == b.name(); }
};

// A declared setting whose value has the C++ type its KeyType gives.
template <KeyType T> struct Key : AnyKey {
    using Value = typename KeyValue<T>::type;
    template <std::size_t N>
    consteval Key(const char16_t (&literal)[N], KeyScope scope)
        : AnyKey{literal, qsizetype(N - 1), T, scope} {}
};

// A held value as the key's type; no value gives the type's empty value.
template <KeyType T> typename KeyValue<T>::type heldValue(const QVariant& v) {
    if constexpr (T == KeyType::Flag)
        return v.toBool();
    else if constexpr (T == KeyType::Int64 || T == KeyType::Number)
        return v.toLongLong();
    else if constexpr (T == KeyType::Int32)
        return v.toInt();
    else if constexpr (T == KeyType::Float)
        return v.toDouble();
    else if constexpr (T == KeyType::Text)
        return v.toString();
    else if constexpr (T == KeyType::Date)
        return v.toDateTime();
    else
        return v.toByteArray();
}

using FlagKey = Key<KeyType::Flag>;
using Int64Key = Key<KeyType::Int64>;
using Int32Key = Key<KeyType::Int32>;
using FloatKey = Key<KeyType::Float>;
using TextKey = Key<KeyType::Text>;
using DateKey = Key<KeyType::Date>;
using NumberKey = Key<KeyType::Number>;
using DataKey = Key<KeyType::Data>;

// One declaration per setting, named for its key. Defaults, load stage and save rule are in the
// catalogue (settingskeys.cpp), whose rows are made from these.
namespace keys {
inline constexpr TextKey MultiDapSelectedDap{u"multiDapSelectedDap", KeyScope::App};
inline constexpr FlagKey HasAskedToConvertToNativeB{u"hasAskedToConvertToNativeB", KeyScope::App};
inline constexpr FlagKey MultiDAP{u"multiDAP", KeyScope::App};
inline constexpr FlagKey WarnedMultiDAP{u"warnedMultiDAP", KeyScope::App};
inline constexpr FlagKey MultiDAPSerial{u"multiDAPSerial", KeyScope::App};
inline constexpr FlagKey HasClickedHelp{u"hasClickedHelp", KeyScope::App};
inline constexpr Int64Key LastAlbumCodeRev{u"lastAlbumCodeRev", KeyScope::App};
inline constexpr Int64Key DbVersion{u"dbVersion", KeyScope::Player};
inline constexpr FlagKey DbInUse{u"dbInUse", KeyScope::Player};
inline constexpr FlagKey ConfigLocked{u"configLocked", KeyScope::Player};
inline constexpr FlagKey HasDetectedDAP{u"hasDetectedDAP", KeyScope::Player};
inline constexpr FlagKey IgnoreNewDaps{u"ignoreNewDaps", KeyScope::Player};
inline constexpr FlagKey IgnoreNonstandardDapSettings{u"ignoreNonstandardDapSettings", KeyScope::Player};
inline constexpr Int64Key IgnoredVendorID{u"ignoredVendorID", KeyScope::Player};
inline constexpr Int64Key IgnoredProductID{u"ignoredProductID", KeyScope::Player};
inline constexpr TextKey IgnoredDeviceName{u"ignoredDeviceName", KeyScope::Player};
inline constexpr FlagKey HasWarnedAboutDSPMode{u"hasWarnedAboutDSPMode", KeyScope::Player};
inline constexpr Int64Key VendorID{u"vendorID", KeyScope::Player};
inline constexpr Int64Key ProductID{u"productID", KeyScope::Player};
inline constexpr TextKey DapType{u"dapType", KeyScope::Player};
inline constexpr TextKey DapName{u"dapName", KeyScope::Player};
inline constexpr TextKey DapNoticeVersion{u"dapNoticeVersion", KeyScope::Player};
inline constexpr TextKey GlobalNoticeVersion{u"globalNoticeVersion", KeyScope::Player};
inline constexpr DateKey LastDAPListDownload{u"lastDAPListDownload", KeyScope::App};
// Held as the negation of the stored "audiophileMode" flag.
inline constexpr FlagKey NativeAccess{u"nativeAccess", KeyScope::App};
inline constexpr TextKey DefaultLibrary{u"defaultLibrary", KeyScope::App};
inline constexpr DataKey MusicAccessData{u"MusicAccessData", KeyScope::App};
inline constexpr FlagKey ManualExport{u"manualExport", KeyScope::App};
inline constexpr FlagKey HasWarnedPlaylistSizes{u"hasWarnedPlaylistSizes", KeyScope::App};
inline constexpr TextKey NativeMediaFolderLocation{u"nativeMediaFolderLocation", KeyScope::Player};
inline constexpr TextKey NativeMusicFolderLocation{u"nativeMusicFolderLocation", KeyScope::Player};
inline constexpr DateKey LastiTunesXMLFileDate{u"lastiTunesXMLFileDate", KeyScope::Player};
inline constexpr FlagKey QuivenAnywhereInName{u"quivenAnywhereInName", KeyScope::Player};
inline constexpr FlagKey SyncPodcasts{u"syncPodcasts", KeyScope::Player};
inline constexpr FlagKey SyncAudioBooks{u"syncAudioBooks", KeyScope::Player};
inline constexpr FlagKey HasWarnedAboutiTunesDupes{u"hasWarnedAboutiTunesDupes", KeyScope::Player};
inline constexpr FlagKey RemoveThe{u"removeThe", KeyScope::Player};
inline constexpr TextKey SortDescriptor{u"sortDescriptor", KeyScope::Player};
inline constexpr Int64Key CompilationsMode{u"compilationsMode", KeyScope::Player};
inline constexpr DataKey AdditionalFilesAccessData{u"additionalFilesAccessData", KeyScope::Player};
inline constexpr Int64Key SizeOfAdditionalItems{u"sizeOfAdditionalItems", KeyScope::Player};
inline constexpr FloatKey SlowWaitTimer{u"slowWaitTimer", KeyScope::App};
inline constexpr Int64Key PollInterval{u"pollInterval", KeyScope::Player};
inline constexpr Int32Key Cutoff{u"cutoff", KeyScope::Player};
inline constexpr FlagKey SingleDriveSyncMode{u"singleDriveSyncMode", KeyScope::Player};
inline constexpr TextKey Card1DriveName{u"card1DriveName", KeyScope::Player};
inline constexpr TextKey Card2DriveName{u"card2DriveName", KeyScope::Player};
inline constexpr TextKey Card1MTPName{u"card1MTPName", KeyScope::Player};
inline constexpr TextKey Card2MTPName{u"card2MTPName", KeyScope::Player};
inline constexpr TextKey Card1InternalName{u"card1InternalName", KeyScope::Player};
inline constexpr TextKey Card2InternalName{u"card2InternalName", KeyScope::Player};
inline constexpr NumberKey Card1DriveSize{u"card1DriveSize", KeyScope::Player};
inline constexpr NumberKey Card2DriveSize{u"card2DriveSize", KeyScope::Player};
inline constexpr DataKey Card1DriveNameAccessData{u"card1DriveNameAccessData", KeyScope::Player};
inline constexpr DataKey Card2DriveNameAccessData{u"card2DriveNameAccessData", KeyScope::Player};
inline constexpr NumberKey Disk1Free{u"disk1Free", KeyScope::Player};
inline constexpr NumberKey Disk2Free{u"disk2Free", KeyScope::Player};
inline constexpr TextKey PathPartOfDriveName{u"pathPartOfDriveName", KeyScope::Player};
inline constexpr FlagKey IgnorePathsOnSingleStorage{u"ignorePathsOnSingleStorage", KeyScope::Player};
inline constexpr TextKey Card1SelectPrompt{u"card1SelectPrompt", KeyScope::Player};
inline constexpr TextKey Card2SelectPrompt{u"card2SelectPrompt", KeyScope::Player};
inline constexpr TextKey FirstCardWaitMessage{u"firstCardWaitMessage", KeyScope::Player};
inline constexpr TextKey SecondCardWaitMessage{u"secondCardWaitMessage", KeyScope::Player};
inline constexpr TextKey FirstCardSelectMessage{u"firstCardSelectMessage", KeyScope::Player};
inline constexpr TextKey SecondCardSelectMessage{u"secondCardSelectMessage", KeyScope::Player};
inline constexpr DateKey LastDupeDriveWarningDate{u"lastDupeDriveWarningDate", KeyScope::Player};
inline constexpr FlagKey Mtpdevice{u"mtpdevice", KeyScope::Player};
inline constexpr FlagKey Autoswitchmtpdevice{u"autoswitchmtpdevice", KeyScope::Player};
inline constexpr FlagKey BatchMTPCommands{u"batchMTPCommands", KeyScope::Player};
inline constexpr NumberKey LastIAVtemCountReadFromMTP1{u"lastIAVtemCountReadFromMTP1", KeyScope::Player};
inline constexpr NumberKey LastIAVtemCountReadFromMTP2{u"lastIAVtemCountReadFromMTP2", KeyScope::Player};
inline constexpr TextKey DAPDirectory{u"DAPDirectory", KeyScope::Player};
inline constexpr Int64Key Specialcharstriplevel{u"specialcharstriplevel", KeyScope::Player};
inline constexpr FlagKey UseASCIIRepresentation{u"useASCIIRepresentation", KeyScope::Player};
inline constexpr Int64Key Capitalizeint{u"capitalizeint", KeyScope::Player};
inline constexpr FlagKey ArrangeMusicInAlphabeticFolder{u"arrangeMusicInAlphabeticFolder", KeyScope::Player};
inline constexpr FlagKey UseSortDescriptorForPath{u"useSortDescriptorForPath", KeyScope::Player};
inline constexpr Int32Key LongestFileName{u"longestFileName", KeyScope::Player};
inline constexpr Int32Key LongestComponent{u"longestComponent", KeyScope::Player};
inline constexpr Int64Key MostWarpInFilenames{u"mostWarpInFilenames", KeyScope::Player};
inline constexpr FlagKey FindMovedFiles{u"findMovedFiles", KeyScope::Player};
inline constexpr FlagKey DeepScanDAP{u"deepScanDAP", KeyScope::Player};
inline constexpr FlagKey NeverDeleteFiles{u"neverDeleteFiles", KeyScope::Player};
inline constexpr FlagKey DoNotRemoveEmptyFolders{u"doNotRemoveEmptyFolders", KeyScope::Player};
inline constexpr FlagKey RemoveOSXGarbage{u"removeOSXGarbage", KeyScope::Player};
inline constexpr FlagKey SingleThreaded{u"singleThreaded", KeyScope::Player};
inline constexpr FlagKey WaitForAllBeforeEject{u"waitForAllBeforeEject", KeyScope::Player};
inline constexpr FlagKey Autodisconnect{u"autodisconnect", KeyScope::Player};
inline constexpr FlagKey Autosync{u"autosync", KeyScope::Player};
inline constexpr FlagKey ZoomOnSync{u"zoomOnSync", KeyScope::Player};
inline constexpr FlagKey Trialrun{u"trialrun", KeyScope::Player};
inline constexpr FlagKey DoNotAskBeforeAction{u"doNotAskBeforeAction", KeyScope::Player};
inline constexpr Int64Key MostAllowedChanges{u"mostAllowedChanges", KeyScope::Player};
inline constexpr NumberKey MostAllowedChangesSliderPosition{u"mostAllowedChangesSliderPosition", KeyScope::Player};
inline constexpr Int32Key CopyType{u"copyType", KeyScope::App};
inline constexpr FlagKey DetailedTimeDisplay{u"detailedTimeDisplay", KeyScope::Player};
inline constexpr TextKey PlaylistFolder{u"playlistFolder", KeyScope::Player};
inline constexpr Int64Key PlaylistFolderAction{u"playlistFolderAction", KeyScope::Player};
inline constexpr TextKey PlaylistType{u"playlistType", KeyScope::Player};
inline constexpr Int64Key PlayListFormat{u"playListFormat", KeyScope::Player};
inline constexpr Int64Key PlayListHeaderFormat{u"playListHeaderFormat", KeyScope::Player};
inline constexpr Int64Key PlayListEncoding{u"playListEncoding", KeyScope::Player};
inline constexpr FlagKey ByteOrderMark{u"byteOrderMark", KeyScope::Player};
inline constexpr TextKey PlaylistEolCharacter{u"playlistEolCharacter", KeyScope::Player};
inline constexpr TextKey SlashMode{u"slashMode", KeyScope::Player};
inline constexpr FlagKey NoBasePathInPlaylist{u"noBasePathInPlaylist", KeyScope::Player};
inline constexpr FlagKey RemoveLeadingPlaylistSlash{u"removeLeadingPlaylistSlash", KeyScope::Player};
inline constexpr FlagKey SplitPlaylists{u"splitPlaylists", KeyScope::Player};
inline constexpr FlagKey PlaylistIgnoreSortingTime{u"playlistIgnoreSortingTime", KeyScope::Player};
inline constexpr FlagKey CompressTarget{u"compressTarget", KeyScope::Player};
inline constexpr TextKey TypeOfTranscode{u"typeOfTranscode", KeyScope::Player};
inline constexpr TextKey CompressRate{u"compressRate", KeyScope::Player};
inline constexpr FlagKey CollectAlbumArt{u"collectAlbumArt", KeyScope::Player};
inline constexpr Int32Key ArtSize{u"artSize", KeyScope::Player};
inline constexpr FlagKey HasInstalledScripts0004{u"hasInstalledScripts0004", KeyScope::App};
inline constexpr FlagKey ShowInDock{u"showInDock", KeyScope::App};
inline constexpr FlagKey MinimizeOnStartup{u"minimizeOnStartup", KeyScope::App};
inline constexpr FlagKey NoAskToQuit{u"noAskToQuit", KeyScope::App};
inline constexpr TextKey NotifyEmailAddress{u"notifyEmailAddress", KeyScope::Player};
inline constexpr FlagKey HasShownIntro01{u"hasShownIntro01", KeyScope::App};
inline constexpr FlagKey HasSucessfullySynced{u"hasSucessfullySynced", KeyScope::App};
inline constexpr TextKey AskedForReviewVersion{u"askedForReviewVersion", KeyScope::App};
inline constexpr Int64Key CurrentMaterial{u"currentMaterial", KeyScope::App};
inline constexpr Int64Key TotalTransferred{u"totalTransferred", KeyScope::App};
inline constexpr Int64Key TotalSyncs{u"totalSyncs", KeyScope::App};

// Held in memory only, for this run of the program: no catalogue row, so the load and the save
// never touch it. Whether the heart (the review request) shows in place of the help button.
inline constexpr FlagKey HeartMode{u"heartMode", KeyScope::App};
} // namespace keys

// The settings each card of a two-card player has its own of, side 1 or 2: code that works on
// either side reads them through cardKeys(side) instead of building the stored name.
struct CardKeys {
    TextKey driveName;
    TextKey mtpName;
    TextKey internalName;
    NumberKey driveSize;
    DataKey driveNameAccessData;
    NumberKey diskFree;
    TextKey selectPrompt;
    TextKey waitMessage;
    TextKey selectMessage;
    NumberKey itemCountReadFromMTP;
};

// Side 2's keys for side 2, side 1's for any other side.
constexpr CardKeys cardKeys(int side) {
    using namespace keys;
    if (side == 2)
        return {Card2DriveName,           Card2MTPName,
                Card2InternalName,        Card2DriveSize,
                Card2DriveNameAccessData, Disk2Free,
                Card2SelectPrompt,        SecondCardWaitMessage,
                SecondCardSelectMessage,  LastIAVtemCountReadFromMTP2};
    return {Card1DriveName,           Card1MTPName,
            Card1InternalName,        Card1DriveSize,
            Card1DriveNameAccessData, Disk1Free,
            Card1SelectPrompt,        FirstCardWaitMessage,
            FirstCardSelectMessage,   LastIAVtemCountReadFromMTP1};
}

struct SettingKey {
    AnyKey declared; // the declaration code reads the setting through
    QString key;     // as stored, misspellings included
    KeyScope scope;
    KeyType type;
    LoadStage stage;
    QVariant initial;     // the value at process start; invalid: none
    bool hasLoadDefault;  // whether the load resets it before reading
    QVariant loadDefault; // invalid with hasLoadDefault: the load clears it
    AbsentRule absent;
    QVariant absentValue; // for AbsentRule::Set
    SaveRule saved;
    QString memoryKey;    // the in-memory name when it differs from the stored key
    bool negated = false; // a flag held in memory as the negation of the stored value
    // The values a number may take (both included); a stored value outside them is not taken.
    qint64 least = std::numeric_limits<qint64>::min();
    qint64 most = std::numeric_limits<qint64>::max();

    const QString& heldAs() const { return memoryKey.isEmpty() ? key : memoryKey; }
    // What the load takes in place of a stored value it cannot read or that lies out of range, in
    // stored form: the absent value where the key has one, else the load default, else the
    // initial value (invalid: no value).
    QVariant fallback() const {
        if (absent == AbsentRule::Set)
            return absentValue;
        return hasLoadDefault ? loadDefault : initial;
    }
    bool isObject() const {
        return type == KeyType::Text || type == KeyType::Date || type == KeyType::Number ||
               type == KeyType::Data;
    }
};

// Every key, in the order the load reads them within each stage.
const std::vector<SettingKey>& settingKeys();

// The declaration of the stored setting with this in-memory name, for a name that arrives as text
// at run time (a command line); null when no catalogue row holds it.
const AnyKey* declaredKey(QStringView name);

// A value converted to the in-memory form of the type (int literals to qint64, and so on);
// an invalid value stays invalid.
QVariant asType(KeyType type, const QVariant& value);

} // namespace core
