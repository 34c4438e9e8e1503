/*
 * Holds log lines in a string list model and shows them in a list view. Each new line scrolls to
 * the end and brings the window forward at once; closing hides and empties it.
 */
#include "app/logwindow.h"

#include <QCloseEvent>
#include <QListView>
#include <QVBoxLayout>

namespace app {

LogWindow::LogWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
    setWindowTitle(tr("Quiven Log"));
    setObjectName(QStringLiteral("logWindowController"));
    view_ = new QListView(this);
    view_->setModel(&model_);
    view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view_->setUniformItemSizes(true);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(view_);
    resize(640, 400);
}

void LogWindow::addLogEntry(const QString& line) {
    int rows = model_.rowCount();
    // At 5000 rows nothing goes yet; at 5001 the oldest goes, so 5001 remain after the insert.
    if (rows > maxLines) {
        model_.removeRows(0, 1);
        --rows;
    }
    model_.insertRows(rows, 1);
    model_.setData(model_.index(rows), line);
    view_->scrollToBottom();
    show();
    raise();
    activateWindow();
}

void LogWindow::closeEvent(QCloseEvent* event) {
    hide();
    model_.setStringList({});
    event->ignore();
}

} // namespace app
