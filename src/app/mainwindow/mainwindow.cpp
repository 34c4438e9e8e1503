#include "app/mainwindow/mainwindow.h"

#include "app/desktop/bundleimages.h"
#include "library/scanpacing.h"
#include "ui_mainwindow.h"

#include <QApplication>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QImage>
#include <QSignalBlocker>
#include <QStyle>
#include <QUrl>

#include <algorithm>
#include <cmath>

namespace app {

namespace {

// The spinner's side while the status box shows, and while it does not.
constexpr int kLargeSpinner = 32;
constexpr int kSmallSpinner = 16;

// Keeps the widget's room in the layout while it is hidden, so that its neighbours stay put.
void keepPlaceWhenHidden(QWidget* widget, bool keep = true) {
    QSizePolicy policy = widget->sizePolicy();
    policy.setRetainSizeWhenHidden(keep);
    widget->setSizePolicy(policy);
}

// Calls the action when it is set; the buttons are wired once and read the current actions.
template <typename... Args> void run(const std::function<void(Args...)>& action, Args... args) {
    if (action)
        action(args...);
}

// A picture of the board: one of the program's images by name, or a decoded picture.
QPixmap pictureOf(const core::StatusPicture& picture) {
    if (picture.metaType().id() == QMetaType::QImage)
        return QPixmap::fromImage(picture.value<QImage>());
    if (picture.metaType().id() == QMetaType::QPixmap)
        return picture.value<QPixmap>();
    if (picture.metaType().id() == QMetaType::QUrl)
        return QPixmap(picture.toUrl().toLocalFile());
    return namedImage(picture.toString());
}

// Fitted into the room the window gave the picture, its shape kept.
void showPicture(QLabel* label, const QPixmap& pixmap) {
    const QSize room = label->maximumSize().boundedTo(QSize(512, 512));
    label->setPixmap(pixmap.isNull() ? pixmap
                                     : pixmap.scaled(room, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

void showPicture(QAbstractButton* button, const QPixmap& pixmap) {
    button->setIcon(pixmap.isNull() ? QIcon() : QIcon(pixmap));
}

void setOpacity(QWidget* w, double opacity) {
    if (opacity >= 1.0) {
        w->setGraphicsEffect(nullptr);
        return;
    }
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(w->graphicsEffect());
    if (!effect) {
        effect = new QGraphicsOpacityEffect(w);
        w->setGraphicsEffect(effect);
    }
    effect->setOpacity(std::max(0.0, opacity));
}

void setTextColour(QWidget* w, const QString& name) {
    // A title never coloured keeps the palette it inherits.
    if (name.isEmpty() && !w->testAttribute(Qt::WA_SetPalette))
        return;
    QColor colour = QApplication::palette().color(QPalette::WindowText);
    if (name == QLatin1String("red"))
        colour = QColor(0xd0, 0x1e, 0x1e);
    else if (!name.isEmpty() && name != QLatin1String("label") && QColor::fromString(name).isValid())
        colour = QColor::fromString(name);
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, colour);
    p.setColor(QPalette::Text, colour);
    p.setColor(QPalette::ButtonText, colour);
    w->setPalette(p);
}

} // namespace

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent), ui_(std::make_unique<Ui::MainWindow>()) {
    ui_->setupUi(this);
    // Pictures that stand until the player's own are known.
    ui_->dapIcon->setIcon(QIcon(namedImage(QStringLiteral("PlayerGeneric"))));
    ui_->dapIcon2->setPixmap(namedImage(QStringLiteral("PlayerGeneric")));
    for (QToolButton* drive : {ui_->drive1Button, ui_->drive2Button})
        drive->setIcon(QIcon(namedImage(QStringLiteral("DriveCard"))));
    // What the status area holds at launch: the box hidden, the spinner small and still, the
    // batch bar and the player's activity marks out of sight until something reports.
    for (QWidget* w :
         {static_cast<QWidget*>(ui_->activityIcon), static_cast<QWidget*>(ui_->mtpInUseLabel),
          static_cast<QWidget*>(ui_->mtpMicroButton), static_cast<QWidget*>(ui_->batchMTPProgressBar),
          static_cast<QWidget*>(ui_->workingSpinner)})
        w->hide();
    // The storages' re-read button belongs to MTP mode, whose mark is the "MTP" label. Every path
    // that switches the mode (the settings load and window, a player profile, the tutorial, the
    // volume check) shows or hides that label, so the button follows the label here rather than
    // each of them having to remember it.
    ui_->mtpInUseLabel->installEventFilter(this);
    // A small reload mark beside "MTP" (its words are the tool tip), so the row keeps its width.
    ui_->mtpMicroButton->setIcon(style()->standardIcon(QStyle::SP_BrowserReload));
    ui_->mtpMicroButton->setAutoRaise(true);
    ui_->syncStatusBox->setHiddenFlag(true);
    connect(ui_->syncStatusBox, &StatusBox::shownChanged, this,
            [this](bool shown) { ui_->workingSpinner->setSide(shown ? kLargeSpinner : kSmallSpinner); });
    // Controls a person clicks keep their place: the status area keeps its room when it is cleared
    // 3 s after a sync (GO would move up under a pointer on its way to it), the spinner keeps its
    // room when it stops, and the bottom row is as tall as the large spinner whether or not that
    // shows, so GO is never re-centred.
    keepPlaceWhenHidden(ui_->syncStatusBox);
    keepPlaceWhenHidden(ui_->workingSpinner);
    ui_->progressTextLabel->setMinimumHeight(kLargeSpinner);
    // The texts beside the bars are mostly the remaining time: their column holds the longest
    // wording of it whole ("Less than a minute remaining", "~8:59:59s to complete"), so that it
    // is never cut while the file names beside it give way.
    int widest = 0;
    const QFontMetrics metrics = ui_->statusProgressItunesBarText->fontMetrics();
    for (const qint64 seconds : {5, 30, 50, 100, 240, 3000, 3500, 7200, 32399, 40000})
        for (const bool detailed : {false, true})
            widest =
                std::max(widest, metrics.horizontalAdvance(library::timeRemainingText(seconds, detailed)));
    for (QLabel* text : {ui_->statusProgressItunesBarText, ui_->statusProgressAdditionalBarText,
                         ui_->statusProgressLeftStorageBarText, ui_->statusProgressRightBarText})
        text->setMinimumWidth(std::max(text->minimumWidth(), widest + 4));
    // What room is left goes mostly to the details (file names, scan states), less to the bars.
    ui_->syncStatusGrid->setColumnStretch(1, 1);
    ui_->syncStatusGrid->setColumnStretch(2, 0);
    ui_->syncStatusGrid->setColumnStretch(3, 2);
    // Bars start empty and out of sight; the scans show them when they begin.
    for (LevelBar* bar : {ui_->statusProgressiTunesBar, ui_->statusProgressAdditionalBar,
                          ui_->statusProgressLeftStorageBar, ui_->statusProgressRightStorageBar})
        bar->hide();
    connect(ui_->actionQuit, &QAction::triggered, this, [this] {
        if (quit_)
            quit_();
        else
            QCoreApplication::quit();
    });
    wireButtons();
    setActions({});
}

MainWindow::MainWindow(std::function<void()> viewLogButtonClicked, QWidget* parent) : MainWindow(parent) {
    MainWindowActions actions;
    actions.viewLog = std::move(viewLogButtonClicked);
    setActions(std::move(actions));
}

MainWindow::~MainWindow() = default;

void MainWindow::wireButtons() {
    connect(ui_->actionButton, &QPushButton::clicked, this, [this] {
        const Qt::KeyboardModifiers keys = QGuiApplication::queryKeyboardModifiers();
        run(actions_.go, keys.testFlag(Qt::AltModifier), keys.testFlag(Qt::ControlModifier));
    });
    const auto click = [this](QAbstractButton* button, std::function<void()> MainWindowActions::*action) {
        connect(button, &QAbstractButton::clicked, this, [this, action] { run(actions_.*action); });
    };
    click(ui_->drive1Button, &MainWindowActions::drive1);
    click(ui_->drive2Button, &MainWindowActions::drive2);
    click(ui_->calculateButton, &MainWindowActions::calculate);
    click(ui_->dapIcon, &MainWindowActions::dapIcon);
    ui_->dapIcon->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(ui_->dapIcon, &QWidget::customContextMenuRequested, this, [this] { run(actions_.dapIconMenu); });
    click(ui_->embedButton, &MainWindowActions::embed);
    click(ui_->viewLogButton, &MainWindowActions::viewLog);
    click(ui_->gearButton, &MainWindowActions::gear);
    click(ui_->lockButton, &MainWindowActions::lock);
    click(ui_->heartButton, &MainWindowActions::heart);
    click(ui_->submitReviewButton, &MainWindowActions::review);
    click(ui_->mtpMicroButton, &MainWindowActions::mtpMicro);
    // Tracking is off: this fires once, where the user lets go (or on each key step).
    connect(ui_->distributionSlider, &QSlider::valueChanged, this,
            [this](int position) { run(actions_.sliderMoved, position); });
}

void MainWindow::setActions(MainWindowActions actions) {
    actions_ = std::move(actions);
    // Buttons with no use until another part of the program wires them stay out of sight.
    ui_->gearButton->setVisible(bool(actions_.gear));
    ui_->lockButton->setVisible(bool(actions_.lock));
    ui_->heartButton->setVisible(bool(actions_.heart));
    ui_->submitReviewButton->setVisible(bool(actions_.review));
    // The lock hides the settings button: a wired button keeps its room then, so the lock beside
    // it does not move under the pointer. One that nothing wires takes no room.
    keepPlaceWhenHidden(ui_->gearButton, bool(actions_.gear));
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    // Shown or hidden by its own call, whether or not the window is on screen.
    if (watched == ui_->mtpInUseLabel &&
        (event->type() == QEvent::ShowToParent || event->type() == QEvent::HideToParent))
        ui_->mtpMicroButton->setVisible(event->type() == QEvent::ShowToParent);
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::setQuitHandler(std::function<void()> quit) {
    quit_ = std::move(quit);
}

QMenu* MainWindow::applicationMenu() const {
    return ui_->applicationMenu;
}

QMenu* MainWindow::helpMenu() const {
    return ui_->helpMenu;
}

QWidget* MainWindow::hintAnchor(core::HintAnchor anchor) const {
    using core::HintAnchor;
    switch (anchor) {
    case HintAnchor::DistributionSlider:
        return ui_->distributionSlider;
    case HintAnchor::CalculateButton:
        return ui_->calculateButton;
    case HintAnchor::GearButton:
        return ui_->gearButton;
    case HintAnchor::LockButton:
        return ui_->lockButton;
    case HintAnchor::ActionButton:
        return ui_->actionButton;
    case HintAnchor::HeartButton:
        return ui_->heartButton;
    case HintAnchor::PlayerPicture:
        return ui_->dapIcon;
    case HintAnchor::BatchBar:
        return ui_->batchMTPProgressBar;
    case HintAnchor::ClearSpeedCache:
    case HintAnchor::SortHelp:
        return nullptr;
    }
    return nullptr;
}

QAction* MainWindow::quitAction() const {
    return ui_->actionQuit;
}

void MainWindow::render(const core::StatusSnapshot& s, const core::StatusChanges& changed) {
    using core::StatusChanges;
    using core::StatusField;
    struct RowWidgets {
        LevelBar* bar;
        QLabel* barText;
        QLabel* detail;
    };
    const RowWidgets rows[core::kStatusRows] = {
        {ui_->statusProgressiTunesBar, ui_->statusProgressItunesBarText, ui_->statusProgressItunesDetail},
        {ui_->statusProgressAdditionalBar, ui_->statusProgressAdditionalBarText,
         ui_->statusProgressAdditionalDetail},
        {ui_->statusProgressLeftStorageBar, ui_->statusProgressLeftStorageBarText,
         ui_->statusProgressLeftStorageDetail},
        {ui_->statusProgressRightStorageBar, ui_->statusProgressRightBarText,
         ui_->statusProgressRightStorageDetail},
    };
    for (int r = 0; r < core::kStatusRows; ++r) {
        const auto row = static_cast<core::StatusRow>(r);
        const core::StatusRowView& view = s.rows[r];
        if (changed.has(StatusChanges::barField(row))) {
            LevelBar* bar = rows[r].bar;
            bar->setMinValue(view.bar.minimum);
            bar->setMaxValue(view.bar.maximum);
            bar->setDoubleValue(view.bar.value);
            bar->setVisible(view.bar.shown);
        }
        if (changed.has(StatusChanges::barTextField(row)))
            rows[r].barText->setText(view.barText);
        if (changed.has(StatusChanges::detailField(row)))
            rows[r].detail->setText(view.detail);
    }

    struct CardWidgets {
        QToolButton* drive;
        QGroupBox* box;
        QLabel* title;
        QLabel* label;
    };
    const CardWidgets cards[2] = {
        {ui_->drive1Button, ui_->leftStorageNSBox, ui_->card1TitleField, ui_->TF1Label},
        {ui_->drive2Button, ui_->rightStorageNSBox, ui_->card2TitleField, ui_->TF2Label},
    };
    for (int side : {1, 2}) {
        if (!changed.has(StatusChanges::cardField(side)))
            continue;
        const core::CardView& card = s.card(side);
        const CardWidgets& w = cards[side - 1];
        showPicture(w.drive, pictureOf(card.image));
        setOpacity(w.drive, card.alpha);
        w.drive->setAutoRaise(!card.bordered);
        w.box->setTitle(card.boxTitle);
        w.title->setText(card.title);
        setTextColour(w.title, card.titleColour);
        w.label->setText(card.label);
    }

    if (changed.has(StatusField::Go)) {
        ui_->actionButton->setText(s.go.title);
        ui_->actionButton->setHidden(s.go.hidden);
        ui_->actionButton->setEnabled(s.go.enabled);
    }
    if (changed.has(StatusField::ProgressText))
        ui_->progressTextLabel->setText(s.progressText);
    if (changed.has(StatusField::Spinner)) {
        ui_->workingSpinner->setVisible(s.spinner);
        ui_->workingSpinner->setAnimating(s.spinner);
    }
    if (changed.has(StatusField::StatusBox)) {
        ui_->syncStatusBox->setHiddenFlag(!s.statusBox.shown);
        ui_->syncStatusBox->setCollapsed(s.statusBox.collapsed);
        ui_->syncStatusBox->setTitle(s.statusBox.title);
    }
    if (changed.has(StatusField::BatchBar)) {
        ui_->batchMTPProgressBar->setMaximum(static_cast<int>(std::lround(s.batchBar.maximum)));
        ui_->batchMTPProgressBar->setValue(static_cast<int>(std::lround(s.batchBar.value)));
        ui_->batchMTPProgressBar->setVisible(s.batchBar.shown);
    }
    if (changed.has(StatusField::WindowTitle))
        setWindowTitle(s.windowTitle);
    if (changed.has(StatusField::Split)) {
        // The program's own move of the slider is no drag of the user's.
        const QSignalBlocker quiet(ui_->distributionSlider);
        ui_->distributionSlider->setValue(s.split);
    }
    if (changed.has(StatusField::Player)) {
        showPicture(ui_->dapIcon, pictureOf(s.player.buttonImage));
        showPicture(ui_->dapIcon2, pictureOf(s.player.image));
        ui_->dapIcon->setEnabled(s.player.enabled);
        ui_->dapNameLabel->setText(s.player.label);
    }
    if (changed.has(StatusField::Activity))
        ui_->activityIcon->setVisible(s.activityShown);
    if (changed.has(StatusField::Mtp))
        ui_->mtpInUseLabel->setVisible(s.mtpShown);
    if (changed.has(StatusField::Counts)) {
        ui_->playListsLabel->setText(s.counts.playlists);
        ui_->numberOfPlaylistsToSyncTextField->setText(s.counts.playlistsToSync);
        ui_->tracksLabel->setText(s.counts.tracks);
    }
    if (changed.has(StatusField::TopRow)) {
        QToolButton* const buttons[core::kTopButtons] = {ui_->gearButton, ui_->lockButton, ui_->heartButton,
                                                         ui_->embedButton, ui_->submitReviewButton};
        for (int b = 0; b < core::kTopButtons; ++b) {
            // Only what the program told: a button it never showed stays as its actions left it.
            const core::TopButtonView& view = s.topButtons[b];
            if (view.hidden)
                buttons[b]->setHidden(*view.hidden);
            if (view.enabled)
                buttons[b]->setEnabled(*view.enabled);
            // A name with no picture leaves the one there.
            if (const QPixmap picture = namedImage(view.image); !picture.isNull())
                buttons[b]->setIcon(QIcon(picture));
        }
    }
    if (changed.has(StatusField::SplitEnabled)) {
        ui_->distributionSlider->setEnabled(s.splitEnabled);
        ui_->calculateButton->setEnabled(s.splitEnabled);
    }
}

} // namespace app
