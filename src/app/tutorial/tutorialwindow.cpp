/*
 * Draws the tutorial's scenes by building a complete new set of views for each one and fading it
 * in over the set before. The outlets name the settled scene; during a fade fadingOut_ and
 * fadingIn_ hold the two sets, and completeFade() moves the outlets on to the new one. Each new
 * view copies its name and geometry from the one it replaces, so the layout of the form carries
 * through the whole tutorial. Clicks go straight to the controller, which must outlive the window.
 */
#include "app/tutorial/tutorialwindow.h"

#include "app/desktop/bundleimages.h"
#include "ui_tutorialwindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QLabel>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScreen>

namespace app {

namespace {

// The widget takes ownership of the effect, and setting it deletes the effect the widget had
// before.
QGraphicsOpacityEffect* opacityOf(QWidget* w, qreal start) {
    auto* effect = new QGraphicsOpacityEffect(w);
    effect->setOpacity(start);
    w->setGraphicsEffect(effect);
    return effect;
}

// Only prepares the animation; the caller's group starts it and, as parent, deletes it. A settled
// view has no effect, so an outgoing one gets a new effect here, starting at from.
QPropertyAnimation* fadeTo(QWidget* w, qreal from, qreal to, int ms, QObject* parent) {
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(w->graphicsEffect());
    if (!effect)
        effect = opacityOf(w, from);
    auto* animation = new QPropertyAnimation(effect, "opacity", parent);
    animation->setDuration(ms);
    animation->setStartValue(from);
    animation->setEndValue(to);
    return animation;
}

// Removing the effect deletes it, so the view is painted directly again.
void setOpaque(QWidget* w) {
    if (w)
        w->setGraphicsEffect(nullptr);
}

} // namespace

QFont TutorialWindow::textFont() {
    // Sizes in pixels: the scene frames were laid out for these texts at 25 and 20.
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(25);
    return font;
}

QFont TutorialWindow::buttonFont() {
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(20);
    return font;
}

TutorialWindow::TutorialWindow(TutorialController& controller, QWidget* parent)
    : QWidget(parent, Qt::Window), controller_(controller), ui_(std::make_unique<Ui::TutorialWindow>()) {
    ui_->setupUi(this);
    // A close button only: the tutorial is neither minimised nor zoomed by the user.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    sceneView_ = ui_->sceneView;
    theImage_ = ui_->theImage;
    topText_ = ui_->topText;
    bottomText_ = ui_->bottomText;
    leftButton_ = ui_->leftButton;
    middleButton_ = ui_->middleButton;
    rightButton_ = ui_->rightButton;
    for (QLabel* l : {topText_.data(), bottomText_.data()}) {
        l->setFont(textFont());
        // Plain text keeps markup characters in a scene's text from being interpreted.
        l->setTextFormat(Qt::PlainText);
    }
    for (QPushButton* b : {leftButton_.data(), middleButton_.data(), rightButton_.data()}) {
        b->setFont(buttonFont());
        b->hide();
    }
    connect(leftButton_, &QPushButton::clicked, this, [this] { controller_.leftButtonClicked(); });
    connect(middleButton_, &QPushButton::clicked, this, [this] { controller_.middleButtonClicked(); });
    connect(rightButton_, &QPushButton::clicked, this, [this] { controller_.rightButtonClicked(); });
    // Comes last, so the controller gets a view whose outlets are all set.
    controller_.setView(this);
}

TutorialWindow::~TutorialWindow() {
    controller_.setView(nullptr);
}

TutorialWindow::Views TutorialWindow::outlets() const {
    // Follows the declaration order of Views. Two swapped labels or buttons would still compile.
    return {theImage_, topText_, bottomText_, leftButton_, middleButton_, rightButton_};
}

void TutorialWindow::takeOutlets(const Views& v) {
    theImage_ = v.image;
    topText_ = v.top;
    bottomText_ = v.bottom;
    leftButton_ = v.left;
    middleButton_ = v.middle;
    rightButton_ = v.right;
}

bool TutorialWindow::fadeRunning() const {
    return fade_ && fade_->state() == QAbstractAnimation::Running;
}

QPushButton* TutorialWindow::makeButton(QPushButton* like, const QString& title, bool gray,
                                        void (TutorialController::*action)()) {
    auto* b = new QPushButton(sceneView_);
    b->setObjectName(like->objectName());
    b->setGeometry(like->geometry());
    b->setFont(buttonFont());
    // A "&" in a title is text, not a keyboard shortcut.
    QString shown = title;
    shown.replace(QLatin1Char('&'), QStringLiteral("&&"));
    b->setText(shown);
    if (gray) {
        QPalette p = b->palette();
        p.setColor(QPalette::ButtonText, QColor(Qt::gray));
        b->setPalette(p);
    }
    // An untitled button is still created, only hidden and disabled: the next scene copies its
    // name and geometry from this one and needs it to exist.
    if (title.isEmpty()) {
        b->setFlat(true);
        b->setEnabled(false);
        b->hide();
    } else {
        b->setFlat(false);
        b->show();
    }
    TutorialController& controller = controller_;
    connect(b, &QPushButton::clicked, this, [&controller, action] { (controller.*action)(); });
    return b;
}

QLabel* TutorialWindow::makeText(QLabel* like, const QString& text) {
    auto* l = new QLabel(sceneView_);
    l->setObjectName(like->objectName());
    l->setGeometry(like->geometry());
    l->setFont(textFont());
    l->setTextFormat(Qt::PlainText);
    l->setAlignment(like->alignment());
    l->setWordWrap(true);
    l->setAutoFillBackground(false);
    l->setText(text);
    l->show();
    return l;
}

// Ends a fade at its final state, whether it ran out, was cut short by the next scene or had no
// duration. Clearing fading_ first makes a repeated call do nothing.
void TutorialWindow::completeFade() {
    if (!fading_)
        return;
    fading_ = false;
    // Stopped first: its finished handler must not run on top of what is done here.
    if (QParallelAnimationGroup* fade = fade_) {
        // With fade_ null, the finished handler's comparison with its group fails, so it does
        // nothing even if stop() emits the signal.
        fade_ = nullptr;
        fade->stop();
        delete fade;
    }
    for (QWidget* w : std::initializer_list<QWidget*>{fadingOut_.image, fadingOut_.top, fadingOut_.bottom,
                                                       fadingOut_.left, fadingOut_.middle, fadingOut_.right}) {
        if (w) {
            w->hide();
            // Deleted later, not now: the scene may be changing because one of these buttons was
            // clicked, and its signal is then still being delivered.
            w->deleteLater();
        }
    }
    for (QWidget* w : std::initializer_list<QWidget*>{fadingIn_.image, fadingIn_.top, fadingIn_.bottom,
                                                       fadingIn_.left, fadingIn_.middle, fadingIn_.right})
        setOpaque(w);
    // Until this point the outlets name the outgoing views.
    takeOutlets(fadingIn_);
    fadingOut_ = {};
    fadingIn_ = {};
}

void TutorialWindow::showScene(const TutorialSceneShown& scene) {
    // A click during a fade brings the next scene before this one has settled: settle it first,
    // or its views would stay on screen under every later scene.
    completeFade();
    const Views old = outlets();
    Views in;
    auto* image = new QLabel(sceneView_);
    image->setObjectName(theImage_->objectName());
    image->setGeometry(theImage_->geometry());
    image->setAlignment(theImage_->alignment());
    image->setFrameStyle(theImage_->frameStyle());
    image->setPixmap(bundleImage(scene.imageName, theImage_->size()));
    image->show();
    in.image = image;
    in.left = makeButton(leftButton_, scene.left, scene.grayLeft, &TutorialController::leftButtonClicked);
    in.right = makeButton(rightButton_, scene.right, false, &TutorialController::rightButtonClicked);
    in.middle = makeButton(middleButton_, scene.middle, false, &TutorialController::middleButtonClicked);
    in.top = makeText(topText_, scene.top);
    in.bottom = makeText(bottomText_, scene.bottom);
    // Buttons and the top text above everything; the bottom text and the picture below.
    for (QWidget* w : std::initializer_list<QWidget*>{in.left, in.right, in.middle, in.top})
        w->raise();
    // The picture is lowered last and so ends below the bottom text. Both lie under the outgoing
    // views, while the new buttons and top text lie over them.
    for (QWidget* w : std::initializer_list<QWidget*>{in.bottom, in.image})
        w->lower();

    const std::initializer_list<QWidget*> incoming = {in.image, in.top, in.bottom, in.left, in.middle, in.right};
    const std::initializer_list<QWidget*> outgoing = {old.image, old.top, old.bottom, old.left, old.middle, old.right};
    fadingOut_ = old;
    fadingIn_ = in;
    fading_ = true;
    if (fadeMs_ <= 0) {
        completeFade();
        return;
    }
    auto* group = new QParallelAnimationGroup(this);
    for (QWidget* w : incoming) {
        // Makes the view transparent before the group starts, so it doesn't flash at full
        // strength; fadeTo() then reuses this effect.
        opacityOf(w, 0.0);
        group->addAnimation(fadeTo(w, 0.0, 1.0, fadeMs_, group));
    }
    for (QWidget* w : outgoing)
        if (w)
            group->addAnimation(fadeTo(w, 1.0, 0.0, fadeMs_, group));
    fade_ = group;
    connect(group, &QAbstractAnimation::finished, this, [this, group] {
        if (fade_ == group) {
            fade_ = nullptr;
            // The group is still emitting its signal, so it can't be deleted directly. fade_ is
            // already null, which keeps completeFade() from deleting it a second time.
            group->deleteLater();
            completeFade();
        }
    });
    group->start();
}

void TutorialWindow::hideButtons() {
    // Every button on screen, those of a scene still fading in too.
    for (QPushButton* b : sceneView_->findChildren<QPushButton*>(Qt::FindDirectChildrenOnly)) {
        b->setEnabled(false);
        b->hide();
    }
}

void TutorialWindow::centre() {
    const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // Uses the frame, title bar included, because move() places the frame's corner. An 800 by 600
    // frame on a 1920 by 1040 area at the origin goes to 560, 220.
    QRect frame = frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
}

void TutorialWindow::centreAndActivate() {
    centre();
    activateWindow();
}

void TutorialWindow::makeKeyAndFront() {
    show();
    raise();
    activateWindow();
}

void TutorialWindow::frontAndCenter() {
    centre();
    // Brings the window back from the minimised state in which the close button leaves it.
    showNormal();
    raise();
    activateWindow();
}

void TutorialWindow::minimise() {
    showMinimized();
}

void TutorialWindow::closeWindow() {
    // Set before close(), which calls closeEvent() at once; otherwise the window would only be
    // minimised.
    closing_ = true;
    close();
}

void TutorialWindow::closeEvent(QCloseEvent* event) {
    if (closing_) {
        event->accept();
        return;
    }
    // The close button puts the tutorial aside; it goes on where it was.
    event->ignore();
    showMinimized();
}

} // namespace app
