#pragma once
// The settings window as its controller sees it: the form loads every setting it holds from the
// settings, hands back what its option controls hold in the settings' own terms, and shows and
// hides what the rules of the window say. The window implements it on uic's typed pointers, so a
// control renamed in the form breaks the build; tests give a fake that records.

#include "core/uiport.h"
#include "core/settingskeys.h"

#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

namespace core {
class Settings;
}

namespace app {

// What the option controls (those of the shared option action) hold now, one field per setting.
// A pop-up with no item selected gives nullopt (or "" for the title pop-up): the action then
// keeps the setting as it is.
struct SettingsOptions {
    bool noBasePathInPlaylist = false;
    bool findMovedFiles = false;
    bool splitPlaylists = false;
    bool byteOrderMark = false;
    std::optional<int> compilationsMode;
    bool ignoreNewDaps = false;
    bool singleThreaded = false;
    bool singleDriveSyncMode = false;
    bool removeOSXGarbage = false;
    bool arrangeMusicInAlphabeticFolder = false;
    bool useSortDescriptorForPath = false;
    std::optional<int> capitalizeint;
    bool trialrun = false;
    bool waitForAllBeforeEject = false;
    bool neverDeleteFiles = false;
    // The box shows the summary: the setting "doNotAskBeforeAction" is its negation.
    bool displaySummaryBeforeAction = false;
    bool manualExport = false;
    std::optional<int> playlistFolderAction;
    bool deepScanDAP = false;
    bool doNotRemoveEmptyFolders = false;
    bool mtpdevice = false;
    bool removeLeadingPlaylistSlash = false;
    bool compressTarget = false;
    QString compressRateText;
    QString typeOfTranscode;
    bool syncPodcasts = false;
    bool syncAudioBooks = false;
    bool collectAlbumArt = false;
    QString artSizeText;
    bool quivenAnywhereInName = false;
    std::optional<int> playListFormat;
    std::optional<int> playListHeaderFormat;
    bool removeThe = false;
    std::optional<int> playlistEolTag;
    bool batchMTPCommands = false;
    bool ignorePathsOnSingleStorage = false;
    bool multiDAP = false;
    bool multiDAPSerial = false;
};

class SettingsView {
public:
    virtual ~SettingsView() = default;

    // Every control that holds a setting shows it, with the rules that go with the values: the
    // rate fields hidden for "FLAC", the multi-player boxes hidden unless that mode is on (and
    // after a load that found a configuration chosen), the line end selected only when it is one
    // of the four, the e-mail address only when set, the warning slider and its label.
    virtual void load(const core::Settings& settings) = 0;
    // The control of one setting shows it again (a change refused, a value corrected).
    virtual void showSetting(const core::Settings& settings, const core::AnyKey& key) = 0;
    virtual SettingsOptions options() const = 0;

    virtual void setRateFieldsShown(bool shown) = 0;
    virtual void setMultiDapSerialEnabled(bool enabled) = 0;
    virtual void setChangeLimitText(const QString& text) = 0;
    // The library file's folder as an address, the name shown for it and its full path as a tip.
    virtual void setLibrary(const QString& folder, const QString& name, const QString& path) = 0;
    virtual void setAdditionalFolder(const QString& text) = 0;
    virtual void hideForceChangesButton() = 0;
    // The lock: the card names cannot be edited and the library cannot be chosen.
    virtual void setLocked(bool locked) = 0;
    virtual void clearCardNames() = 0;

    virtual bool isOpen() const = 0;
    virtual void openWindow() = 0;
    virtual void closeWindow() = 0;
    virtual void showFirstTab() = 0;

    // What the layers below show here, none of it a user's edit: the library's name, whether the
    // sort-order pop-up takes a choice, a card's folder on the player (side 1 or 2), the tab
    // shown, whether the library choice takes clicks, the known-player pop-up's items (or its
    // prompt again).
    virtual void setLibraryName(const QString& name) = 0;
    virtual void setSortOrderEnabled(bool enabled) = 0;
    virtual void showCardInternalName(int side, const QString& name) = 0;
    virtual void showTab(core::SettingsTab tab) = 0;
    virtual void setLibraryChoiceEnabled(bool enabled) = 0;
    virtual void setDapPopupItems(const QStringList& titles) = 0;
    virtual void resetDapPopup() = 0;
};

// The sort keys of the sort pop-up, by tag.
const QStringList& sortDescriptorTexts();
// The line ends of the line-end pop-up by tag 1 to 4; "" for any other tag.
QString playlistEolForTag(int tag);
int tagForPlaylistEol(const QString& code); // -1 when none
// The decimal digits of a text, in order (the transcoding rate keeps only these).
QString digitsOf(const QString& text);

} // namespace app
