/*
 * Shows log lines in a one-column tree view and brings the window forward when some arrive. Lines
 * enter the model at once, while scrolling to the end and showing the window wait for a single
 * queued refresh. Closing hides the window, empties the model and makes a waiting refresh void.
 * The measured column width follows the rows that come into view and only grows.
 */
#include "app/log/logwindow.h"

#include <QCloseEvent>
#include <QHeaderView>
#include <QScrollBar>
#include <QTreeView>
#include <QVBoxLayout>

namespace app {

namespace {
// Room beside the widest line, so its end never touches the window's edge.
constexpr int kLineMargin = 20;
} // namespace

LogWindow::LogWindow(QWidget* parent) : QWidget(parent, Qt::Window), lines_(maxLines + 1) {
    setWindowTitle(tr("Quiven Log"));
    setObjectName(QStringLiteral("logWindowController"));
    view_ = new QTreeView(this);
    view_->setObjectName(QStringLiteral("myTableView"));
    view_->setModel(&lines_);
    view_->setHeaderHidden(true);
    view_->setRootIsDecorated(false);
    view_->setItemsExpandable(false);
    view_->setUniformRowHeights(true);
    view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view_->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    view_->setTextElideMode(Qt::ElideNone);
    view_->header()->setStretchLastSection(true);
    connect(view_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { fitShownRows(); });
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(view_);
    resize(640, 400);
}

void LogWindow::addLogEntry(const QString& line) {
    addLogEntries(QStringList{line});
}

void LogWindow::addLogEntries(const QStringList& lines) {
    if (lines.isEmpty())
        return;
    lines_.append(lines);
    queueRefresh();
}

void LogWindow::queueRefresh() {
    if (refreshQueued_)
        return;
    refreshQueued_ = true;
    QMetaObject::invokeMethod(
        this,
        [this, closes = closes_] {
            // A refresh queued at close count 0 finds 1 after a close and leaves without touching
            // the flag, which may by then belong to a refresh queued for newer lines.
            if (closes != closes_)
                return;
            refreshQueued_ = false;
            refresh();
        },
        Qt::QueuedConnection);
}

void LogWindow::refresh() {
    if (lines_.size() > 0)
        view_->scrollToBottom();
    show();
    raise();
    activateWindow();
    // The scroll bar signals only a changed position, so rows that arrive without moving it are
    // measured here.
    fitShownRows();
}

void LogWindow::fitShownRows() {
    if (lines_.size() == 0)
        return;
    const QModelIndex top = view_->indexAt(QPoint(0, 0));
    const int first = top.isValid() ? top.row() : 0;
    const int rowHeight = std::max(1, view_->sizeHintForRow(first));
    // Two extra rows cover the partly visible ones: 390 pixels at 17 per row give 22 + 2. The loop
    // still stops at the last line held.
    const int shown = view_->viewport()->height() / rowHeight + 2;
    const int last = std::min<int>(static_cast<int>(lines_.size()) - 1, first + shown);
    const QFontMetrics metrics = view_->fontMetrics();
    int widest = columnWidth_;
    for (int row = first; row <= last; ++row) {
        const QString& text = lines_.at(row);
        // No line of that length can be wider than the widest glyph times its length.
        if (static_cast<qint64>(text.size()) * metrics.maxWidth() + kLineMargin <= widest)
            continue;
        widest = std::max(widest, metrics.horizontalAdvance(text) + kLineMargin);
    }
    if (widest > columnWidth_) {
        columnWidth_ = widest;
        // The last section stretches to the viewport; this keeps it at least as wide as the text.
        view_->header()->setMinimumSectionSize(columnWidth_);
        view_->header()->resizeSection(0, std::max(columnWidth_, view_->viewport()->width()));
    }
}

void LogWindow::closeEvent(QCloseEvent* event) {
    hide();
    ++closes_;
    refreshQueued_ = false;
    lines_.clear();
    // Ignoring the event keeps Qt from closing the window itself; the hiding is already done
    // above.
    event->ignore();
}

} // namespace app
