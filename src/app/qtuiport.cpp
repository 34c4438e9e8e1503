#include "app/qtuiport.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QMessageBox>
#include <QPushButton>
#include <QWidget>

namespace app {

QtUiPort::QtUiPort(QObject* parent) : QObject(parent) {}

int QtUiPort::runAlert(const core::Alert& alert) {
    QMessageBox box;
    // Alerts show plain text: names from outside must never be read as markup.
    box.setTextFormat(Qt::PlainText);
    box.setText(alert.message);
    box.setInformativeText(alert.informativeText);
    switch (alert.icon) {
    case core::AlertIcon::None:
    case core::AlertIcon::Application:
        box.setIcon(QMessageBox::NoIcon);
        break;
    case core::AlertIcon::Informational:
        box.setIcon(QMessageBox::Information);
        break;
    case core::AlertIcon::Warning:
        box.setIcon(QMessageBox::Warning);
        break;
    case core::AlertIcon::Critical:
        box.setIcon(QMessageBox::Critical);
        break;
    }
    const QStringList titles = alert.buttons.isEmpty() ? QStringList{tr("OK")} : alert.buttons;
    QList<QAbstractButton*> buttons;
    for (int i = 0; i < titles.size(); ++i) {
        auto* b = box.addButton(titles.at(i), i == 0 ? QMessageBox::AcceptRole : QMessageBox::RejectRole);
        buttons << b;
        if (i == 0)
            box.setDefaultButton(static_cast<QPushButton*>(b));
    }
    box.exec();
    const int index = static_cast<int>(buttons.indexOf(box.clickedButton()));
    return index < 0 ? static_cast<int>(titles.size()) - 1 : index;
}

void QtUiPort::setControl(const QString& outlet, const QString& property, const QVariant& value) {
    for (QWidget* top : QApplication::topLevelWidgets()) {
        QObject* target = top->objectName() == outlet ? top : top->findChild<QObject*>(outlet);
        if (target) {
            target->setProperty(property.toUtf8().constData(), value);
            return;
        }
    }
}

void QtUiPort::refreshControls(const QString& group) {
    emit refreshRequested(group);
}

void QtUiPort::setProgress(double fraction) {
    emit progressChanged(fraction);
}

void QtUiPort::setStatus(const QString& text, const QString& image) {
    emit statusChanged(text, image);
}

void QtUiPort::notify(const QString& title, const QString& body) {
    QDBusMessage m = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    m << QStringLiteral("Quiven") << 0u << QStringLiteral("quiven") << title << body << QStringList{}
      << QVariantMap{} << -1;
    QDBusConnection::sessionBus().send(m);
}

} // namespace app
