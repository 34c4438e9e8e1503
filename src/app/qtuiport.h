#pragma once
// The interface port on Qt Widgets: alerts as message boxes, named controls looked up by object
// name in the application's windows.

#include "core/uiport.h"

#include <QObject>

class QSystemTrayIcon;

namespace app {

class QtUiPort : public QObject, public core::UiPort {
    Q_OBJECT
public:
    explicit QtUiPort(QObject* parent = nullptr);

    int runAlert(const core::Alert& alert) override;
    void setControl(const QString& outlet, const QString& property, const QVariant& value) override;
    void refreshControls(const QString& group) override;
    void setProgress(double fraction) override;
    void setStatus(const QString& text, const QString& image) override;
    void notify(const QString& title, const QString& body) override;

signals:
    void refreshRequested(const QString& group);
    void progressChanged(double fraction);
    void statusChanged(const QString& text, const QString& image);
};

} // namespace app
