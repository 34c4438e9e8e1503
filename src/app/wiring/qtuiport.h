#pragma once
// The interface port on Qt Widgets: alerts as message boxes and sheets, notifications, panels and
// hints, and the typed calls that reach the windows' own code. What the main window, the tray and
// the launcher show comes from the status board, never through here by a control's name.

#include "app/changes/changeswindow.h"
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
    void notify(const QString& title, const QString& body) override;
    void notifyUrgent(const QString& title, const QString& body) override;
    // The bus the notifications go to; unset, the session bus.
    void setNotificationBus(const QDBusConnection& bus) { notificationBus_ = bus; }
    // The body as the notification server shows it: its markup characters escaped.
    static QString notificationBody(const QString& body);
    void setClipboardText(const QString& text) override;
    bool openUrlInBrowser(const QUrl& url) override;
    quint64 beginSheet(const core::Alert& alert, std::function<void(int)> pressed) override;
    void endSheet(quint64 handle) override;
    void bringMainWindowToFront() override;
    void orderMainWindowOut() override;

    // The board the main window shows: what it holds is drawn before an alert or a notification.
    void setBoard(core::StatusBoard* board) { board_ = board; }

    // The program's main window (the one QMainWindow among the top-level widgets), or nullptr.
    static QWidget* mainWindow();

    // The view an alert shows below its text; its picture names map to standard icons until the
    // program's own pictures are drawn.
    static QWidget* accessoryView(const core::AlertAccessory& accessory);

    QString chooseFolder(const core::OpenPanel& panel) override;
    bool optionKeyHeld() override;
    bool popOver(core::HintAnchor anchor, const QString& text, const QString& buttonTitle,
                 std::function<void()> followUp) override;

    void openChangePreview(std::shared_ptr<core::ChangePreview> preview) override;
    void closeChangePreview(const core::ChangePreview* preview) override;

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
    QHash<quint64, QPointer<QMessageBox>> sheets_;
    quint64 nextSheet_ = 1;

signals:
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
