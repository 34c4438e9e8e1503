#pragma once
// A settings window's world without the window: the program's services on a temporary home, the
// controller over the scripted port, and readers of the settings file as stored on disk.

#include "app/services.h"
#include "app/settingscontroller.h"
#include "platform/plist.h"
#include "support/itemrows.h"
#include "support/qtprint.h"
#include "support/testhome.h"

#include <QDateTime>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <memory>

namespace settingstest {

struct SettingsFixture : ::testing::Test {
    testsupport::TestContext t;
    core::AppContext& ctx = *t.ctx;
    testsupport::FakeUi& ui = t.ui;
    core::Settings& settings = ctx.settings();
    std::unique_ptr<app::Services> services = std::make_unique<app::Services>(ctx);
    std::unique_ptr<app::SettingsController> controller =
        std::make_unique<app::SettingsController>(ctx, *services);

    // The settings file as it is on disk now.
    QVariantMap file() const {
        const auto root = platform::readPlistFile(ctx.defaults().path());
        return root ? root->toMap() : QVariantMap();
    }

    // One row on each side, so an emptying shows.
    void fillBothSides() {
        services->sideDatabases().deleteDB(); // both created with their table
        for (int side : {1, 2}) {
            ASSERT_TRUE(services->sideDatabases().openDB(side));
            services->sideDatabases().insertItemFromDap(QStringLiteral("/Music/a.mp3"), qint64(10),
                                                        QDateTime::currentDateTimeUtc(), side, 0);
            ASSERT_EQ(testsupport::itemRowCount(services->sideDatabases(), side), 1);
        }
    }
    qint64 rows(int side) { return testsupport::itemRowCount(services->sideDatabases(), side); }

    // The user's change of a control, then the control's action.
    void userSets(const QString& outlet, const QString& property, const QVariant& value) {
        ui.setControl(outlet, property, value);
        controller->controlActivated(outlet);
    }

    static QDateTime markerDate() { return QDateTime::fromSecsSinceEpoch(1, QTimeZone::utc()); }
};

} // namespace settingstest
