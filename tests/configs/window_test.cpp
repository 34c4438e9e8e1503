// The window of player configurations, driven through its real widgets offscreen, and the
// program's wiring of the images into the parts that ask for a rebuild.
#include "app/configurations/multidapwindow.h"
#include "app/desktop/bundleimages.h"
#include "app/wiring/services.h"
#include "platform/plist.h"
#include "support/testhome.h"

#include <QCoreApplication>
#include <QDir>
#include <QHeaderView>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>

#include <gtest/gtest.h>

// Other sources of this test executable, compiled with this one as a single unit, define helpers
// of the same names: this file's own live in a namespace of their own.
namespace windowtest {

namespace {

const QString kDefault = QStringLiteral("Default Digital Audio Player");

void shoot(QWidget* w, const QString& name) {
    const QString shots = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots/configs");
    QDir().mkpath(shots);
    ASSERT_TRUE(w->grab().save(shots + "/" + name + ".png"));
}

template <typename T> T* child(QWidget* w, const char* name) {
    T* found = w->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

TEST(PlayerConfigurationsWindow, ListsAddsAndSwitchesThroughItsWidgets) {
    testsupport::TestContext tc;
    QStringList relaunches;
    struct Owner : app::MultiDapOwner {
        explicit Owner(QStringList& relaunches) : relaunches(relaunches) {}
        void saveDef(core::Settings&) override {}
        void relaunchAfterDelay(double s) override { relaunches << QString::number(s); }
        QStringList& relaunches;
    } owner(relaunches);
    app::MultiDapSelection selection(*tc.ctx, owner);
    const QString file = selection.controller().configurationsPath();
    QDir().mkpath(QFileInfo(file).absolutePath());
    ASSERT_TRUE(platform::writePlistFile(file, QStringList{kDefault, "Car", "My Bike"}));
    tc.ctx->defaults().setValue("multiDapSelectedDap", "Car");

    selection.popMultiDapSelection();
    QWidget* w = selection.window();
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->isVisible());
    auto* table = child<QTableWidget>(w, "allDapsTableView");
    auto* field = child<QLineEdit>(w, "mynewDapTextField");
    auto* ok = child<QPushButton>(w, "mynewDapOKButton");
    ASSERT_TRUE(table && field && ok);
    ASSERT_EQ(table->rowCount(), 3);
    EXPECT_EQ(table->item(2, 0)->text(), "My Bike");
    EXPECT_EQ(table->selectionModel()->selectedRows().size(), 1);
    EXPECT_EQ(table->currentRow(), 1);
    EXPECT_FALSE(field->isVisible());
    EXPECT_FALSE(ok->isVisible());
    // The longest name fits with room to spare.
    EXPECT_GE(table->minimumWidth(), table->fontMetrics().horizontalAdvance(kDefault) + 20);
    shoot(w, "window_three_names");

    child<QPushButton>(w, "addNewDapButton")->click();
    EXPECT_TRUE(field->isVisible());
    EXPECT_EQ(field->text(), "New DAP Definition");
    shoot(w, "window_new_name_field");
    field->setText("Boat");
    ok->click();
    EXPECT_FALSE(field->isVisible());
    ASSERT_EQ(table->rowCount(), 4);
    EXPECT_EQ(platform::readPlistFile(file)->toStringList(),
              (QStringList{kDefault, "Car", "My Bike", "Boat"}));

    // A row the user picks, then a double-click on it switches.
    table->selectRow(2);
    EXPECT_EQ(selection.controller().selectedRow(), 2);
    emit table->cellDoubleClicked(2, 0);
    EXPECT_EQ(relaunches, QStringList{"0.5"});
    EXPECT_EQ(tc.ctx->defaults().stringValue("multiDapSelectedDap"), "MyBike");
    EXPECT_FALSE(w->isVisible());

    // Opened again: the same window, the list read again from the file.
    platform::writePlistFile(file, QStringList{kDefault});
    selection.popMultiDapSelection();
    EXPECT_EQ(selection.window(), w);
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(table->rowCount(), 1);
}

TEST(PlayerImagesWiring, TheProgramsOwnPicturesAreBuiltIn) {
    for (const char* name : {"LogoInApp", "MicroSD", "USBExamine", "Clean"}) {
        EXPECT_FALSE(app::namedImage(QString::fromLatin1(name)).isNull()) << name;
    }
}

// Every part that asks for a rebuild reaches the images.
TEST(PlayerImagesWiring, EveryCallerRebuilds) {
    testsupport::TestContext tc;
    app::Services services(*tc.ctx);
    const QList<QPair<const char*, std::function<void()>>> callers = {
        {"drives", [&] { services.drives().links.screen().updateDapIcon(); }},
        {"services", [&] { services.playerImages().updateDapIcon(); }},
    };
    core::StatusBoard& board = tc.ctx->board();
    for (const auto& [name, call] : callers) {
        SCOPED_TRACE(name);
        board.setWindowTitle("Copied 3 files");
        call();
        EXPECT_EQ(board.snapshot().windowTitle, "Quiven");
    }
    // The profiles' three delayed rebuilds.
    board.setWindowTitle("Copied 3 files");
    services.playerProfiles().updateDapIconDelayed();
    EXPECT_TRUE(testsupport::processEventsUntil([&] { return board.snapshot().windowTitle == "Quiven"; }));
    services.shutDown();
}

} // namespace

} // namespace windowtest
