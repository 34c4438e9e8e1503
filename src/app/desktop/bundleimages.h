#pragma once
// The pictures drawn for this program (resources/tutorial), looked up by the names the scenes and
// alerts give them ("Quiven058", "quivenaft.png": an extension is ignored).

#include <QPixmap>
#include <QSize>
#include <QString>

namespace app {

// The picture scaled to fit the size, its proportions kept; a null pixmap when no picture has
// that name.
QPixmap bundleImage(const QString& name, const QSize& size);

bool bundleImageExists(const QString& name);

// One of the program's own images by name ("Clean", "DriveCard", "menuicon"), or a null pixmap.
QPixmap namedImage(const QString& name);

} // namespace app
