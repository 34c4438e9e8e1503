#include "app/qtuiport.h"

#include "app/bundleimages.h"
#include "app/changeswindow.h"
#include "app/controlwords.h"
#include "app/hintpopover.h"
#include "app/qtwindowhost.h"
#include "app/settingswindow.h"
#include "platform/logging.h"
#include "platform/mainthread.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QSignalBlocker>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QEventLoop>
#include <QMessageBox>
#include <QScreen>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSet>
#include <QSortFilterProxyModel>
#include <QStyle>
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
};

// The main window while it shows, to place and raise windows over.
QMainWindow* visibleMainWindow() {
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* w = qobject_cast<QMainWindow*>(top); w && w->isVisible())
            return w;
    return nullptr;
}

} // namespace

// The outlets of every top-level window by object name. Any child added to or removed from any
// object marks the tables stale (the application-wide filter sees those events for every object
// of the main thread); they are rebuilt at the next lookup that misses or finds a control gone.
class QtUiPort::ControlIndex : public QObject {
public:
    ControlIndex() { QCoreApplication::instance()->installEventFilter(this); }
    ~ControlIndex() override {
        if (QCoreApplication::instance())
            QCoreApplication::instance()->removeEventFilter(this);
    }

    QObject* find(const QString& outlet) {
        // A control found alive is the one: windows and names change far more rarely than values.
        if (QObject* hit = lookup(outlet))
            return hit;
        if (!stale_ && !lastMissStale_)
            return nullptr;
        rebuild();
        return lookup(outlet);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::ChildAdded:
        case QEvent::ChildRemoved:
        case QEvent::ParentChange:
            stale_ = true;
            break;
        default:
            break;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    struct Window {
        QPointer<QWidget> window;
        QHash<QString, QPointer<QObject>> names;
    };

    QObject* lookup(const QString& outlet) {
        lastMissStale_ = false;
        for (const Window& w : windows_) {
            if (!w.window) {
                lastMissStale_ = true;
                continue;
            }
            if (w.window->objectName() == outlet)
                return w.window;
            const auto it = w.names.constFind(outlet);
            if (it == w.names.constEnd())
                continue;
            if (QObject* found = it.value())
                return found;
            lastMissStale_ = true; // destroyed since the table was built
        }
        return nullptr;
    }

    void rebuild() {
        windows_.clear();
        QWidgetList tops = QApplication::topLevelWidgets();
        // The main window first: its outlets are the ones the program sets most.
        std::stable_partition(tops.begin(), tops.end(),
                              [](QWidget* w) { return qobject_cast<QMainWindow*>(w) != nullptr; });
        for (QWidget* top : tops) {
            Window w{top, {}};
            const QList<QObject*> children = top->findChildren<QObject*>();
            w.names.reserve(children.size());
            for (QObject* child : children)
                if (!child->objectName().isEmpty() && !w.names.contains(child->objectName()))
                    w.names.insert(child->objectName(), child);
            windows_.push_back(std::move(w));
        }
        stale_ = false;
        lastMissStale_ = false;
    }

    std::vector<Window> windows_;
    bool stale_ = true;
    bool lastMissStale_ = false;
};

namespace {

QtUiPort::StrictHandler& strictHandler() {
    static QtUiPort::StrictHandler handler;
    return handler;
}

// A failed set is told once per outlet and word, not at every progress step.
void reportFailure(const QString& outlet, const QString& word, const QString& failure) {
    if (const auto& handler = strictHandler()) {
        handler(failure);
        return;
    }
    static QSet<QString> told;
    if (told.size() < 1000 && !told.contains(outlet + QLatin1Char('\n') + word)) {
        told.insert(outlet + QLatin1Char('\n') + word);
        platform::logTo(platform::LogChannel::General, platform::LogLevel::Debug, QStringLiteral("%@"), failure);
    }
}

} // namespace

QtUiPort::QtUiPort(QObject* parent) : QObject(parent), index_(std::make_unique<ControlIndex>()) {}

QtUiPort::~QtUiPort() = default;

QtUiPort::StrictHandler QtUiPort::setStrictHandler(StrictHandler handler) {
    std::swap(strictHandler(), handler);
    return handler;
}

QObject* QtUiPort::control(const QString& outlet) {
    return index_->find(outlet);
}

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
    if (alertsEnded_) {
        platform::logMessage(platform::LogChannel::General, platform::LogLevel::Info,
                             platform::fmt(QStringLiteral("Quitting: \"%@\" answered unseen"), alert.message));
        if (fieldText)
            *fieldText = alert.textField.value_or(QString());
        return alert.answerWhenClosed();
    }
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
        if (alertsEnded_) {
            platform::logMessage(platform::LogChannel::General, platform::LogLevel::Info,
                                 platform::fmt(QStringLiteral("Quitting: \"%@\" answered unseen"), alert.message));
            if (fieldText)
                *fieldText = alert.textField.value_or(QString());
            return alert.answerWhenClosed();
        }
    }
    // Over the window the user is looking at (the tutorial's, when a player is plugged in during it).
    // The window last active may have been put away since (the log window closed, the main window
    // ordered out for the tutorial): an alert belonging to it would go out of sight with it, so
    // such a window takes none and the alert stands on its own.
    QWidget* over = QApplication::activeWindow();
    if (over && (!over->isVisible() || over->isMinimized()))
        over = nullptr;
    AlertBox box(over);
    // Alerts show plain text: names from outside must never be read as markup.
    box.setTextFormat(Qt::PlainText);
    box.setText(alert.message);
    box.setInformativeText(alert.informativeText);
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
            platform::logMessage(platform::LogChannel::General, platform::LogLevel::Info,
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
    box->setTextFormat(Qt::PlainText);
    box->setText(alert.message);
    box->setInformativeText(alert.informativeText);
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

void QtUiPort::hideSettingsWindow() {
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->objectName() == QLatin1String(settingsWindowName))
            top->hide();
}

namespace {

// The settings window, wherever it is (none before it is built).
SettingsWindow* settingsWindow() {
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* window = qobject_cast<SettingsWindow*>(top))
            return window;
    return nullptr;
}

} // namespace

void QtUiPort::setSelectedLibraryName(const QString& name) {
    if (SettingsWindow* window = settingsWindow())
        window->setLibraryName(name);
}

void QtUiPort::setSortOrderEnabled(bool enabled) {
    if (SettingsWindow* window = settingsWindow())
        window->setSortOrderEnabled(enabled);
}

void QtUiPort::showCardInternalName(int side, const QString& name) {
    if (SettingsWindow* window = settingsWindow())
        window->showCardInternalName(side, name);
}

void QtUiPort::setLibraryChoiceEnabled(bool enabled) {
    if (SettingsWindow* window = settingsWindow())
        window->setLibraryChoiceEnabled(enabled);
}

void QtUiPort::setMenuItems(const QString& outlet, const QStringList& titles) {
    for (QWidget* top : QApplication::topLevelWidgets()) {
        auto* menu =
            top->objectName() == outlet ? qobject_cast<QComboBox*>(top) : top->findChild<QComboBox*>(outlet);
        if (!menu)
            continue;
        // A refill is no choice of the user's: nothing connected to the pop-up hears it.
        const QSignalBlocker quiet(menu);
        menu->clear();
        for (const QString& title : titles) {
            if (title.isEmpty())
                menu->insertSeparator(menu->count());
            else
                menu->addItem(title);
        }
        return;
    }
}

void QtUiPort::setClipboardText(const QString& text) {
    QGuiApplication::clipboard()->setText(text);
}

bool QtUiPort::openUrlInBrowser(const QUrl& url) {
    return QDesktopServices::openUrl(url);
}

namespace {

// The main window's outlets that the status board holds, as the board's fields. Answers whether
// the outlet and word are the board's (and so written there). The split slider's position and the
// "MTP" mark are the board's too: the settings window writes them there, and two writers of one
// widget, one of them a turn late, could leave it showing the older value.
bool writeToBoard(core::StatusBoard& board, const QString& outlet, const QString& word, const QVariant& value) {
    const auto is = [&word](const char* w) { return word == QLatin1String(w); };
    const bool text = is("stringValue") || is("text");
    const bool hidden = is("hidden");
    const bool visible = is("visible");
    static const QHash<QString, std::pair<core::StatusRow, int>> rows = {
        {QStringLiteral("statusProgressiTunesBar"), {core::StatusRow::Library, 0}},
        {QStringLiteral("statusProgressItunesBarText"), {core::StatusRow::Library, 1}},
        {QStringLiteral("statusProgressItunesDetail"), {core::StatusRow::Library, 2}},
        {QStringLiteral("statusProgressAdditionalBar"), {core::StatusRow::Additional, 0}},
        {QStringLiteral("statusProgressAdditionalBarText"), {core::StatusRow::Additional, 1}},
        {QStringLiteral("statusProgressAdditionalDetail"), {core::StatusRow::Additional, 2}},
        {QStringLiteral("statusProgressLeftStorageBar"), {core::StatusRow::Card1, 0}},
        {QStringLiteral("statusProgressLeftStorageBarText"), {core::StatusRow::Card1, 1}},
        {QStringLiteral("statusProgressLeftStorageDetail"), {core::StatusRow::Card1, 2}},
        {QStringLiteral("statusProgressRightStorageBar"), {core::StatusRow::Card2, 0}},
        {QStringLiteral("statusProgressRightBarText"), {core::StatusRow::Card2, 1}},
        {QStringLiteral("statusProgressRightStorageDetail"), {core::StatusRow::Card2, 2}},
    };
    if (const auto it = rows.constFind(outlet); it != rows.constEnd()) {
        const core::StatusRow row = it->first;
        if (it->second == 0) {
            const core::StatusBar bar = board.snapshot().row(row).bar;
            if (is("doubleValue") || is("intValue") || is("value"))
                board.setBarValue(row, value.toDouble());
            else if (is("minValue"))
                board.setBarRange(row, value.toDouble(), bar.maximum);
            else if (is("maxValue"))
                board.setBarRange(row, bar.minimum, value.toDouble());
            else if (hidden || visible)
                board.setBarShown(row, visible ? value.toBool() : !value.toBool());
            else
                return false;
            return true;
        }
        if (!text)
            return false;
        it->second == 1 ? board.setBarText(row, value.toString()) : board.setDetail(row, value.toString());
        return true;
    }
    for (int side : {1, 2}) {
        const QString n = QString::number(side);
        if (outlet == QStringLiteral("drive%1Button").arg(n)) {
            if (is("image"))
                board.setCardImage(side, value);
            else if (is("imagePath"))
                board.setCardImage(side, QUrl::fromLocalFile(value.toString()));
            else if (is("alphaValue") || is("opacity"))
                board.setCardAlpha(side, value.toDouble());
            else if (is("bordered"))
                board.setCardBordered(side, value.toBool());
            else
                return false;
            return true;
        }
        if (outlet == (side == 1 ? QLatin1String("leftStorageNSBox") : QLatin1String("rightStorageNSBox")) &&
            is("title")) {
            board.setCardBoxTitle(side, value.toString());
            return true;
        }
        if (outlet == QStringLiteral("card%1TitleField").arg(n)) {
            if (text)
                board.setCardTitle(side, value.toString());
            else if (is("textColor"))
                board.setCardTitleColour(side, value.toString());
            else
                return false;
            return true;
        }
        if (outlet == QStringLiteral("TF%1Label").arg(n) && text) {
            board.setCardLabel(side, value.toString());
            return true;
        }
    }
    if (outlet == QLatin1String("actionButton")) {
        if (is("title") || text)
            board.setGo(value.toString(), board.snapshot().go.hidden);
        else if (hidden || visible)
            board.setGoHidden(visible ? !value.toBool() : value.toBool());
        else if (is("enabled"))
            board.setGoEnabled(value.toBool());
        else
            return false;
        return true;
    }
    if (outlet == QLatin1String("progressTextLabel") && text) {
        board.setProgressText(value.toString());
        return true;
    }
    if (outlet == QLatin1String("workingSpinner") && (hidden || visible || is("animating"))) {
        board.setSpinner(hidden ? !value.toBool() : value.toBool());
        return true;
    }
    if (outlet == QLatin1String("syncStatusBox")) {
        if (hidden || visible)
            board.setStatusBoxShown(visible ? value.toBool() : !value.toBool());
        else if (is("collapsed"))
            board.setStatusBoxCollapsed(value.toBool());
        else if (is("title"))
            board.setStatusBoxTitle(value.toString());
        else
            return false;
        return true;
    }
    if (outlet == QLatin1String("batchMTPProgressBar")) {
        const core::BatchBarView bar = board.snapshot().batchBar;
        if (hidden || visible)
            board.setBatchBarShown(visible ? value.toBool() : !value.toBool());
        else if (is("doubleValue") || is("intValue") || is("value"))
            board.setBatchBar(value.toDouble(), bar.maximum);
        else if (is("maxValue"))
            board.setBatchBar(bar.value, value.toDouble());
        else
            return false;
        return true;
    }
    if (outlet == QLatin1String("window") && (is("windowTitle") || is("title"))) {
        board.setWindowTitle(value.toString());
        return true;
    }
    if (outlet == QLatin1String("dapIcon")) {
        if (is("image"))
            board.setPlayerButtonImage(value);
        else if (is("enabled"))
            board.setPlayerEnabled(value.toBool());
        else
            return false;
        return true;
    }
    if (outlet == QLatin1String("dapIcon2") && is("image")) {
        board.setPlayerImage(value, true);
        return true;
    }
    if (outlet == QLatin1String("dapNameLabel") && text) {
        board.setPlayerLabel(value.toString());
        return true;
    }
    if (outlet == QLatin1String("distributionSlider") &&
        (is("intValue") || is("value") || is("doubleValue"))) {
        board.setSplit(static_cast<int>(std::lround(value.toDouble())));
        return true;
    }
    if (outlet == QLatin1String("mtpInUseLabel") && (hidden || visible)) {
        board.setMtpShown(visible ? value.toBool() : !value.toBool());
        return true;
    }
    if (outlet == QLatin1String("activityIcon") && (hidden || visible)) {
        board.setActivityShown(visible ? value.toBool() : !value.toBool());
        return true;
    }
    if (text) {
        const core::CountsView counts = board.snapshot().counts;
        if (outlet == QLatin1String("playListsLabel")) {
            board.setPlaylistCounts(value.toString(), counts.playlistsToSync);
            return true;
        }
        if (outlet == QLatin1String("numberOfPlaylistsToSyncTextField")) {
            board.setPlaylistCounts(counts.playlists, value.toString());
            return true;
        }
        if (outlet == QLatin1String("tracksLabel")) {
            board.setTrackCount(value.toString());
            return true;
        }
    }
    return false;
}

} // namespace

void QtUiPort::setControl(const QString& outlet, const QString& property, const QVariant& value) {
    if (board_ && writeToBoard(*board_, outlet, property, value))
        return;
    QObject* target = control(outlet);
    if (!target) {
        reportFailure(outlet, property, QStringLiteral("no window has the outlet %1 (\"%2\")").arg(outlet, property));
        return;
    }
    const QString failure = applyControlWord(target, property, value);
    if (!failure.isEmpty())
        reportFailure(outlet, property, failure);
}

void QtUiPort::refreshControls(const QString& group) {
    if (const auto handler = refreshHandlers_.value(group))
        handler();
    emit refreshRequested(group);
}

QVariant QtUiPort::controlValue(const QString& outlet, const QString& property) const {
    // The lookup only refreshes its name tables; no control changes.
    QObject* target = const_cast<QtUiPort*>(this)->control(outlet);
    return target ? target->property(property.toUtf8().constData()) : QVariant();
}

void QtUiPort::setRefreshHandler(const QString& group, std::function<void()> handler) {
    if (handler)
        refreshHandlers_.insert(group, std::move(handler));
    else
        refreshHandlers_.remove(group);
}

void QtUiPort::setProgress(double fraction) {
    if (board_)
        return board_->setProgress(fraction);
    emit progressChanged(fraction);
}

void QtUiPort::setStatus(const QString& text, const QString& image) {
    if (board_)
        return board_->setTrayLine(text, image);
    emit statusChanged(text, image);
}

namespace {

void sendNotification(QDBusConnection bus, const QString& title, const QString& body, bool urgent) {
    QDBusMessage m = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    QVariantMap hints;
    if (urgent)
        hints.insert(QStringLiteral("sound-name"), QStringLiteral("message-new-instant"));
    m << QStringLiteral("Quiven") << 0u << QStringLiteral("quiven") << title << QtUiPort::notificationBody(body)
      << QStringList{} << hints << -1;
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

} // namespace app

namespace app {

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

bool QtUiPort::popOver(const QString& anchor, const QString& text, const QString& buttonTitle,
                       std::function<void()> followUp) {
    // The control by its object name in any of our windows; a window the user cannot see shows
    // no hint.
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (!top->isVisible() || top->isMinimized() || qobject_cast<HintPopover*>(top))
            continue;
        QWidget* control = top->objectName() == anchor ? top : top->findChild<QWidget*>(anchor);
        if (control && control->isVisible()) {
            HintPopover::showBelow(control, text, buttonTitle, std::move(followUp));
            return true;
        }
    }
    return false;
}

void QtUiPort::showAdditionalFolder(const QString& path) {
    for (QWidget* top : QApplication::topLevelWidgets()) {
        auto* settings = qobject_cast<SettingsWindow*>(top);
        if (!settings)
            settings = top->findChild<SettingsWindow*>();
        if (settings)
            return settings->setAdditionalFolder(path);
    }
}

} // namespace app

namespace app {

void QtUiPort::showSettingsTab(core::SettingsTab tab) {
    if (SettingsWindow* window = settingsWindow())
        window->showTab(tab);
}

void QtUiPort::setPlayerMenu(const QStringList& titles) {
    if (SettingsWindow* window = settingsWindow())
        window->setDapPopupItems(titles);
}

void QtUiPort::resetPlayerMenu() {
    if (SettingsWindow* window = settingsWindow())
        window->resetDapPopup();
}

} // namespace app
