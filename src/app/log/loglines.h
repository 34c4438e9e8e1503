#pragma once
// The lines of the log window: a ring that keeps the newest lines up to its capacity. A batch of
// lines changes the model as appending them one by one would, in at most one removal at the top
// and one insertion at the end (a reset when the batch alone fills the ring), so a view follows
// a flood without relaying itself out per line.

#include <QAbstractListModel>
#include <QStringList>

#include <vector>

namespace app {

class LogLines : public QAbstractListModel {
    Q_OBJECT
public:
    explicit LogLines(qsizetype capacity, QObject* parent = nullptr);

    qsizetype capacity() const { return static_cast<qsizetype>(ring_.size()); }
    qsizetype size() const { return count_; }
    const QString& at(qsizetype row) const;
    QStringList lines() const;

    // Appends the lines, oldest first; the oldest held lines go when the ring is full.
    void append(const QStringList& lines);
    void clear();

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    qsizetype slot(qsizetype row) const { return (head_ + row) % capacity(); }

    std::vector<QString> ring_;
    qsizetype head_ = 0; // the slot of row 0
    qsizetype count_ = 0;
};

} // namespace app
