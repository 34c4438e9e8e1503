#pragma once
// A pop-up whose items stand for integer settings: each item carries a tag (the value the
// setting holds), given in item order by the form. The settings window reads and sets it by tag
// or by item title; a value no item stands for shows no selection and reads back as none.

#include <QComboBox>
#include <QStringList>

namespace app {

class TagPopup : public QComboBox {
    Q_OBJECT
    Q_PROPERTY(QStringList tags READ tags WRITE setTags)
    Q_PROPERTY(int selectedTag READ selectedTag WRITE setSelectedTag)
    Q_PROPERTY(QString selectedTitle READ selectedTitle WRITE setSelectedTitle)
public:
    explicit TagPopup(QWidget* parent = nullptr);

    QStringList tags() const { return tags_; }
    void setTags(const QStringList& tags) { tags_ = tags; }
    // The tag of item i; -1 for an item without one.
    int tagAt(int index) const;

    // -1 while no item is selected.
    int selectedTag() const;
    void setSelectedTag(int tag);
    // "" while no item is selected.
    QString selectedTitle() const;
    void setSelectedTitle(const QString& title);

private:
    QStringList tags_;
};

} // namespace app
