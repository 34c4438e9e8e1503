/*
 * Passes a user's pick to the action through Qt's activated signal, which is not emitted for
 * changes made by the program, and refills the list with signals blocked.
 */
#include "app/settings/dappopup.h"

#include <QComboBox>
#include <QSignalBlocker>

namespace app {

void connectDapPopup(QComboBox* popup, std::function<void(const QString& title)> action) {
    QObject::connect(popup, &QComboBox::activated, popup, [popup, action = std::move(action)](int index) {
        if (index >= 0)
            action(popup->itemText(index));
    });
}

void fillDapPopup(QComboBox* popup, const QStringList& titles) {
    const QSignalBlocker quiet(popup);
    // Separators and items go in at the end, keeping the titles' order.
    popup->clear();
    for (const QString& title : titles) {
        if (title.isEmpty())
            popup->insertSeparator(popup->count());
        else
            popup->addItem(title);
    }
}

} // namespace app
