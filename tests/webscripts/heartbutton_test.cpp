// The heart on the real main window: the review request shows it with its picture, the click
// that asks turns it back to the help picture; a picture of each state is written for a person.

#include "app/mainwindow/mainwindow.h"
#include "app/wiring/qtuiport.h"
#include "player/mtp/mtpstorages.h"
#include "services/webservices.h"
#include "support/testhome.h"
#include "ui_mainwindow.h"

#include <QCoreApplication>
#include <QDir>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {
void snapshot(QWidget& window, const char* name) {
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots/webscripts");
    QDir().mkpath(dir);
    window.grab().save(dir + QLatin1Char('/') + QString::fromLatin1(name) + QStringLiteral(".png"));
}
} // namespace

TEST(HeartButton, TheReviewRequestShowsTheHeartOnTheMainWindow) {
    testsupport::TestHome home;
    app::QtUiPort ui;
    core::AppContext ctx(home.locations(), core::LaunchValues{}, &ui);
    platform::WebClient client;
    core::WebService web(ctx.launch(), client);
    // No player and no quit here: the heart asks neither.
    struct Unused final : player::mtp::StorageBinding, app::WebServicesShell {
        void setAndroidStorage(int, const QString&) override {}
        void ForceReadStoragesRaw() override {}
        void quitTheAppOutright() override {}
        bool controlKeyHeld() const override { return false; }
    } unused;
    app::WebServices services(ctx, web, unused, unused);
    app::MainWindow window;
    // The window draws the status board, as the program's does.
    const std::shared_ptr<void> drawn =
        ctx.board().listen([&window](const core::StatusSnapshot& shown, const core::StatusChanges& changed) {
            window.render(shown, changed);
        });
    window.resize(720, 420);
    window.show();
    QToolButton* heart = window.ui().heartButton;
    EXPECT_FALSE(heart->isVisible());

    services.requestReview();
    EXPECT_TRUE(testsupport::processEventsUntil([&] { return heart->isVisible(); }));
    EXPECT_FALSE(heart->icon().isNull());
    const qint64 heartPicture = heart->icon().pixmap(32).toImage().cacheKey();
    snapshot(window, "heart-on");

    services.heartMode(false);
    ctx.board().deliver();
    EXPECT_TRUE(heart->isVisible());
    EXPECT_TRUE(heart->isEnabled());
    EXPECT_FALSE(heart->icon().isNull());
    EXPECT_NE(heart->icon().pixmap(32).toImage().cacheKey(), heartPicture);
    snapshot(window, "heart-off");
}
