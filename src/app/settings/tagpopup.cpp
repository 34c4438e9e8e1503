/*
 * Pairs combo box items with integer tags by position, so a selection can be read and set by tag
 * or title; -1 or an empty string means none.
 */
#include "app/settings/tagpopup.h"

namespace app {

TagPopup::TagPopup(QWidget* parent) : QComboBox(parent) {}

int TagPopup::tagAt(int index) const {
    bool ok = false;
    // An index past the tag list leaves ok false, just as unparsable text does.
    const int tag = index >= 0 && index < tags_.size() ? tags_.at(index).toInt(&ok) : -1;
    return ok ? tag : -1;
}

int TagPopup::selectedTag() const {
    return currentIndex() < 0 ? -1 : tagAt(currentIndex());
}

void TagPopup::setSelectedTag(int tag) {
    for (int i = 0; i < count(); ++i)
        if (tagAt(i) == tag && tag >= 0) {
            setCurrentIndex(i);
            return;
        }
    setCurrentIndex(-1);
}

QString TagPopup::selectedTitle() const {
    return currentIndex() < 0 ? QString() : currentText();
}

void TagPopup::setSelectedTitle(const QString& title) {
    setCurrentIndex(title.isEmpty() ? -1 : findText(title, Qt::MatchExactly));
}

} // namespace app
