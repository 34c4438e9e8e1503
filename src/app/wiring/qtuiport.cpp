#include "app/wiring/qtuiport.h"

#include "app/changes/changeswindow.h"
#include "app/desktop/bundleimages.h"
#include "app/desktop/qtwindowhost.h"
#include "app/hints/hintanchors.h"
#include "app/hints/hintpopover.h"
#include "app/settings/settingswindow.h"
#include "platform/logging.h"
#include "platform/mainthread.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSet>
#include <QSignalBlocker>
#include <QSortFilterProxyModel>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <cmath>

namespace app {

namespace {

// Greys out the folders the panel's filter refuses; they stay visible so the user can see where
// the cards are, and ancestors the filter enables stay open for navigation.
class PanelFilterModel : public QSortFilterProxyModel {
public:
    explicit PanelFilterModel(std::function<bool(const QString&)> enable) : enable_(std::move(enable)) {}
    Qt::ItemFlags flags(const QModelIndex& index) const override {
        Qt::ItemFlags f = QSortFilterProxyModel::flags(index);
        const auto* model = qobject_cast<const QFileSystemModel*>(sourceModel());
        if (model && enable_ && !enable_(model->filePath(mapToSource(index))))
            f &= ~(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
        return f;
    }

private:
    std::function<bool(const QString&)> enable_;
};

// The texts of an alert as plain text. The message box makes its informative label only with the
// first informative text, and makes it with Qt's automatic format and with links handed to the
// desktop: a notice or a name from outside holding markup would be drawn as markup, and a link in
// it would open anything, files of this machine included, past the program's own page opener.
void setAlertTexts(QMessageBox& box, const QString& message, const QString& informative) {
    box.setTextFormat(Qt::PlainText);
    box.setText(message);
    box.setInformativeText(informative);
    if (auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
        label->setTextFormat(Qt::PlainText);
        label->setOpenExternalLinks(false);
    }
}

// Qt guesses an alert's Escape button (a lone RejectRole button, or the only button) and has a
// close of the window press it, so a "Yes" placed second would answer Escape and the window's
// close button. Here Escape presses only the button given to it, and a close presses nothing.
class AlertBox : public QMessageBox {
public:
    explicit AlertBox(QWidget* parent) : QMessageBox(parent) {}
    QAbstractButton* escape = nullptr;

protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (event->matches(QKeySequence::Cancel)) {
            if (escape)
                escape->click();
            return;
        }
        QMessageBox::keyPressEvent(event);
    }
    void closeEvent(QCloseEvent* event) override { QDialog::closeEvent(event); }
    // An alert over a window opens over its middle (Qt's own placement). One with no window to
    // stand over (the launch's questions, before any window is up) is centred on its screen: Qt
    // centres it on whatever window has the focus, which at launch may be none that is on the
    // screen, and the alert opened in the corner. Placed here, at its final size and before it is
    // mapped, so it never shows elsewhere first.
    void showEvent(QShowEvent* event) override {
        QMessageBox::showEvent(event);
        if (parentWidget())
            return;
        centre();
        // Once more after the window manager has mapped it: a second such alert, opened right
        // after the first closed, was placed in the corner whatever position it asked for.
        QTimer::singleShot(0, this, [this] { centre(); });
    }
    void centre() {
        if (QScreen* on = screen()) {
            const QRect area = on->availableGeometry();
            move(area.x() + (area.width() - width()) / 2, area.y() + (area.height() - height()) / 2);
        }
    }
};

// The main window while it shows, to place and raise windows over.
QMainWindow* visibleMainWindow() {
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* w = qobject_cast<QMainWindow*>(top); w && w->isVisible())
            return w;
    return nullptr;
}

} // namespace

QtUiPort::QtUiPort(QObject* parent) : QObject(parent) {}

QtUiPort::~QtUiPort() = default;

namespace {

QMessageBox::Icon boxIcon(core::AlertIcon icon) {
    switch (icon) {
    case core::AlertIcon::None:
    case core::AlertIcon::Application:
        return QMessageBox::NoIcon;
    case core::AlertIcon::Informational:
        return QMessageBox::Information;
    case core::AlertIcon::Warning:
        return QMessageBox::Warning;
    case core::AlertIcon::Critical:
        return QMessageBox::Critical;
    }
    return QMessageBox::NoIcon;
}

} // namespace

void QtUiPort::drawBoard() {
    if (board_ && platform::isMainThread())
        board_->deliver();
}

int QtUiPort::runAlert(const core::Alert& alert) {
    drawBoard();
    return execAlert(alert, nullptr);
}

int QtUiPort::runAlertWithTextField(const core::Alert& alert, QString& text) {
    drawBoard();
    return execAlert(alert, &text);
}

int QtUiPort::execAlert(const core::Alert& alert, QString* fieldText) {
    // Once the quit has ended the alerts, a question is answered as if closed, and logged.
    const auto answeredUnseen = [&] {
        platform::logMessage(
            platform::LogChannel::General, platform::LogLevel::Info,
            platform::fmt(QStringLiteral("Quitting: \"%@\" answered unseen"), alert.message));
        if (fieldText)
            *fieldText = alert.textField.value_or(QString());
        return alert.answerWhenClosed();
    };
    if (alertsEnded_)
        return answeredUnseen();
    // One question at a time: an alert asked for while another waits for its answer (a timer's,
    // a worker's hop) shows once that one is answered, never stacked over it where the first
    // would hide behind the second. The caller waits here, its answer still to come.
    if (alertShowing_) {
        QEventLoop wait;
        const auto answered = connect(this, &QtUiPort::alertAnswered, &wait, [this, &wait] {
            if (!alertShowing_ || alertsEnded_)
                wait.quit();
        });
        wait.exec();
        disconnect(answered);
        if (alertsEnded_)
            return answeredUnseen();
    }
    // Over the window the user is looking at (the tutorial's, when a player is plugged in during it).
    // The window last active may have been put away since (the log window closed, the main window
    // ordered out for the tutorial): an alert belonging to it would go out of sight with it, so
    // such a window takes none and the alert stands on its own.
    QWidget* over = QApplication::activeWindow();
    if (over && (!over->isVisible() || over->isMinimized()))
        over = nullptr;
    AlertBox box(over);
    setAlertTexts(box, alert.message, alert.informativeText);
    box.setIcon(boxIcon(alert.icon));
    if (!alert.iconImage.isEmpty()) {
        const QPixmap image = bundleImage(alert.iconImage, QSize(64, 64));
        if (!image.isNull())
            box.setIconPixmap(image);
    }
    const QStringList titles = alert.buttons.isEmpty() ? QStringList{tr("OK")} : alert.buttons;
    QList<QAbstractButton*> buttons;
    QPushButton* first = nullptr;
    for (int i = 0; i < titles.size(); ++i) {
        // A "&" in a title (a storage or library name) is text, not a keyboard shortcut.
        QString title = titles.at(i);
        title.replace(QLatin1Char('&'), QStringLiteral("&&"));
        QPushButton* b = box.addButton(title, i == 0 ? QMessageBox::AcceptRole : QMessageBox::RejectRole);
        // Return presses the default button wherever the focus is, never the focused one.
        b->setAutoDefault(false);
        if (!first)
            first = b;
        buttons << b;
    }
    box.setDefaultButton(first);
    const int cancel = alert.buttons.isEmpty() ? -1 : alert.cancelButton();
    if (cancel >= 0)
        box.escape = buttons.at(cancel);
    else if (buttons.size() == 1)
        box.escape = buttons.first(); // a lone button chooses nothing
    QLineEdit* field = nullptr;
    if (alert.textField && fieldText) {
        field = new QLineEdit(*alert.textField, &box);
        field->setObjectName(QStringLiteral("alertTextField"));
        field->setFrame(false);
        field->setMinimumWidth(200);
    }
    // An informative text taller than the screen would push the buttons off it (a message box
    // does not shrink below its text): such a text scrolls in a field of half the screen instead.
    QPlainTextEdit* longText = nullptr;
    {
        QScreen* screen = over ? over->screen() : QGuiApplication::primaryScreen();
        const int room = screen ? screen->availableGeometry().height() : 0;
        if (room > 0 && box.sizeHint().height() > room * 3 / 4) {
            box.setInformativeText(QString());
            longText = new QPlainTextEdit(alert.informativeText, &box);
            longText->setObjectName(QStringLiteral("alertLongText"));
            longText->setReadOnly(true);
            longText->setFixedHeight(room / 2);
            longText->setMinimumWidth(420);
        }
    }
    if (!alert.accessory.isEmpty() || field || longText) {
        // Below the texts and above the buttons, across the whole box: the buttons move a row down.
        auto* grid = qobject_cast<QGridLayout*>(box.layout());
        auto* buttonBox = box.findChild<QDialogButtonBox*>();
        const int at = grid && buttonBox ? grid->indexOf(buttonBox) : -1;
        if (at >= 0) {
            int row = 0, column = 0, rows = 1, columns = 1;
            grid->getItemPosition(at, &row, &column, &rows, &columns);
            grid->removeWidget(buttonBox);
            if (longText)
                grid->addWidget(longText, row++, 0, 1, grid->columnCount());
            if (!alert.accessory.isEmpty())
                grid->addWidget(accessoryView(alert.accessory), row++, 0, 1, grid->columnCount());
            if (field)
                grid->addWidget(field, row++, 0, 1, grid->columnCount());
            grid->addWidget(buttonBox, row, column, rows, columns);
        }
    }
    openAlerts_.append(&box);
    // Answered when the box closes, which may be well before exec() returns here: an alert that
    // waited behind this one runs inside this exec's loop and holds its return until it is
    // answered in turn.
    alertShowing_ = true;
    connect(&box, &QDialog::finished, this, [this] {
        alertShowing_ = false;
        emit alertAnswered();
    });
    box.exec();
    openAlerts_.removeAll(&box);
    if (field)
        *fieldText = field->text();
    const int index = static_cast<int>(buttons.indexOf(box.clickedButton()));
    return index < 0 ? alert.answerWhenClosed() : index;
}

void QtUiPort::endAlerts() {
    alertsEnded_ = true;
    for (const QPointer<QMessageBox>& box : std::as_const(openAlerts_))
        if (box) {
            platform::logMessage(
                platform::LogChannel::General, platform::LogLevel::Info,
                platform::fmt(QStringLiteral("Quitting: \"%@\" closed unanswered"), box->text()));
            box->done(QDialog::Rejected);
        }
    // The alerts waiting their turn are answered unseen.
    emit alertAnswered();
}

QWidget* QtUiPort::accessoryView(const core::AlertAccessory& accessory) {
    auto* view = new QWidget;
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(0, 0, 0, 0);
    if (!accessory.images.isEmpty()) {
        auto* row = new QHBoxLayout;
        for (const QString& name : accessory.images) {
            const auto icon =
                name == QLatin1String("SongIcon") ? QStyle::SP_MediaPlay : QStyle::SP_FileDialogListView;
            auto* picture = new QLabel;
            picture->setObjectName(name);
            picture->setPixmap(QApplication::style()->standardIcon(icon).pixmap(32, 32));
            row->addWidget(picture);
        }
        row->addStretch();
        column->addLayout(row);
    }
    if (!accessory.text.isEmpty()) {
        auto* text = new QPlainTextEdit(accessory.text.trimmed());
        text->setObjectName(QStringLiteral("dapDetailText"));
        text->setReadOnly(true);
        // Sized to fit its lines, up to twenty; more scroll.
        const int lines = static_cast<int>(accessory.text.trimmed().count(QLatin1Char('\n'))) + 1;
        text->setFixedHeight((std::min(lines, 20) + 1) * text->fontMetrics().lineSpacing() +
                             2 * text->frameWidth() +
                             static_cast<int>(2 * text->document()->documentMargin()));
        text->setVerticalScrollBarPolicy(lines <= 20 ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
        text->setMinimumWidth(420);
        column->addWidget(text);
    }
    return view;
}

QWidget* QtUiPort::mainWindow() {
    for (QWidget* top : QApplication::topLevelWidgets())
        if (qobject_cast<QMainWindow*>(top))
            return top;
    return nullptr;
}

quint64 QtUiPort::beginSheet(const core::Alert& alert, std::function<void(int)> pressed) {
    // Modal to the main window only: the status menu and the other windows stay usable while the
    // sync waits for the card.
    auto* box = new QMessageBox(mainWindow());
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(box->parentWidget() ? Qt::WindowModal : Qt::ApplicationModal);
    setAlertTexts(*box, alert.message, alert.informativeText);
    box->setIcon(boxIcon(alert.icon));
    const QStringList titles = alert.buttons.isEmpty() ? QStringList{tr("OK")} : alert.buttons;
    QList<QAbstractButton*> buttons;
    for (int i = 0; i < titles.size(); ++i)
        buttons << box->addButton(titles.at(i), i == 0 ? QMessageBox::AcceptRole : QMessageBox::RejectRole);
    const quint64 handle = nextSheet_++;
    sheets_.insert(handle, box);
    connect(box, &QMessageBox::buttonClicked, this,
            [this, handle, buttons, pressed = std::move(pressed)](QAbstractButton* button) {
                sheets_.remove(handle);
                if (pressed)
                    pressed(static_cast<int>(buttons.indexOf(button)));
            });
    box->open();
    return handle;
}

void QtUiPort::endSheet(quint64 handle) {
    const QPointer<QMessageBox> box = sheets_.take(handle);
    if (!box)
        return;
    // Ended by the program: no button was pressed, so nothing is told.
    box->disconnect(this);
    box->close();
}

void QtUiPort::bringMainWindowToFront() {
    if (front_)
        return front_();
    if (QWidget* window = mainWindow()) {
        window->show();
        window->raise();
        window->activateWindow();
    }
}

void QtUiPort::orderMainWindowOut() {
    if (out_)
        return out_();
    if (QWidget* window = mainWindow())
        window->hide();
}

void QtUiPort::setClipboardText(const QString& text) {
    QGuiApplication::clipboard()->setText(text);
}

bool QtUiPort::openUrlInBrowser(const QUrl& url) {
    return QDesktopServices::openUrl(url);
}

namespace {

void sendNotification(QDBusConnection bus, const QString& title, const QString& body, bool urgent) {
    QDBusMessage m = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    QVariantMap hints;
    if (urgent)
        hints.insert(QStringLiteral("sound-name"), QStringLiteral("message-new-instant"));
    m << QStringLiteral("Quiven") << 0u << QStringLiteral("quiven") << title
      << QtUiPort::notificationBody(body) << QStringList{} << hints << -1;
    // Sent without waiting for the reply: a missing or slow notification server holds nothing up.
    bus.send(m);
}

} // namespace

QString QtUiPort::notificationBody(const QString& body) {
    // Servers read the body as markup: a track named "Rock & Roll <Live>" must show as written.
    QString escaped = body;
    escaped.replace(QLatin1Char('&'), QLatin1String("&amp;"));
    escaped.replace(QLatin1Char('<'), QLatin1String("&lt;"));
    escaped.replace(QLatin1Char('>'), QLatin1String("&gt;"));
    return escaped;
}

void QtUiPort::notify(const QString& title, const QString& body) {
    drawBoard();
    sendNotification(notificationBus_.value_or(QDBusConnection::sessionBus()), title, body, false);
}

void QtUiPort::notifyUrgent(const QString& title, const QString& body) {
    drawBoard();
    sendNotification(notificationBus_.value_or(QDBusConnection::sessionBus()), title, body, true);
}

void QtUiPort::openChangePreview(std::shared_ptr<core::ChangePreview> preview) {
    // One preview at a time; an earlier one still open has had its question ended already, so
    // closing it answers nothing.
    if (changesWindow_)
        changesWindow_->close();
    auto* window = new ChangesWindow(std::move(preview));
    changesWindow_ = window;
    window->show();
    if (placeChanges_) {
        QtWindowHost host(window);
        placeChanges_(host);
    } else if (QMainWindow* main = visibleMainWindow()) {
        // Over the main window, a little below its title, where the user is looking.
        const QRect frame = main->frameGeometry();
        window->move(frame.center().x() - window->width() / 2, frame.top() + 40);
    }
    window->raise();
    window->activateWindow();
}

void QtUiPort::closeChangePreview(const core::ChangePreview* preview) {
    if (changesWindow_ && changesWindow_->preview() == preview)
        changesWindow_->close();
    if (QMainWindow* main = visibleMainWindow()) {
        main->raise();
        main->activateWindow();
    }
}

QString QtUiPort::chooseFolder(const core::OpenPanel& panel) {
    QString start = panel.startFolder;
    for (;;) {
        QFileDialog dialog(nullptr, panel.title, start);
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly, true);
        // The filter and the hint need the dialog's own widgets.
        dialog.setOption(QFileDialog::DontUseNativeDialog, true);
        if (!panel.prompt.isEmpty())
            dialog.setLabelText(QFileDialog::Accept, panel.prompt);
        if (panel.shouldEnable)
            dialog.setProxyModel(new PanelFilterModel(panel.shouldEnable));
        if (!panel.hint.isEmpty()) {
            if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout())) {
                auto* hint = new QLabel(panel.hint, &dialog);
                hint->setObjectName(QStringLiteral("accessoryDescriptionField"));
                hint->setTextFormat(Qt::PlainText);
                hint->setWordWrap(true);
                grid->addWidget(hint, grid->rowCount(), 0, 1, grid->columnCount());
                platform::systemLog(QStringLiteral("Set dialog accessorty to %@"), panel.hint);
            }
        }
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return QString();
        const QString picked = dialog.selectedFiles().constFirst();
        // The accept button also takes the folder being shown, which the filter never saw.
        if (!panel.shouldEnable || panel.shouldEnable(picked))
            return picked;
        start = picked;
    }
}

bool QtUiPort::optionKeyHeld() {
    return QGuiApplication::queryKeyboardModifiers().testFlag(Qt::AltModifier);
}

bool QtUiPort::popOver(core::HintAnchor anchor, const QString& text, const QString& buttonTitle,
                       std::function<void()> followUp) {
    // The window that holds the control resolves it (the settings window may be held by another
    // window); a window the user cannot see shows no hint.
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (!top->isVisible() || top->isMinimized() || qobject_cast<HintPopover*>(top))
            continue;
        const HintAnchors* owner = dynamic_cast<const HintAnchors*>(top);
        if (!owner)
            owner = top->findChild<SettingsWindow*>();
        QWidget* control = owner ? owner->hintAnchor(anchor) : nullptr;
        if (control && control->isVisible()) {
            HintPopover::showBelow(control, text, buttonTitle, std::move(followUp));
            return true;
        }
    }
    return false;
}

} // namespace app
