#pragma once
// The known-player pop-up's action. The pop-up is refilled whenever a new list arrives (with its
// signals blocked); only an item the user picks runs the action, with that item's title, so a
// refill never applies a player's settings by itself.

#include <QString>
#include <QStringList>

#include <functional>

class QComboBox;

namespace app {

void connectDapPopup(QComboBox* popup, std::function<void(const QString& title)> action);

// Replaces the pop-up's items, an empty title standing for a separator, with its signals blocked.
void fillDapPopup(QComboBox* popup, const QStringList& titles);

} // namespace app
