/*
 * Hands the action the title of the item the user picks; index changes made by code don't trigger
 * it.
 */
#include "app/dappopup.h"

#include <QComboBox>

namespace app {

void connectDapPopup(QComboBox* popup, std::function<void(const QString& title)> action) {
    QObject::connect(popup, &QComboBox::activated, popup, [popup, action = std::move(action)](int index) {
        if (index >= 0)
            action(popup->itemText(index));
    });
}

} // namespace app
