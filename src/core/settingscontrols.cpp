/*
 * Maps the controls of the settings window to settings and back, one table row per control,
 * without touching a control or the settings itself. A caller finds a row, takes the name of the
 * control property to use from property(), turns the setting into a control value with
 * controlValueFor, and turns what the control holds back with settingValueFrom. The two
 * conversions mirror each other kind by kind, so a change to one usually needs the same change in
 * the other. The only state is constant tables built on first use, so pointers to rows stay valid
 * until the process ends.
 */
#include "core/settingscontrols.h"

#include "core/numbertext.h"

#include <algorithm>

namespace core {

namespace {
using K = ControlKind;
using S = ShownBy;
using W = WrittenBy;

// Drops everything but the ASCII digits and joins what is left: "192 kbps" gives "192", and "1.5"
// gives "15". A minus sign goes too, and digits of other scripts are not kept. Text without a
// digit gives an empty string, which settingValueFrom tests for.
QString digitsOf(const QString& text) {
    QString out;
    for (QChar c : text)
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            out += c;
    return out;
}

// What a pop-up reads when no item is selected.
bool noSelection(const QVariant& control) {
    // The validity test is needed because toInt() gives 0 for an invalid value, and 0 is a real
    // tag in several pop-ups. Tag 0 therefore counts as a selection, while -1 and an invalid value
    // do not.
    return !control.isValid() || control.toInt() < 0;
}
} // namespace

// The property depends on the kind alone. Its value has the form controlValueFor produces and
// settingValueFrom expects: a tag for three of the pop-ups, but the title text for TitlePopup.
QString SettingControl::property() const {
    switch (kind) {
    case K::CheckBox:
    case K::InvertedCheckBox:
        return QStringLiteral("checked");
    case K::TagPopup:
    case K::SortPopup:
    case K::LineEndPopup:
        return QStringLiteral("selectedTag");
    case K::TitlePopup:
        return QStringLiteral("selectedTitle");
    case K::Text:
    case K::Digits:
    case K::Integer:
        return QStringLiteral("text");
    case K::Slider:
        return QStringLiteral("value");
    }
    // A kind without a case above gets an empty property name.
    return {};
}

// The rows fill their fields by position, so the column order must match the declaration of
// SettingControl. Rows written by SharedAction carry a step number above 0, the others 0. Tags are
// given for the pop-ups chosen by number, titles only for the one chosen by text. Rows do not
// stand in step order; sharedActionControls sorts them.
const std::vector<SettingControl>& settingsControls() {
    // outlet, kind, key, shown by, written by, shared-action step, coded step, tags, titles
    static const std::vector<SettingControl> rows = {
        {QStringLiteral("autoSyncButton"), K::CheckBox, QStringLiteral("autosync"), S::Refresh, W::Handler, 0, false, {}, {}},
        {QStringLiteral("autoDisconnectButton"), K::CheckBox, QStringLiteral("autodisconnect"), S::Refresh, W::Handler, 0, false, {}, {}},
        {QStringLiteral("zoomWhenSyncingButton"), K::CheckBox, QStringLiteral("zoomOnSync"), S::Refresh, W::Handler, 0, false, {}, {}},
        {QStringLiteral("startMinimizedButton"), K::CheckBox, QStringLiteral("minimizeOnStartup"), S::Refresh, W::Handler, 0, false, {}, {}},
        {QStringLiteral("capitalizeFileNamesButton"), K::TagPopup, QStringLiteral("capitalizeint"), S::Refresh, W::SharedAction, 14, false, {0,1,2}, {}},
        {QStringLiteral("ignoreTheButton"), K::CheckBox, QStringLiteral("removeThe"), S::Refresh, W::SharedAction, 33, false, {}, {}},
        {QStringLiteral("singleDriveOnlyModeButton"), K::CheckBox, QStringLiteral("singleDriveSyncMode"), S::Refresh, W::SharedAction, 9, true, {}, {}},
        {QStringLiteral("doNotDetectNewDapsButton"), K::CheckBox, QStringLiteral("ignoreNewDaps"), S::Refresh, W::SharedAction, 7, false, {}, {}},
        {QStringLiteral("doNotRemoveEmptyFoldersButton"), K::CheckBox, QStringLiteral("doNotRemoveEmptyFolders"), S::Refresh, W::SharedAction, 22, false, {}, {}},
        {QStringLiteral("anywhereInPlaylistButton"), K::CheckBox, QStringLiteral("quivenAnywhereInName"), S::Refresh, W::SharedAction, 31, false, {}, {}},
        {QStringLiteral("displaySummaryBeforeActionButton"), K::InvertedCheckBox, QStringLiteral("doNotAskBeforeAction"), S::Refresh, W::SharedAction, 18, false, {}, {}},
        {QStringLiteral("waitForAllThreadsBeforeEjectButton"), K::CheckBox, QStringLiteral("waitForAllBeforeEject"), S::Refresh, W::SharedAction, 16, false, {}, {}},
        {QStringLiteral("removeOSXGarbageButton"), K::CheckBox, QStringLiteral("removeOSXGarbage"), S::Refresh, W::SharedAction, 11, false, {}, {}},
        {QStringLiteral("singleThreadedButton"), K::CheckBox, QStringLiteral("singleThreaded"), S::Refresh, W::SharedAction, 8, false, {}, {}},
        {QStringLiteral("trialRunButton"), K::CheckBox, QStringLiteral("trialrun"), S::Refresh, W::SharedAction, 15, false, {}, {}},
        {QStringLiteral("neverDeleteFilesButton"), K::CheckBox, QStringLiteral("neverDeleteFiles"), S::Refresh, W::SharedAction, 17, false, {}, {}},
        {QStringLiteral("scanDapEachSyncButton"), K::CheckBox, QStringLiteral("deepScanDAP"), S::Refresh, W::SharedAction, 21, false, {}, {}},
        {QStringLiteral("playlistsFolderActionButton"), K::TagPopup, QStringLiteral("playlistFolderAction"), S::Refresh, W::SharedAction, 20, false, {1,2,3}, {}},
        {QStringLiteral("splitPlaylistsButton"), K::CheckBox, QStringLiteral("splitPlaylists"), S::Refresh, W::SharedAction, 4, false, {}, {}},
        {QStringLiteral("playListEncodingDropDown"), K::TagPopup, QStringLiteral("playListEncoding"), S::Refresh, W::Handler, 0, false, {1,2,3}, {}},
        {QStringLiteral("forceChangeSlider"), K::Slider, QStringLiteral("mostAllowedChangesSliderPosition"), S::OwnStep, W::Handler, 0, false, {}, {}},
        {QStringLiteral("pathSeparatorField"), K::Text, QStringLiteral("slashMode"), S::OwnStep, W::Delegate, 0, false, {}, {}},
        {QStringLiteral("playListEolPopup"), K::LineEndPopup, QStringLiteral("playlistEolCharacter"), S::OwnStep, W::SharedAction, 34, true, {1,2,3,4}, {}},
        {QStringLiteral("maxArtworkSizeField"), K::Integer, QStringLiteral("artSize"), S::OwnStep, W::SharedAction, 30, true, {}, {}},
        {QStringLiteral("playlistTypeField"), K::Text, QStringLiteral("playlistType"), S::OwnStep, W::Delegate, 0, false, {}, {}},
        {QStringLiteral("DAPDirectoryTextField"), K::Text, QStringLiteral("DAPDirectory"), S::OwnStep, W::Delegate, 0, false, {}, {}},
        {QStringLiteral("playlistFolderField"), K::Text, QStringLiteral("playlistFolder"), S::OwnStep, W::Delegate, 0, false, {}, {}},
        {QStringLiteral("emailNotifyAddressTextField"), K::Text, QStringLiteral("notifyEmailAddress"), S::OwnStep, W::Delegate, 0, false, {}, {}},
        {QStringLiteral("driveOneInternalNameField"), K::Text, QStringLiteral("card1InternalName"), S::OwnStep, W::Delegate, 0, false, {}, {}},
        {QStringLiteral("driveTwoInternalNameField"), K::Text, QStringLiteral("card2InternalName"), S::OwnStep, W::Delegate, 0, false, {}, {}},
        {QStringLiteral("collectAlbumArtButton"), K::CheckBox, QStringLiteral("collectAlbumArt"), S::Load, W::SharedAction, 29, false, {}, {}},
        {QStringLiteral("compressMusicButton"), K::CheckBox, QStringLiteral("compressTarget"), S::Load, W::SharedAction, 25, false, {}, {}},
        {QStringLiteral("batchMTPCommandsButton"), K::CheckBox, QStringLiteral("batchMTPCommands"), S::Load, W::SharedAction, 35, false, {}, {}},
        {QStringLiteral("compressMusicRateTextField"), K::Digits, QStringLiteral("compressRate"), S::Load, W::SharedAction, 26, true, {}, {}},
        {QStringLiteral("ignorePathsOnSingleStorage"), K::CheckBox, QStringLiteral("ignorePathsOnSingleStorage"), S::Load, W::SharedAction, 36, false, {}, {}},
        {QStringLiteral("playlistSortIgnoreTimeButton"), K::CheckBox, QStringLiteral("playlistIgnoreSortingTime"), S::Load, W::Handler, 0, false, {}, {}},
        {QStringLiteral("sortDescriptorPopup"), K::SortPopup, QStringLiteral("sortDescriptor"), S::Load, W::Handler, 0, false, {0,1,2,3,4,5,6}, {}},
        {QStringLiteral("noBasePathInPlaylistButton"), K::CheckBox, QStringLiteral("noBasePathInPlaylist"), S::Load, W::SharedAction, 2, false, {}, {}},
        {QStringLiteral("byteOrderCheckBox"), K::CheckBox, QStringLiteral("byteOrderMark"), S::Load, W::SharedAction, 5, false, {}, {}},
        {QStringLiteral("moveFilesWhenSyncingButton"), K::CheckBox, QStringLiteral("findMovedFiles"), S::Load, W::SharedAction, 3, false, {}, {}},
        {QStringLiteral("TypeOfTranscodingPopup"), K::TitlePopup, QStringLiteral("typeOfTranscode"), S::Load, W::SharedAction, 27, true, {}, {QStringLiteral("MP3"), QStringLiteral("FLAC")}},
        {QStringLiteral("syncPodcastsButton"), K::CheckBox, QStringLiteral("syncPodcasts"), S::Load, W::SharedAction, 28, false, {}, {}},
        {QStringLiteral("syncAudioBooksButton"), K::CheckBox, QStringLiteral("syncAudioBooks"), S::Load, W::SharedAction, 28, false, {}, {}},
        {QStringLiteral("manualExportCheckbox"), K::CheckBox, QStringLiteral("manualExport"), S::Load, W::SharedAction, 19, false, {}, {}},
        {QStringLiteral("removeLeadingPlaylistSeparatorButton"), K::CheckBox, QStringLiteral("removeLeadingPlaylistSlash"), S::Load, W::SharedAction, 24, false, {}, {}},
        {QStringLiteral("compilationsModeButton"), K::TagPopup, QStringLiteral("compilationsMode"), S::Load, W::SharedAction, 6, false, {0,1,2}, {}},
        {QStringLiteral("arrangeMusicInAlphabeticFolderButton"), K::CheckBox, QStringLiteral("arrangeMusicInAlphabeticFolder"), S::Load, W::SharedAction, 12, false, {}, {}},
        {QStringLiteral("useSorterAsDirectoryNameCheckbox"), K::CheckBox, QStringLiteral("useSortDescriptorForPath"), S::Load, W::SharedAction, 13, false, {}, {}},
        {QStringLiteral("playListPopupButton"), K::TagPopup, QStringLiteral("playListFormat"), S::Load, W::SharedAction, 32, false, {0,1,2}, {}},
        {QStringLiteral("useMTPforDeviceButton"), K::CheckBox, QStringLiteral("mtpdevice"), S::Load, W::SharedAction, 23, true, {}, {}},
        {QStringLiteral("utfmodepopup"), K::TagPopup, QStringLiteral("specialcharstriplevel"), S::Load, W::Handler, 0, false, {1,2,3,4,5,6}, {}},
        {QStringLiteral("playListHeaderPopupButton"), K::TagPopup, QStringLiteral("playListHeaderFormat"), S::Load, W::SharedAction, 32, false, {0,1}, {}},
        {QStringLiteral("multiDapModeButton"), K::CheckBox, QStringLiteral("multiDAP"), S::OwnStep, W::SharedAction, 37, true, {}, {}},
        {QStringLiteral("multiDapSerialModeButton"), K::CheckBox, QStringLiteral("multiDAPSerial"), S::OwnStep, W::SharedAction, 37, true, {}, {}},
    };
    return rows;
}

// Searches from the top for an exact, case-sensitive match, so "utfmodepopup" is found and
// "utfModePopup" is not. An unknown outlet gives null, which the caller has to check. The pointer
// leads into the constant table and must not be deleted.
const SettingControl* settingControl(const QString& outlet) {
    for (const SettingControl& row : settingsControls())
        if (row.outlet == outlet)
            return &row;
    return nullptr;
}

// Gives the SharedAction rows in ascending step order, as pointers into the table instead of
// copies. The list itself is built anew on each call.
std::vector<const SettingControl*> sharedActionControls() {
    std::vector<const SettingControl*> out;
    for (const SettingControl& row : settingsControls())
        if (row.written == WrittenBy::SharedAction)
            out.push_back(&row);
    // The sort has to be stable because some rows share a step: 28 has the podcasts before the
    // audio books, 32 the playlist format before its header format, and 37 the multi-player mode
    // before the serial one. Equal steps keep their table order, so moving such a row in the table
    // changes the result.
    std::stable_sort(out.begin(), out.end(),
                     [](const SettingControl* a, const SettingControl* b) { return a->copyStep < b->copyStep; });
    return out;
}

// The position of a text is its tag in the sort pop-up, while the setting holds the text itself:
// tag 2 stands for "Album Artist". Reordering the list would make the same tag choose another
// text, and rewording an entry would leave a setting with the old text without a match. The length
// must agree with the tags 0 to 6 in the table row.
const QStringList& sortDescriptorTexts() {
    static const QStringList texts = {QStringLiteral("Artist"), QStringLiteral("Album"),
                                      QStringLiteral("Album Artist"), QStringLiteral("Name"),
                                      QStringLiteral("Genre"), QStringLiteral("Comments"),
                                      QStringLiteral("Composer")};
    return texts;
}

namespace {
// Line end codes in tag order, with tags starting at 1: "n" is 1, "nr" 2, "r" 3 and "rn" 4. They
// are in the letter form that Settings::normalizePlaylistEOL keeps, not real control characters.
const QStringList& lineEnds() {
    static const QStringList codes = {QStringLiteral("n"), QStringLiteral("nr"), QStringLiteral("r"),
                                      QStringLiteral("rn")};
    return codes;
}
} // namespace

QString playlistEolForTag(int tag) {
    // The range test comes first because at() must not be called with an index outside the list.
    // Tag 4 reads index 3, "rn"; tag 0 or 5 gives a null string, which settingValueFrom takes as
    // no choice.
    return tag >= 1 && tag <= 4 ? lineEnds().at(tag - 1) : QString();
}

// The reverse of playlistEolForTag: "r" is at index 2 and gives tag 3. The match is exact, so an
// empty code or one still holding backslashes gives -1.
int tagForPlaylistEol(const QString& code) {
    const auto index = lineEnds().indexOf(code);
    return index < 0 ? -1 : static_cast<int>(index) + 1;
}

// A setting without a value arrives as an invalid variant and converts to the empty value of its
// kind: an unticked box, tag 0, an empty text, or "0" for Integer. An invalid result means that no
// item is to be selected.
QVariant controlValueFor(const SettingControl& row, const QVariant& setting) {
    switch (row.kind) {
    case K::CheckBox:
        return setting.toBool();
    case K::InvertedCheckBox:
        // The box states the opposite of the setting, so doNotAskBeforeAction being true shows an
        // unticked box, and a missing value shows a ticked one. settingValueFrom negates again on
        // the way back.
        return !setting.toBool();
    case K::TagPopup:
    case K::Slider:
        return static_cast<int>(setting.toLongLong());
    case K::SortPopup: {
        const auto index = sortDescriptorTexts().indexOf(setting.toString());
        // An unknown text must not become index 0, which would show "Artist" as if it had been
        // chosen. The invalid value selects nothing, and settingValueFrom then keeps the current
        // setting.
        return index < 0 ? QVariant() : QVariant(static_cast<int>(index));
    }
    case K::LineEndPopup: {
        const int tag = tagForPlaylistEol(setting.toString());
        return tag < 0 ? QVariant() : QVariant(tag);
    }
    case K::TitlePopup:
    case K::Text:
        return setting.toString();
    case K::Digits:
        return digitsOf(setting.toString());
    case K::Integer:
        return QString::number(setting.toLongLong());
    }
    return {};
}

// The current value is the fallback for pop-ups: when nothing usable is selected it is returned
// unchanged, so a stored value the pop-up cannot show survives being read back. Check boxes, text
// fields and the slider always give a new value from the control.
QVariant settingValueFrom(const SettingControl& row, const QVariant& control, const QVariant& current) {
    switch (row.kind) {
    case K::CheckBox:
        return control.toBool();
    case K::InvertedCheckBox:
        return !control.toBool();
    case K::TagPopup:
        // The tag is widened to 64 bits, so the result holds a qint64, whereas the slider below
        // gives an int. It is not compared with the tags of the row.
        return noSelection(control) ? current : QVariant(qint64(control.toInt()));
    case K::SortPopup: {
        const int tag = noSelection(control) ? -1 : control.toInt();
        // Both bounds are tested before at() is reached. Tag 3 gives "Name"; -1 for no selection,
        // or 7 and above, gives the current value.
        return tag < sortDescriptorTexts().size() && tag >= 0 ? QVariant(sortDescriptorTexts().at(tag)) : current;
    }
    case K::LineEndPopup: {
        const QString code = noSelection(control) ? QString() : playlistEolForTag(control.toInt());
        return code.isEmpty() ? current : QVariant(code);
    }
    case K::TitlePopup:
        return control.toString().isEmpty() ? current : QVariant(control.toString());
    case K::Text:
        // An emptied field is a valid entry and replaces the setting with an empty text, unlike an
        // empty title in the pop-up above.
        return control.toString();
    case K::Digits: {
        const QString digits = digitsOf(control.toString());
        // A field without any digit falls back to "256", not to the current value, so the setting
        // never becomes empty here. The number itself is not limited: "0" stays "0".
        return digits.isEmpty() ? QStringLiteral("256") : digits;
    }
    case K::Integer:
        return leadingInteger(control.toString());
    case K::Slider:
        return control.toInt();
    }
    return current;
}

} // namespace core
