#include "app/settingswindow.h"

#include "app/dappopup.h"
#include "app/services.h"
#include "app/settingscontroller.h"
#include "app/sortorderpage.h"
#include "app/tagpopup.h"
#include "core/settingscontrols.h"
#include "ui_settingswindow.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QSlider>
#include <QTabWidget>

namespace app {

SettingsWindow::SettingsWindow(SettingsController& controller, QWidget* parent)
    : QWidget(parent, Qt::Window), controller_(controller), ui_(std::make_unique<Ui::SettingsWindow>()) {
    ui_->setupUi(this);
    setObjectName(SettingsController::kWindow);
    sortOrderPage_ = new SortOrderPage(controller.services().sortOrderTables());
    ui_->configTabView->addTab(sortOrderPage_, tr("Playlist Sorting"));
    // Paths and names from outside are shown as they are, never as markup.
    for (QLabel* label : findChildren<QLabel*>())
        label->setTextFormat(Qt::PlainText);
    connectControls();
}

SettingsWindow::~SettingsWindow() = default;

void SettingsWindow::connectControls() {
    SettingsController& c = controller_;
    // Only the user's own actions: a value the program sets fires none of these.
    for (const core::SettingControl& row : core::settingsControls()) {
        const QString outlet = row.outlet;
        QObject* control = findChild<QObject*>(outlet);
        if (!control || outlet == QLatin1String("playlistSortIgnoreTimeButton"))
            continue; // the sort page's own box
        if (auto* box = qobject_cast<QAbstractButton*>(control)) {
            connect(box, &QAbstractButton::clicked, this, [&c, outlet] { c.controlActivated(outlet); });
        } else if (auto* popup = qobject_cast<QComboBox*>(control)) {
            connect(popup, &QComboBox::activated, this, [&c, outlet] { c.controlActivated(outlet); });
        } else if (auto* slider = qobject_cast<QSlider*>(control)) {
            // The position the user moves to; the value follows only after this signal.
            connect(slider, &QSlider::actionTriggered, this,
                    [&c, slider] { c.forceChangeSliderHasChanged(slider->sliderPosition()); });
        } else if (auto* field = qobject_cast<QLineEdit*>(control)) {
            if (row.written == core::WrittenBy::Delegate)
                connect(field, &QLineEdit::textEdited, this,
                        [&c, outlet](const QString& text) { c.controlTextDidChange(outlet, text); });
            else
                // Read once the edit is done: per keystroke, "1500" would ask about the cache four
                // times on the way.
                connect(field, &QLineEdit::editingFinished, this, [&c, outlet] { c.controlActivated(outlet); });
        }
    }
    connect(ui_->selectItunesLibraryButton, &QAbstractButton::clicked, this, [&c] { c.selectiTunesLibrary(); });
    connect(ui_->selectAdditionalFilesButton, &QAbstractButton::clicked, this,
            [&c] { c.selectAdditionalFilesPressed(); });
    connect(ui_->clearWarningsButton, &QAbstractButton::clicked, this, [&c] { c.clearWarningsButtonCLicked(); });
    connect(ui_->resetQuivenButton, &QAbstractButton::clicked, this, [&c] { c.resetQuivenButtonPressed(); });
    connect(ui_->forceItunesChangesButton, &QAbstractButton::clicked, this, [&c] { c.forceASync(); });
    connect(ui_->installScriptsButton, &QAbstractButton::clicked, this, [&c] { c.installScripts(); });
    connect(ui_->scriptsInstallerButton, &QAbstractButton::clicked, this, [&c] { c.installScripts(); });
    connect(ui_->emailInstallButton, &QAbstractButton::clicked, this, [&c] { c.installEmailScripts(); });
    connect(ui_->clearMTPSpeedCache, &QAbstractButton::clicked, this, [&c] { c.clearMTPSpeedCache(); });
    connectDapPopup(ui_->selectDAPPopupButton, [&c](const QString& title) {
        c.selectDapPopupButtonChanged(title.isEmpty() ? std::nullopt : std::optional<QString>(title));
    });
    // A tab widget cannot refuse a tab: a tab the controller refuses is left again at once.
    connect(ui_->configTabView, &QTabWidget::currentChanged, this, [this](int index) {
        if (controller_.tabViewShouldSelectTabViewItem(index)) {
            currentTab_ = index;
            return;
        }
        const QSignalBlocker blocker(ui_->configTabView);
        ui_->configTabView->setCurrentIndex(currentTab_);
    });
}

void SettingsWindow::showDapList() {
    ui_->configTabView->setCurrentWidget(ui_->generalTab);
    ui_->selectDAPPopupButton->showPopup();
}

void SettingsWindow::closeEvent(QCloseEvent* event) {
    // Closed by its title bar: the same close as the gear's, which saves a player's settings.
    if (isVisible())
        controller_.toggleSettings();
    event->accept();
}

} // namespace app
