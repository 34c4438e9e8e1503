// The tutorial's window offscreen: the real buttons clicked by object name, a picture of each
// scene for a person to look at, the fade, the close button and the texts against their fields.
#include "flowfixture.h"

#include "app/desktop/bundleimages.h"
#include "app/tutorial/tutorialscenes.h"
#include "app/tutorial/tutorialwindow.h"
#include "app/wiring/qtuiport.h"
#include "player/usbevents.h"
#include "support/qtprint.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFontInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

using tutorialtest::Flow;
using B = app::TutorialController::Button;

namespace {

QString shotsFolder() {
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots/tutorial");
    QDir().mkpath(dir);
    return dir;
}

void settle() {
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The button of that object name the user can click now, or nullptr.
QPushButton* clickable(const app::TutorialWindow& w, const QString& name) {
    for (QPushButton* b : w.sceneView()->findChildren<QPushButton*>(name, Qt::FindDirectChildrenOnly))
        if (b->isVisible() && b->isEnabled())
            return b;
    return nullptr;
}

const char* buttonName(B b) {
    return b == B::Left ? "leftButton" : b == B::Middle ? "middleButton" : "rightButton";
}

// A window over a flow whose advances run on the virtual clock.
struct WindowFlow : Flow {
    std::unique_ptr<app::TutorialWindow> window;
    void openWindow(int fadeMs) {
        owner.ended = [this] {
            ++ends;
            window.reset();
            controller.reset();
        };
        controller = std::make_unique<app::TutorialController>(*tc.ctx, state, owner, &clock);
        window = std::make_unique<app::TutorialWindow>(*controller);
        window->setFadeMilliseconds(fadeMs);
        controller->awakeFromNib();
        window->show();
        controller->windowDidLoad();
        clock.runAll();
        settle();
    }
    void press(B button) {
        QPushButton* b = clickable(*window, QString::fromLatin1(buttonName(button)));
        ASSERT_NE(b, nullptr) << buttonName(button) << " on " << controller->currentStepTag().toStdString();
        b->click();
        clock.runAll();
        settle();
    }
};

bool fits(const QLabel* field, const QString& text) {
    const QFontMetrics m(app::TutorialWindow::textFont());
    const QRect need = m.boundingRect(QRect(0, 0, field->width(), 100000), Qt::TextWordWrap | Qt::AlignCenter, text);
    return need.height() <= field->height() && need.width() <= field->width();
}

} // namespace

// The XML walk through all 24 scenes with the real buttons, a picture of each.
TEST(TutorialWindow, XmlWalkThroughEveryScene) {
    WindowFlow f;
    f.openWindow(0);
    const QString shots = shotsFolder();
    const QMap<QString, B> script = {{"AUTOEX", B::Middle}};
    QStringList tags;
    const QLabel* last = nullptr;
    for (int guard = 0; f.controller && f.window && guard < 500; ++guard) {
        app::TutorialWindow& w = *f.window;
        if (w.topText() != last) {
            // A new scene is on screen.
            last = w.topText();
            const QString tag = f.controller->currentStepTag();
            tags << tag;
            SCOPED_TRACE(tag.toStdString());
            w.grab().save(QStringLiteral("%1/%2-%3.png").arg(shots).arg(tags.size(), 2, 10, QLatin1Char('0')).arg(tag));
            const auto& shown = *f.controller->sceneShown();
            // One view of each outlet, the scene's own.
            for (const char* name : {"leftButton", "middleButton", "rightButton", "topText", "bottomText", "theImage"})
                EXPECT_EQ(w.sceneView()->findChildren<QWidget*>(name, Qt::FindDirectChildrenOnly).size(), 1) << name;
            EXPECT_EQ(w.topText()->text(), shown.top);
            EXPECT_EQ(w.bottomText()->text(), shown.bottom);
            EXPECT_EQ(w.topText()->textFormat(), Qt::PlainText);
            EXPECT_EQ(w.bottomText()->textFormat(), Qt::PlainText);
            EXPECT_FALSE(w.theImage()->pixmap().isNull());
            EXPECT_EQ(w.leftButton()->isVisible(), !shown.left.isEmpty());
            EXPECT_EQ(w.middleButton()->isVisible(), !shown.middle.isEmpty());
            EXPECT_EQ(w.rightButton()->isVisible(), !shown.right.isEmpty());
            EXPECT_EQ(w.rightButton()->text(), shown.right);
        }
        if (!f.clock.idle()) {
            f.clock.runNext();
            settle();
            continue;
        }
        QPushButton* b = clickable(w, QString::fromLatin1(buttonName(script.value(f.controller->currentStepTag(), B::Right))));
        ASSERT_NE(b, nullptr) << f.controller->currentStepTag().toStdString();
        b->click();
        settle();
    }
    QStringList expected;
    for (const auto& s : app::TutorialScenes::table())
        expected << QString::fromLatin1(s.stepTag);
    EXPECT_EQ(tags, expected);
    EXPECT_EQ(f.ends, 1);
}

// The first scene's look: gray "Advanced Setup", a close button only, Liberation Sans for "Arial".
TEST(TutorialWindow, FirstSceneAndTheWindowItself) {
    WindowFlow f;
    f.openWindow(0);
    app::TutorialWindow& w = *f.window;
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Quiven Tutorial"));
    const Qt::WindowFlags flags = w.windowFlags();
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_EQ(w.leftButton()->text(), QStringLiteral("Advanced Setup"));
    EXPECT_EQ(w.leftButton()->palette().color(QPalette::ButtonText), QColor(Qt::gray));
    EXPECT_NE(w.rightButton()->palette().color(QPalette::ButtonText), QColor(Qt::gray));
    EXPECT_EQ(QFontInfo(w.topText()->font()).family(), QStringLiteral("Liberation Sans"));
    // Closing puts it aside; the tutorial goes on.
    w.close();
    settle();
    EXPECT_TRUE(w.isMinimized());
    EXPECT_TRUE(f.controller);
    f.controller->frontAndCenterTutorial();
    settle();
    EXPECT_FALSE(w.isMinimized());
    EXPECT_EQ(f.controller->currentStepTag(), QStringLiteral("STEP1"));
}

// Closed during scene 18, whose advance is pending: the advance still comes, and the window
// returns at the scene it has reached.
TEST(TutorialWindow, ClosedDuringTheConnectScene) {
    WindowFlow f;
    f.state.tutorialScenes = app::TutorialScenes::flattened({}).mid(17 * 8);
    f.controller = std::make_unique<app::TutorialController>(*f.tc.ctx, f.state, f.owner, &f.clock);
    f.window = std::make_unique<app::TutorialWindow>(*f.controller);
    f.window->setFadeMilliseconds(0);
    f.window->show();
    f.controller->windowDidLoad();
    f.clock.runNext(); // scene 18 shows; its 10-second advance is pending
    ASSERT_EQ(f.controller->currentStepTag(), QStringLiteral("STEP7"));
    f.window->close();
    settle();
    EXPECT_TRUE(f.window->isMinimized());
    f.clock.runNext(); // the auto-advance
    f.clock.runNext(); // the advance step
    settle();
    EXPECT_EQ(f.controller->currentStepTag(), QStringLiteral("STEP7.2"));
    f.controller->frontAndCenterTutorial();
    settle();
    EXPECT_FALSE(f.window->isMinimized());
    EXPECT_EQ(f.window->rightButton()->text(), QStringLiteral("Done..."));
}

// Clicks faster than the fade through scenes 5 to 7: each new scene first settles the fade before
// it, so only scene 8's views are left, and only its button takes clicks.
TEST(TutorialWindow, QuickClicksLeaveOnlyTheLastScene) {
    WindowFlow f;
    f.owner.native = false;
    f.state.tutorialScenes = app::TutorialScenes::flattened({}).mid(4 * 8);
    f.openWindow(500);
    ASSERT_EQ(f.controller->currentStepTag(), QStringLiteral("STEP8.1"));
    EXPECT_TRUE(f.window->fadeRunning());
    for (const char* tag : {"STEP8.1", "STEP8.1.5", "STEP8.2"}) {
        ASSERT_EQ(f.controller->currentStepTag(), QLatin1String(tag));
        // The scene fading in takes the click.
        f.press(B::Right);
        EXPECT_TRUE(f.window->fadeRunning());
    }
    ASSERT_EQ(f.controller->currentStepTag(), QStringLiteral("STEP8"));
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return !f.window->fadeRunning(); }, 3000));
    settle();
    app::TutorialWindow& w = *f.window;
    for (const char* name : {"leftButton", "middleButton", "rightButton", "topText", "bottomText", "theImage"})
        EXPECT_EQ(w.sceneView()->findChildren<QWidget*>(name, Qt::FindDirectChildrenOnly).size(), 1) << name;
    QStringList texts;
    for (QLabel* l : w.sceneView()->findChildren<QLabel*>(Qt::FindDirectChildrenOnly))
        if (!l->text().isEmpty())
            texts << l->text();
    const auto& s8 = *f.controller->sceneShown();
    EXPECT_EQ(texts, (QStringList{s8.bottom, s8.top}));
    for (QPushButton* b : w.sceneView()->findChildren<QPushButton*>(Qt::FindDirectChildrenOnly))
        EXPECT_EQ(b->isVisible() && b->isEnabled(), b->text() == QLatin1String("OK")) << b->text().toStdString();
    w.grab().save(shotsFolder() + QStringLiteral("/quickclicks-08-STEP8.png"));
}

// The Android question with a player's name, and the file-transfer check's alert over the window.
TEST(TutorialWindow, AndroidSceneAndTheCheckAlert) {
    testsupport::TestHome home;
    app::QtUiPort port;
    core::AppContext ctx(home.locations(), {}, &port);
    app::TutorialState state;
    tutorialtest::VirtualClock clock;
    tutorialtest::RecordingOwner owner(clock);
    owner.deviceName = QStringLiteral("selected storage 0\nPixel 7 Pro\nGoogle\n\n");
    owner.storagesRaw = QStringLiteral("65537 Internal shared storage\n");
    state.tutorialScenes = app::TutorialScenes::flattened({}).mid(20 * 8);
    app::TutorialController controller(ctx, state, owner, &clock);
    app::TutorialWindow window(controller);
    window.setFadeMilliseconds(0);
    window.show();
    controller.windowDidLoad();
    clock.runAll();
    settle();
    ASSERT_EQ(controller.currentStepTag(), QStringLiteral("STEPANDROID"));
    EXPECT_EQ(window.leftButton()->text(), QStringLiteral("Its my DAP"));
    EXPECT_TRUE(window.topText()->text().contains(QStringLiteral("device Pixel 7 Pro Google. Is this")));
    EXPECT_TRUE(fits(window.topText(), window.topText()->text()));
    window.grab().save(shotsFolder() + QStringLiteral("/21-STEPANDROID-named.png"));

    // "Drives", and the agent runs: the next scene warns, over the tutorial's window.
    owner.aftDefault = true;
    QString seen;
    bool hadIcon = false;
    QWidget* parentSeen = nullptr;
    QTimer::singleShot(50, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        seen = box->text();
        hadIcon = !box->iconPixmap().isNull();
        parentSeen = box->parentWidget();
        box->grab().save(shotsFolder() + QStringLiteral("/22-aft-alert.png"));
        for (QAbstractButton* b : box->buttons())
            if (b->text() == QLatin1String("Get a better behaving Android File Transfer App"))
                b->click();
    });
    window.activateWindow();
    QPushButton* drives = clickable(window, QStringLiteral("rightButton"));
    ASSERT_NE(drives, nullptr);
    owner.aftDefault = true;
    drives->click();
    clock.runAll();
    settle();
    EXPECT_EQ(seen, QStringLiteral("Android File Transfer is Active"));
    EXPECT_TRUE(hadIcon);
    EXPECT_EQ(parentSeen, &window);
    EXPECT_TRUE(owner.log.contains(QStringLiteral("openUrl:") + player::UsbEvents::kBetterClientUrl));
    EXPECT_EQ(controller.currentStepTag(), QStringLiteral("STEPLEFTDRIVE"));
}

// Every picture the scenes and the alert name is built in and draws.
TEST(TutorialWindow, EveryImageLoads) {
    QStringList names = app::TutorialScenes::imageNames();
    names << QStringLiteral("quivenaft.png");
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        const QPixmap p = app::bundleImage(name, QSize(480, 300));
        ASSERT_FALSE(p.isNull());
        // Drawn, not blank: its corner and its middle differ.
        const QImage img = p.toImage();
        EXPECT_NE(img.pixel(img.width() / 2, img.height() / 2), img.pixel(2, 2));
    }
    EXPECT_TRUE(app::bundleImage(QStringLiteral("NoSuchPicture"), QSize(480, 300)).isNull());
    EXPECT_TRUE(app::bundleImage(QStringLiteral("../tutorial/Quiven000"), QSize(480, 300)).isNull());
}

// Every text of the scenes, and the texts that replace them, fits its field; every title its button.
TEST(TutorialWindow, EveryTextFitsItsField) {
    app::TutorialOwner neutral; // every answer the neutral one
    Flow f;
    f.controller = std::make_unique<app::TutorialController>(*f.tc.ctx, f.state, neutral, &f.clock);
    app::TutorialWindow w(*f.controller);
    const QStringList flat = app::TutorialScenes::flattened(QString::fromLatin1(core::kWebServiceHost));
    QStringList tops, bottoms, titles;
    for (int i = 0; i < flat.size(); i += 8) {
        tops << flat.at(i + 1);
        bottoms << flat.at(i + 2);
        for (int b = 3; b <= 5; ++b)
            if (!flat.at(i + b).startsWith(QLatin1String("AUTO")))
                titles << flat.at(i + b);
    }
    auto named = [](const QString& line) {
        return QStringLiteral("Quiven detected an Android device ") + line +
               QStringLiteral(". Is this your DAP, or does your DAP show up as a set of drives in the file manager?");
    };
    tops << named(QStringLiteral("Device: Simulated Player Manufacturer: kel-vor"))
         << named(QStringLiteral("Model: Galaxy S23 Ultra Manufacturer: Samsung Electronics Co., Ltd."))
         << QStringLiteral("Quiven detected an Android device connected to this computer. Is your DAP an Android device, "
                           "or does it show up as one or more disk drives in the file manager?")
         // A player profile's own storage prompts.
         << QStringLiteral("Select the internal memory of your player first (it is named after the player), then "
                           "the microSD card in the slot on its left side, if one is in it.");
    titles << QStringLiteral("Its my DAP");
    for (const QString& t : tops)
        EXPECT_TRUE(fits(w.topText(), t)) << t.toStdString();
    for (const QString& t : bottoms)
        EXPECT_TRUE(fits(w.bottomText(), t)) << t.toStdString();
    const QFontMetrics m(app::TutorialWindow::buttonFont());
    for (const QString& t : titles)
        EXPECT_LE(m.horizontalAdvance(t) + 24, w.rightButton()->width()) << t.toStdString();
}
