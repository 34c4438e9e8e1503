#pragma once
// The interface port on Qt Widgets: alerts as message boxes, named controls looked up by object
// name in the application's windows.
//
// setControl finds an outlet by object name in every top-level window (the main window first),
// through a name table per window that is rebuilt when widgets come or go; a window needs no
// registration, only object names on its controls. The words and what they mean per kind of
// control are in controlwords.h.

#include "app/changeswindow.h"
#include "core/statusboard.h"
#include "core/uiport.h"

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

class QMessageBox;
class QSystemTrayIcon;
class QWidget;

namespace app {

class WindowHost;

class QtUiPort : public QObject, public core::UiPort {
    Q_OBJECT
public:
    explicit QtUiPort(QObject* parent = nullptr);
    ~QtUiPort() override;

    int runAlert(const core::Alert& alert) override;
    int runAlertWithTextField(const core::Alert& alert, QString& text) override;
    void setControl(const QString& outlet, const QString& property, const QVariant& value) override;
    void refreshControls(const QString& group) override;
    QVariant controlValue(const QString& outlet, const QString& property) const override;
    void setRefreshHandler(const QString& group, std::function<void()> handler) override;
    void setProgress(double fraction) override;
    void setStatus(const QString& text, const QString& image) override;
    void notify(const QString& title, const QString& body) override;
    void notifyUrgent(const QString& title, const QString& body) override;
    // The bus the notifications go to; unset, the session bus.
    void setNotificationBus(const QDBusConnection& bus) { notificationBus_ = bus; }
    // The body as the notification server shows it: its markup characters escaped.
    static QString notificationBody(const QString& body);
    void setMenuItems(const QString& outlet, const QStringList& titles) override;
    void setClipboardText(const QString& text) override;
    bool openUrlInBrowser(const QUrl& url) override;
    quint64 beginSheet(const core::Alert& alert, std::function<void(int)> pressed) override;
    void endSheet(quint64 handle) override;
    void bringMainWindowToFront() override;
    void orderMainWindowOut() override;
    void hideSettingsWindow() override;
    void setSelectedLibraryName(const QString& name) override;
    void setSortOrderEnabled(bool enabled) override;
    void showCardInternalName(int side, const QString& name) override;

    // The board the main window shows: from now on the outlets of the main window's status area
    // (the rows, the cards, GO, the progress line, the player, the counts...) are written there
    // rather than to the widgets, so that the window draws them from one source. Unset (a port
    // without the program's context), every outlet is looked up among the windows.
    void setBoard(core::StatusBoard* board) { board_ = board; }

    // The control an outlet names, or nullptr: a top-level window by its own object name, else the
    // first window (the main window first) holding a child of that name.
    QObject* control(const QString& outlet);

    // Strict mode, for tests: an outlet no window has, or a word its control cannot take, calls the
    // handler with what went wrong (a test main installs one that fails the running test).
    // Without a handler such a call changes nothing and is logged once per outlet and word.
    // Answers the handler it replaces.
    using StrictHandler = std::function<void(const QString& failure)>;
    static StrictHandler setStrictHandler(StrictHandler handler);

    // The program's main window (the one QMainWindow among the top-level widgets), or nullptr.
    static QWidget* mainWindow();
    // The object name the settings window carries.
    static constexpr const char* settingsWindowName = "settingsWindow";

    // The view an alert shows below its text; its picture names map to standard icons until the
    // program's own pictures are drawn.
    static QWidget* accessoryView(const core::AlertAccessory& accessory);

    QString chooseFolder(const core::OpenPanel& panel) override;
    bool optionKeyHeld() override;
    bool popOver(const QString& anchor, const QString& text, const QString& buttonTitle,
                 std::function<void()> followUp) override;

    void openChangePreview(std::shared_ptr<core::ChangePreview> preview) override;
    void closeChangePreview(const core::ChangePreview* preview) override;
    // The settings window's line naming the additional folder; nothing while there is no such window.
    void showAdditionalFolder(const QString& path) override;
    // On the settings window's own typed controls; nothing while it does not exist.
    void showSettingsTab(core::SettingsTab tab) override;
    void setPlayerMenu(const QStringList& titles) override;
    void resetPlayerMenu() override;
    void setLibraryChoiceEnabled(bool enabled) override;

    // How the main window comes forward and goes out of sight (the main shell's host: minimised
    // where no tray offers the way back); unset, it is shown or hidden.
    void setWindowHooks(std::function<void()> front, std::function<void()> out) {
        front_ = std::move(front);
        out_ = std::move(out);
    }
    // Places a change preview just shown with the main window; unset, the preview is centred
    // below the main window's title.
    void setChangesPlacement(std::function<void(WindowHost&)> place) { placeChanges_ = std::move(place); }
    // The program is quitting: every alert showing ends with its closed answer, and every later
    // one is answered so at once without showing (and logged).
    void endAlerts();

    // The preview window open now, if any.
    ChangesWindow* changesWindow() const { return changesWindow_; }

private:
    class ControlIndex;
    std::unique_ptr<ControlIndex> index_;
    QHash<quint64, QPointer<QMessageBox>> sheets_;
    QHash<QString, std::function<void()>> refreshHandlers_;
    quint64 nextSheet_ = 1;

signals:
    void refreshRequested(const QString& group);
    void progressChanged(double fraction);
    void statusChanged(const QString& text, const QString& image);
    // The alert showing was answered (or the alerts ended): the next one waiting may show.
    void alertAnswered();

private:
    // What the board holds is drawn (and told to the tray and launcher) before anything the user
    // sees or hears outside the window: a notification or an alert never overtakes the state it
    // follows.
    void drawBoard();
    // The alert, with its text field when fieldText is given (it receives the field's text).
    int execAlert(const core::Alert& alert, QString* fieldText);

    QPointer<ChangesWindow> changesWindow_;
    core::StatusBoard* board_ = nullptr;
    std::optional<QDBusConnection> notificationBus_;
    std::function<void()> front_;
    std::function<void()> out_;
    std::function<void(WindowHost&)> placeChanges_;
    QList<QPointer<QMessageBox>> openAlerts_;
    bool alertsEnded_ = false;
    // An alert is on screen, its answer not yet given.
    bool alertShowing_ = false;
};

} // namespace app
