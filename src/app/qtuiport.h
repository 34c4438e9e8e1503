#pragma once
// The interface port on Qt Widgets: alerts as message boxes, named controls looked up by object
// name in the application's windows.

#include "app/changeswindow.h"
#include "core/uiport.h"

#include <QHash>
#include <QObject>
#include <QPointer>

class QMessageBox;
class QSystemTrayIcon;
class QWidget;

namespace app {

class QtUiPort : public QObject, public core::UiPort {
    Q_OBJECT
public:
    explicit QtUiPort(QObject* parent = nullptr);

    int runAlert(const core::Alert& alert) override;
    int runAlertWithTextField(const core::Alert& alert, QString& text) override;
    void setControl(const QString& outlet, const QString& property, const QVariant& value) override;
    void refreshControls(const QString& group) override;
    void setProgress(double fraction) override;
    void setStatus(const QString& text, const QString& image) override;
    void notify(const QString& title, const QString& body) override;
    void setMenuItems(const QString& outlet, const QStringList& titles) override;
    void setClipboardText(const QString& text) override;
    bool openUrlInBrowser(const QUrl& url) override;
    quint64 beginSheet(const core::Alert& alert, std::function<void(int)> pressed) override;
    void endSheet(quint64 handle) override;
    void bringMainWindowToFront() override;
    void orderMainWindowOut() override;
    void hideSettingsWindow() override;

    // The program's main window (the one QMainWindow among the top-level widgets), or nullptr.
    static QWidget* mainWindow();
    // The object name the settings window carries.
    static constexpr const char* settingsWindowName = "settingsWindow";

    // The view an alert shows below its text; its picture names map to standard icons until the
    // program's own pictures are drawn.
    static QWidget* accessoryView(const core::AlertAccessory& accessory);

    QString chooseFolder(const core::OpenPanel& panel) override;
    bool optionKeyHeld() override;

    void openChangePreview(std::shared_ptr<core::ChangePreview> preview) override;
    void closeChangePreview(const core::ChangePreview* preview) override;

    // The preview window open now, if any.
    ChangesWindow* changesWindow() const { return changesWindow_; }

private:
    QHash<quint64, QPointer<QMessageBox>> sheets_;
    quint64 nextSheet_ = 1;

signals:
    void refreshRequested(const QString& group);
    void progressChanged(double fraction);
    void statusChanged(const QString& text, const QString& image);

private:
    // The alert, with its text field when fieldText is given (it receives the field's text).
    int execAlert(const core::Alert& alert, QString* fieldText);

    QPointer<ChangesWindow> changesWindow_;
};

} // namespace app
