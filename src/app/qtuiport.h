#pragma once
// The interface port on Qt Widgets: alerts as message boxes, named controls looked up by object
// name in the application's windows.

#include "app/changeswindow.h"
#include "core/uiport.h"

#include <QObject>
#include <QPointer>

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

    // The view an alert shows below its text; its picture names map to standard icons until the
    // program's own pictures are drawn.
    static QWidget* accessoryView(const core::AlertAccessory& accessory);

    QString chooseFolder(const core::OpenPanel& panel) override;
    bool optionKeyHeld() override;

    void openChangePreview(std::shared_ptr<core::ChangePreview> preview) override;
    void closeChangePreview(const core::ChangePreview* preview) override;

    // The preview window open now, if any.
    ChangesWindow* changesWindow() const { return changesWindow_; }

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
