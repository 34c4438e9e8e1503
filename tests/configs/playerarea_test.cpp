// The player area of the real main window as a rebuild leaves it: the status board drawn on the
// window as the running program draws it.
#include "app/desktop/bundleimages.h"
#include "app/desktop/qtwindowhost.h"
#include "app/mainwindow/mainwindow.h"
#include "app/mainwindow/mainwindowcontroller.h"
#include "app/wiring/qtuiport.h"
#include "player/playerimages.h"
#include "support/testhome.h"
#include "ui_mainwindow.h"

#include <QCoreApplication>
#include <QDir>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPainter>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

// Pending events run before the grab, so that the picture shows the latest layout and widget
// states. The pictures land beside the test program, and only the saving is checked, not their
// content.
void shoot(QWidget& w, const QString& name) {
    const QString shots = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots/configs");
    QDir().mkpath(shots);
    QCoreApplication::processEvents();
    ASSERT_TRUE(w.grab().save(shots + "/" + name + ".png"));
}

// A picture of one colour with a letter on it, as the service's pictures would be.
void cachePicture(const QString& path, const QColor& colour, const QString& letter) {
    // The letter is centred and 72 pixels high in a 128 pixel square, so the corners keep the
    // plain fill colour. The test relies on that when it reads pixel (4, 4).
    QImage image(128, 128, QImage::Format_ARGB32);
    image.fill(colour);
    QPainter p(&image);
    p.setPen(Qt::white);
    QFont f = p.font();
    f.setPixelSize(72);
    p.setFont(f);
    p.drawText(image.rect(), Qt::AlignCenter, letter);
    p.end();
    ASSERT_TRUE(image.save(path));
}

// A widget without an opacity effect is drawn at full strength, so it counts as 1.0.
double opacityOf(QWidget* w) {
    auto* e = qobject_cast<QGraphicsOpacityEffect*>(w->graphicsEffect());
    return e ? e->opacity() : 1.0;
}

TEST(PlayerArea, CachedPicturesWithDriveTwoDimmedThenTheProgramsOwn) {
    testsupport::TestHome home;
    app::QtUiPort port;
    core::AppContext ctx(home.locations(), {}, &port);
    app::MainWindow window;
    window.show();
    app::QtWindowHost host(&window);
    app::MainWindowController controller(host);
    // The controller has to be watching the board before the rebuild, because the window is
    // changed only through what the board delivers.
    controller.watch(ctx.board(), window);
    // No player plugged in, and the pictures are all in the cache.
    struct Unplugged : player::ImageUsb, player::ImageDownloads {
        std::optional<player::ConnectedDevice> connectedDevice() override { return std::nullopt; }
        int usbCountdownTicks() override { return 0; }
        void downloadImageForDAP(const QString&) override {}
    } unplugged;
    player::PlayerImages images(ctx, unplugged, unplugged);
    const QString support = ctx.locations().applicationSupport();
    QDir().mkpath(support);
    // The names are built from type, vendor and product, here Sonaro, 7 and 9. The plain name is
    // the player's picture, ".l" is card 1's and ".r" is card 2's.
    cachePicture(support + "/Sonaro.7.9.png", QColor(40, 120, 200), "P");
    cachePicture(support + "/Sonaro.7.9.l.png", QColor(200, 80, 40), "1");
    cachePicture(support + "/Sonaro.7.9.r.png", QColor(40, 160, 80), "2");
    core::Settings& s = ctx.settings();
    s.set(core::keys::DapType, "Sonaro");
    s.set(core::keys::DapName, "Sonaro X1");
    s.set(core::keys::VendorID, 7);
    s.set(core::keys::ProductID, 9);
    // Only card 1 gets access data, so drive 1 stays at 1.0 and drive 2 is dimmed to 0.2.
    s.set(core::keys::Card1DriveNameAccessData, QByteArray("bookmark"));

    images.updateDapIcon();
    // The rebuild writes to the board; the widgets are read only after the board has delivered
    // those changes.
    ctx.board().deliver();
    Ui::MainWindow& ui = window.ui();
    EXPECT_EQ(ui.dapNameLabel->text(), "Current DAP: Sonaro X1");
    EXPECT_EQ(window.windowTitle(), "Quiven");
    EXPECT_EQ(ui.drive1Button->icon().pixmap(128).toImage().pixelColor(4, 4), QColor(200, 80, 40));
    EXPECT_DOUBLE_EQ(opacityOf(ui.drive1Button), 1.0);
    EXPECT_NEAR(opacityOf(ui.drive2Button), 0.2, 1e-9);
    shoot(window, "player_area_cached_drive2_dimmed");

    // With both ids 0 there is no player profile, so the assets replace the pictures although the
    // cached files are still there. Card 2 now has access data too, which brings drive 2 back to
    // 1.0.
    s.set(core::keys::VendorID, 0);
    s.set(core::keys::ProductID, 0);
    s.set(core::keys::Card2DriveNameAccessData, QByteArray("bookmark"));
    images.updateDapIcon();
    ctx.board().deliver();
    const QImage card = app::namedImage("MicroSD").toImage().convertToFormat(QImage::Format_ARGB32);
    // Both images are brought to one size and one pixel format, since a difference in either would
    // make them unequal even with the same picture.
    EXPECT_EQ(ui.drive2Button->icon().pixmap(card.size()).toImage().convertToFormat(QImage::Format_ARGB32),
              card);
    EXPECT_DOUBLE_EQ(opacityOf(ui.drive2Button), 1.0);
    shoot(window, "player_area_assets");
}

} // namespace
