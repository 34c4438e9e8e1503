#pragma once
// Where the window tests put their pictures for a person to look at.

#include <QCoreApplication>
#include <QDir>
#include <QWidget>

namespace views {

inline QString screenshot(QWidget& widget, const QString& name) {
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots");
    QDir().mkpath(dir);
    const QString path = dir + QLatin1Char('/') + name + QStringLiteral(".png");
    widget.grab().save(path);
    return path;
}

} // namespace views
