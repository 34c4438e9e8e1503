/*
 * Builds a window with a status label above a log button; the label changes through its setter,
 * and a click runs the callback given at construction.
 */
#include "app/mainwindow.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace app {

MainWindow::MainWindow(std::function<void()> viewLogButtonClicked, QWidget* parent) : QMainWindow(parent) {
    setWindowTitle(QStringLiteral("Quiven"));
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    status_ = new QLabel(central);
    status_->setObjectName(QStringLiteral("progressTextLabel"));
    // Plain text shows any markup in a status message literally instead of rendering it.
    status_->setTextFormat(Qt::PlainText);
    layout->addWidget(status_);
    auto* viewLog = new QPushButton(tr("View Log"), central);
    viewLog->setObjectName(QStringLiteral("viewLogButton"));
    // The callback must not be empty: calling an empty std::function throws.
    connect(viewLog, &QPushButton::clicked, this, [f = std::move(viewLogButtonClicked)] { f(); });
    layout->addWidget(viewLog);
    layout->addStretch(1);
    setCentralWidget(central);
    resize(520, 360);
}

void MainWindow::setStatusText(const QString& text) {
    status_->setText(text);
}

} // namespace app
