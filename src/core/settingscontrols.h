#pragma once
// The settings window's controls as the settings see them: one row per control that holds a
// setting, saying what kind of control it is, which key it holds, who puts the value into it and
// who copies it back. The load, the window's refresh and the shared option action all walk this
// one table, so a control cannot be shown by one and forgotten by another.

#include <QList>
#include <QString>
#include <QVariant>

#include <vector>

namespace core {

enum class ControlKind : quint8 {
    CheckBox,         // "checked": the setting
    InvertedCheckBox, // "checked": the negation of the setting
    TagPopup,         // "selectedTag": the integer setting
    SortPopup,        // "selectedTag": the index of the text in sortDescriptorTexts()
    TitlePopup,       // "selectedTitle": the text setting
    Text,             // "text": the text setting
    Digits,           // "text": the setting's decimal digits
    Integer,          // "text": the integer setting in decimal
    Slider,           // "value": the integer position
    LineEndPopup,     // "selectedTag": the tag of the line-end letters (1 "n", 2 "nr", 3 "r", 4 "rn")
};

enum class ShownBy : quint8 {
    Load,    // the settings load, after it has read the values
    Refresh, // the window's refresh after every load, in the order of the table
    OwnStep, // a step of its own in the load or the refresh
};

enum class WrittenBy : quint8 {
    SharedAction, // the option action every plain option control shares
    Handler,      // an action of its own
    Delegate,     // the text delegate, at every edit
};

struct SettingControl {
    QString outlet;
    ControlKind kind;
    QString key;
    ShownBy shown;
    WrittenBy written;
    // The control's place in the shared action's copies (0 when it has none). Rows of one step
    // copy in table order.
    int copyStep = 0;
    // The shared action's step that is more than a copy (a coupled rule, a reading of the text).
    bool codedStep = false;
    // A pop-up's item tags, or its item titles.
    QList<int> tags;
    QStringList titles;

    // The property of the control that holds the value.
    QString property() const;
};

// Every control, in the order of the window's table; load rows in the order of the load.
const std::vector<SettingControl>& settingsControls();
const SettingControl* settingControl(const QString& outlet);
// The shared action's rows, in its order.
std::vector<const SettingControl*> sharedActionControls();

// The sort keys of the sort pop-up, by tag.
const QStringList& sortDescriptorTexts();
// The line ends of the line-end pop-up by tag 1 to 4; "" for any other tag.
QString playlistEolForTag(int tag);
int tagForPlaylistEol(const QString& code); // -1 when none

// A setting's value as its control shows it, and what a control's value makes of the setting.
// `current` is what the setting holds now: a pop-up that shows no item gives it back unchanged.
QVariant controlValueFor(const SettingControl& row, const QVariant& setting);
QVariant settingValueFrom(const SettingControl& row, const QVariant& control, const QVariant& current);

} // namespace core
