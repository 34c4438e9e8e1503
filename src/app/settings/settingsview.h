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
#include <vector>

namespace core {
class Settings;
}

namespace app {

// What one option control (one of the shared option action's) holds now, in the setting's own
// terms: a flag, a tag (invalid for a pop-up with no item selected), a text ("" for the title
// pop-up with none). The action then keeps a setting whose control holds none.
struct OptionValue {
    core::AnyKey key;
    QVariant value;
};
// Every option control's value, in the order the action copies them back.
using SettingsOptions = std::vector<OptionValue>;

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
    // What the option controls hold, in the order of the form's table of controls.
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
