/*
 * Shows a controller's configuration names in a table and turns clicks and typing into calls on
 * that controller. Buttons go through run, which hands over the typed name, calls one operation
 * and redraws from the controller's state; selecting a row or typing only updates the controller.
 * MultiDapSelection creates the controller at once and the window at its first showing. It gives
 * the controller a Closing object, so a request to close reaches the window first and then the
 * outer owner.
 */
#include "app/configurations/multidapwindow.h"

#include "ui_multidapwindow.h"

#include <QGuiApplication>
#include <QHeaderView>
#include <QScreen>

namespace app {

namespace {
// Room beside the longest name, so it never touches the column's edge.
constexpr int kNameMargin = 20;
} // namespace

MultiDapWindow::MultiDapWindow(MultiDapWindowController& controller, QWidget* parent)
    : QWidget(parent, Qt::Window), controller_(controller), ui_(std::make_unique<Ui::MultiDapWindow>()) {
    ui_->setupUi(this);
    QTableWidget* table = ui_->allDapsTableView;
    table->horizontalHeader()->setStretchLastSection(true);
    connect(table, &QTableWidget::itemSelectionChanged, this, [this, table] {
        // refresh changes the selection itself. Passed on, its clearSelection would report no row
        // and could wipe the choice before refresh reads it back.
        if (refreshing_)
            return;
        const QList<QTableWidgetItem*> items = table->selectedItems();
        controller_.selectRow(items.isEmpty() ? std::optional<int>() : std::optional<int>(items.first()->row()));
    });
    connect(table, &QTableWidget::cellDoubleClicked, this, [this](int row, int) {
        controller_.selectRow(row);
        run(&MultiDapWindowController::doubleClickNewDap);
    });
    connect(ui_->mynewDapTextField, &QLineEdit::textEdited, this,
            [this](const QString& text) { controller_.setNewNameText(text); });
    connect(ui_->mynewDapTextField, &QLineEdit::returnPressed, this,
            [this] { run(&MultiDapWindowController::newDapOKButtonPressed); });
    connect(ui_->mynewDapOKButton, &QPushButton::clicked, this,
            [this] { run(&MultiDapWindowController::newDapOKButtonPressed); });
    connect(ui_->addNewDapButton, &QPushButton::clicked, this, [this] {
        // Runs first because its refresh can make the name field visible, ready for the focus.
        // With the text selected, typing replaces it.
        run(&MultiDapWindowController::addNewDapButtonClicked);
        ui_->mynewDapTextField->setFocus();
        ui_->mynewDapTextField->selectAll();
    });
    connect(ui_->removeOldDapButton, &QPushButton::clicked, this,
            [this] { run(&MultiDapWindowController::removeOldDapButtonClicked); });
    connect(ui_->switchMultiDapPlayerButton, &QPushButton::clicked, this,
            [this] { run(&MultiDapWindowController::switchMultiDapPlayer); });
    refresh();
}

MultiDapWindow::~MultiDapWindow() = default;

void MultiDapWindow::run(void (MultiDapWindowController::*operation)()) {
    // What the user typed counts even when the field's last edit signal has not been seen.
    if (ui_->mynewDapTextField->isVisible())
        controller_.setNewNameText(ui_->mynewDapTextField->text());
    (controller_.*operation)();
    refresh();
}

void MultiDapWindow::refresh() {
    refreshing_ = true;
    QTableWidget* table = ui_->allDapsTableView;
    const QStringList& names = controller_.configurationNames();
    table->clearContents();
    table->setRowCount(static_cast<int>(names.size()));
    int widest = 0;
    for (int row = 0; row < names.size(); ++row) {
        auto* item = new QTableWidgetItem(names.at(row));
        // Without the editable flag a double click reaches the handler and opens no cell editor.
        item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
        table->setItem(row, 0, item);
        widest = std::max(widest, table->fontMetrics().horizontalAdvance(names.at(row)));
    }
    // With a longest name of 150 pixels and a frame of 1, the minimum is 150 + 20 + 2 = 172.
    table->setMinimumWidth(widest + kNameMargin + 2 * table->frameWidth());
    table->clearSelection();
    if (const std::optional<int> row = controller_.selectedRow())
        table->selectRow(*row);
    const bool field = controller_.newNameFieldShown();
    ui_->mynewDapTextField->setVisible(field);
    ui_->mynewDapOKButton->setVisible(field);
    // Text that already matches is left alone, as setText would move the cursor to the end.
    if (field && ui_->mynewDapTextField->text() != controller_.newNameText())
        ui_->mynewDapTextField->setText(controller_.newNameText());
    refreshing_ = false;
}

void MultiDapSelection::Closing::closeWindow() {
    // The controller exists before the first showing, so there may be no window yet; the owner is
    // told either way.
    if (selection_.window_)
        selection_.window_->close();
    owner_.closeWindow();
}

MultiDapSelection::MultiDapSelection(core::AppContext& ctx, MultiDapOwner& owner)
    : closing_(*this, owner), controller_(std::make_unique<MultiDapWindowController>(ctx, closing_)) {}

MultiDapSelection::~MultiDapSelection() {
    // The window has no parent to delete it, and it refers to the controller, so it goes before
    // the members do.
    delete window_.data();
}

void MultiDapSelection::popMultiDapSelection() {
    // Must precede creating the window, whose constructor already draws the controller's state.
    controller_->setup();
    if (!window_)
        window_ = new MultiDapWindow(*controller_);
    window_->refresh();
    window_->adjustSize();
    if (QScreen* screen = window_->screen() ? window_->screen() : QGuiApplication::primaryScreen()) {
        QRect frame = window_->frameGeometry();
        // Centred after adjustSize, so the frame already has the size that fits the current names.
        frame.moveCenter(screen->availableGeometry().center());
        window_->move(frame.topLeft());
    }
    window_->show();
    window_->raise();
    window_->activateWindow();
}

} // namespace app
