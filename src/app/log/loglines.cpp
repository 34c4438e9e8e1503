/*
 * Keeps a bounded list of lines in a fixed ring and reports changes to attached views. Rows count
 * from the oldest line, and reads go through the row-to-slot mapping, so dropping old lines moves
 * the head instead of the text. Each change sits between the model's begin and end calls.
 */
#include "app/log/loglines.h"

namespace app {

LogLines::LogLines(qsizetype capacity, QObject* parent)
    : QAbstractListModel(parent), ring_(static_cast<size_t>(std::max<qsizetype>(capacity, 1))) {}

// The row is not checked here; one past the count wraps to another slot instead of failing.
const QString& LogLines::at(qsizetype row) const {
    return ring_[static_cast<size_t>(slot(row))];
}

QStringList LogLines::lines() const {
    QStringList out;
    out.reserve(count_);
    for (qsizetype row = 0; row < count_; ++row)
        out.append(at(row));
    return out;
}

void LogLines::append(const QStringList& lines) {
    const qsizetype k = lines.size();
    if (k == 0)
        return;
    const qsizetype cap = capacity();
    if (k >= cap) {
        // Nothing held survives: only the batch's newest lines are left.
        beginResetModel();
        head_ = 0;
        count_ = cap;
        for (qsizetype i = 0; i < cap; ++i)
            ring_[static_cast<size_t>(i)] = lines.at(k - cap + i);
        endResetModel();
        return;
    }
    // With capacity 5 and 4 lines held from slot 0, 3 new lines drop 2: the head moves to slot 2,
    // 2 lines stay, and the new ones land in slots 4, 0 and 1.
    const qsizetype removed = std::max<qsizetype>(0, count_ + k - cap);
    if (removed > 0) {
        beginRemoveRows(QModelIndex(), 0, static_cast<int>(removed - 1));
        for (qsizetype row = 0; row < removed; ++row)
            ring_[static_cast<size_t>(slot(row))].clear();
        head_ = (head_ + removed) % cap;
        count_ -= removed;
        endRemoveRows();
    }
    beginInsertRows(QModelIndex(), static_cast<int>(count_), static_cast<int>(count_ + k - 1));
    for (qsizetype i = 0; i < k; ++i)
        ring_[static_cast<size_t>(slot(count_ + i))] = lines.at(i);
    count_ += k;
    endInsertRows();
}

void LogLines::clear() {
    beginResetModel();
    for (QString& line : ring_)
        line.clear();
    head_ = 0;
    count_ = 0;
    endResetModel();
}

int LogLines::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(count_);
}

QVariant LogLines::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= count_ || role != Qt::DisplayRole)
        return {};
    return at(index.row());
}

} // namespace app
