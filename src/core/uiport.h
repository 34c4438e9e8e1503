#pragma once
// The only way subsystems below the application shell reach the screen. The shell implements it
// with Qt Widgets; tests use a scripted fake that records every call and answers from a script.
// Every method is called on the main thread.

#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>

#include <algorithm>
#include <functional>
#include <limits>
#include <memory>
#include <optional>

namespace core {

enum class AlertIcon { None, Informational, Warning, Critical, Application };

// A view shown in an alert below its informative text: a text sized to fit and pictures named
// by their image asset ("SongIcon", "PlayListIcon").
struct AlertAccessory {
    QString text;
    QStringList images;
    bool isEmpty() const { return text.isEmpty() && images.isEmpty(); }
};

struct Alert {
    QString message;
    QString informativeText;
    QStringList buttons; // in order; the first is the default. Empty means one "OK".
    AlertIcon icon = AlertIcon::Warning;
    AlertAccessory accessory;
    // A named image of the program shown in place of the icon ("quivenaft.png"); empty: the icon.
    QString iconImage;
    // The answer when the alert ends without a press: its window closed, the program quitting
    // under it. Unset, that is the "Cancel" button where there is one, else the first button,
    // which every alert makes its harmless choice. An alert whose first button acts sets it.
    std::optional<int> closedAnswer;

    // The index of the button titled "Cancel" (any case), which Escape presses, or -1.
    int cancelButton() const {
        for (qsizetype i = 0; i < buttons.size(); ++i)
            if (buttons.at(i).compare(QLatin1String("Cancel"), Qt::CaseInsensitive) == 0)
                return static_cast<int>(i);
        return -1;
    }
    int answerWhenClosed() const {
        if (closedAnswer)
            return *closedAnswer;
        return std::max(cancelButton(), 0);
    }
    // One editable line of text below the informative text, filled in with this text; shown
    // through runAlertWithTextField, which hands back what the field holds when the alert ends.
    std::optional<QString> textField;
};

// An open panel that picks one folder.
struct OpenPanel {
    QString title;
    QString prompt; // the button that picks
    QString startFolder;
    QString hint; // shown with the panel; empty: none
    // Whether a folder may be picked; an empty filter enables every folder.
    std::function<bool(const QString& path)> shouldEnable;
};

// The change preview as its window sees it: a message, one list of pending changes per card and
// the answer that lets the waiting sync go on or stop. The window calls these on the main thread.
class ChangePreview {
public:
    enum class Answer { Continue, Stop, Closed };
    // How a row is drawn: every column of a row takes the colour of its operation.
    enum class Colour { Label, Red, Green, Blue };
    struct Cell {
        bool present = false; // false: the row could not be read, the cell stays empty
        QString text;
        Colour colour = Colour::Label;
    };

    virtual ~ChangePreview() = default;

    virtual QString message() const = 0;
    // The title of a card's list (side 1 the left, side 2 the right).
    virtual QString title(int side) const = 0;
    virtual QStringList columnTitles() const = 0;
    // The batch-mode checkbox: shown only for a player reached over MTP.
    virtual bool batchCheckboxShown() const = 0;
    virtual bool batchCheckboxOn() const = 0;
    virtual void batchCheckboxChanged(bool on) = 0;

    // Forgets what was read; the window calls it before it (re)loads its tables.
    virtual void setupData() = 0;
    virtual qint64 rowCount(int side) = 0;
    virtual Cell cell(int side, qint64 row, int column) = 0;

    // The user's answer. Only the first answer counts; the window closes itself after it.
    virtual void answer(Answer answer) = 0;
};

// The settings window's tabs, in their order.
enum class SettingsTab { General, Player, Sync, Names, Playlists, Media, Notifications, Sorting };

// The controls a hint stands beside. The window that holds the control resolves it to its own
// widget, so a control renamed or dropped in a form breaks the build instead of a hint.
enum class HintAnchor {
    // The main window's.
    DistributionSlider,
    CalculateButton,
    GearButton,
    LockButton,
    ActionButton,
    HeartButton,
    PlayerPicture,
    BatchBar,
    // The settings window's: the button that clears the MTP speed cache, the sort tab's help.
    ClearSpeedCache,
    SortHelp,
};

// The anchor's name for the log.
inline const char* hintAnchorName(HintAnchor anchor) {
    switch (anchor) {
    case HintAnchor::DistributionSlider:
        return "distributionSlider";
    case HintAnchor::CalculateButton:
        return "calculateButton";
    case HintAnchor::GearButton:
        return "gearButton";
    case HintAnchor::LockButton:
        return "lockButton";
    case HintAnchor::ActionButton:
        return "actionButton";
    case HintAnchor::HeartButton:
        return "heartButton";
    case HintAnchor::PlayerPicture:
        return "dapIcon";
    case HintAnchor::BatchBar:
        return "batchMTPProgressBar";
    case HintAnchor::ClearSpeedCache:
        return "clearMTPSpeedCache";
    case HintAnchor::SortHelp:
        return "sortHelpButton";
    }
    return "?";
}

class UiPort {
public:
    virtual ~UiPort() = default;

    // Shows the alert modally and answers the index of the button pressed (0 = first), or
    // alert.answerWhenClosed() when it ended without a press. Return presses the first button;
    // Escape presses "Cancel", or the only button, and otherwise does nothing.
    virtual int runAlert(const Alert& alert) = 0;

    // The same for an alert with a text field: `text` comes back holding what the field held
    // when the alert ended. A port without fields leaves the text as the alert filled it in.
    virtual int runAlertWithTextField(const Alert& alert, QString& text) {
        text = alert.textField.value_or(QString());
        return runAlert(alert);
    }

    // A desktop notification.
    virtual void notify(const QString& title, const QString& body) = 0;
    // The same with the desktop's sound for an urgent message; a port without sounds shows it
    // as any other.
    virtual void notifyUrgent(const QString& title, const QString& body) { notify(title, body); }

    // Puts plain text on the clipboard.
    virtual void setClipboardText(const QString& text) { Q_UNUSED(text); }

    // A window-modal sheet on the main window, shown without waiting: a sync worker puts it up and
    // takes it down again while it polls for what the sheet asks for. `pressed` runs on the main
    // thread with the index of the button the user pressed; a sheet the program ends with
    // endSheet calls nothing. Answers the handle for endSheet; 0 when no sheet could be shown (a
    // port without windows: the worker goes on polling, and a stop still ends its wait).
    virtual quint64 beginSheet(const Alert& alert, std::function<void(int button)> pressed) {
        Q_UNUSED(alert);
        Q_UNUSED(pressed);
        return 0;
    }
    virtual void endSheet(quint64 handle) { Q_UNUSED(handle); }

    // The main window brought to the front and made the active window; ordered out (hidden, the
    // program living on in the status bar). Nothing for a port without windows.
    virtual void bringMainWindowToFront() {}
    virtual void orderMainWindowOut() {}

    // Hands an address to the desktop's browser. Reached only through core::openWebPage, which
    // checks the address first. Answers whether the desktop took it.
    virtual bool openUrlInBrowser(const QUrl& url) {
        Q_UNUSED(url);
        return false;
    }

    // Shows the panel modally; answers the picked folder's path, "" when cancelled.
    virtual QString chooseFolder(const OpenPanel& panel) {
        Q_UNUSED(panel);
        return QString();
    }
    // Whether the Option key (Alt on this system) is held at this moment.
    virtual bool optionKeyHeld() { return false; }

    // Shows the change preview (one at a time) without waiting for its answer. A port with no
    // window to show it in answers Closed at once: a sync never goes ahead on a question nobody
    // saw.
    virtual void openChangePreview(std::shared_ptr<ChangePreview> preview) {
        preview->answer(ChangePreview::Answer::Closed);
    }
    // Closes that preview's window if it is still open (without an answer) and brings the main
    // window forward. A preview opened since is left alone.
    virtual void closeChangePreview(const ChangePreview* preview) { Q_UNUSED(preview); }

    // A hint beside a control: `anchor` is a control in one of the program's windows, `text`
    // plain text ("\n" breaks a line), `buttonTitle` the one button (empty: no button). Pressing
    // the button closes this hint and then runs `followUp` (when set); a click outside or Escape
    // closes it and runs nothing. Answers whether the hint is shown: not when no window shows
    // the anchor or its window is hidden or minimised.
    virtual bool popOver(HintAnchor anchor, const QString& text, const QString& buttonTitle,
                         std::function<void()> followUp) {
        Q_UNUSED(anchor);
        Q_UNUSED(text);
        Q_UNUSED(buttonTitle);
        Q_UNUSED(followUp);
        return false;
    }
};

// What the layers below the windows show in the settings window. The window's controller
// answers once it exists (the context holds it from then on); main thread. The bodies are a
// program without that window: nothing is shown.
class SettingsWindowPort {
public:
    virtual ~SettingsWindowPort() = default;
    // The additional music folder the user picked, shown on the line that names it.
    virtual void showAdditionalFolder(const QString& path) { Q_UNUSED(path); }
    // The name of the music library in use (the native mode's "Default Music Library").
    virtual void setSelectedLibraryName(const QString& name) { Q_UNUSED(name); }
    // Whether the sort-order pop-up takes a choice: not while the sizes, which depend on it, are
    // being calculated.
    virtual void setSortOrderEnabled(bool enabled) { Q_UNUSED(enabled); }
    // The field of a card's folder on the player (side 1 or 2) shows `name`: what the split makes
    // of the setting (none where one storage ignores paths).
    virtual void showCardInternalName(int side, const QString& name) {
        Q_UNUSED(side);
        Q_UNUSED(name);
    }
    // Switches the window to one of its tabs (whether or not it is shown).
    virtual void showSettingsTab(SettingsTab tab) { Q_UNUSED(tab); }
    // Replaces the items of the known-player pop-up; an empty title stands for a separator. A
    // refill is no choice: the pop-up's action does not run.
    virtual void setPlayerMenu(const QStringList& titles) { Q_UNUSED(titles); }
    // Puts the known-player pop-up back on its first item (its prompt), again without a choice.
    virtual void resetPlayerMenu() {}
    // Whether the button that chooses the library file takes clicks (off when the library is
    // read natively).
    virtual void setLibraryChoiceEnabled(bool enabled) { Q_UNUSED(enabled); }
};

// The log window as the log function sees it: it takes lines on the main thread. Lines logged
// on other threads wait in the window's pending list until one queued drain hands them over.
class LogWindowPort {
public:
    LogWindowPort();
    virtual ~LogWindowPort();
    LogWindowPort(const LogWindowPort&) = delete;
    LogWindowPort& operator=(const LogWindowPort&) = delete;

    virtual void addLogEntry(const QString& line) = 0;
    // Several lines at once, oldest first; the same as adding each in turn.
    virtual void addLogEntries(const QStringList& lines) {
        for (const QString& line : lines)
            addLogEntry(line);
    }
    // How many of the newest lines the window would keep of a long run: older pending lines are
    // dropped before they reach it. Unbounded by default.
    virtual qsizetype maxLogLines() const { return std::numeric_limits<qsizetype>::max(); }

    // Expires when the window is destroyed (on the main thread): a drain queued from a worker
    // looks at it before it reaches the window.
    std::weak_ptr<const void> liveness() const { return pending_; }

    // The lines not yet handed over; the log function owns what is inside.
    struct Pending;
    const std::shared_ptr<Pending>& pending() const { return pending_; }

private:
    std::shared_ptr<Pending> pending_;
};

} // namespace core
