#include "app/desktop/bundleimages.h"

#include <QFile>
#include <QPainter>
#include <QSvgRenderer>

namespace app {

namespace {

QString resourcePath(const QString& name) {
    QString base = name;
    const qsizetype dot = base.lastIndexOf(QLatin1Char('.'));
    if (dot > 0)
        base.truncate(dot);
    // A name is a plain file name; anything with a path in it names no picture of ours.
    if (base.isEmpty() || base.contains(QLatin1Char('/')))
        return QString();
    return QStringLiteral(":/quiven/tutorial/") + base + QStringLiteral(".svg");
}

} // namespace

bool bundleImageExists(const QString& name) {
    const QString path = resourcePath(name);
    return !path.isEmpty() && QFile::exists(path);
}

QPixmap bundleImage(const QString& name, const QSize& size) {
    if (!bundleImageExists(name) || size.isEmpty())
        return QPixmap();
    QSvgRenderer renderer(resourcePath(name));
    if (!renderer.isValid())
        return QPixmap();
    const QSize drawn = renderer.defaultSize().scaled(size, Qt::KeepAspectRatio);
    QPixmap pixmap(drawn);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    renderer.render(&painter);
    return pixmap;
}

QPixmap namedImage(const QString& name) {
    if (name.isEmpty() || name.contains(QLatin1Char('/')))
        return QPixmap();
    QPixmap picture(QStringLiteral(":/quiven/images/%1.png").arg(name));
    // The logo lives beside the change report, which the sync library builds in.
    if (picture.isNull())
        picture = QPixmap(QStringLiteral(":/quiven/%1.png").arg(name));
    return picture;
}

} // namespace app
