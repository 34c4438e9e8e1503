#pragma once
// The tutorial's window: each scene's picture, texts and buttons, cross-faded over the scene
// before. The flow lives in TutorialController; this only draws what it decides and hands the
// clicks back. Closing the window only minimises it: the tutorial goes on, and the status menu
// or a reopen brings it back at its scene.

#include "app/tutorial/tutorialcontroller.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

#include <memory>

class QParallelAnimationGroup;

namespace Ui {
class TutorialWindow;
}

namespace app {

class TutorialWindow : public QWidget, public TutorialView {
    Q_OBJECT
public:
    TutorialWindow(TutorialController& controller, QWidget* parent = nullptr);
    ~TutorialWindow() override;

    // How long a cross-fade takes; 0 swaps the scenes at once.
    void setFadeMilliseconds(int ms) { fadeMs_ = ms; }
    bool fadeRunning() const;

    // The views of the scene on screen (the outlets), for the tests.
    QPushButton* leftButton() const { return leftButton_; }
    QPushButton* middleButton() const { return middleButton_; }
    QPushButton* rightButton() const { return rightButton_; }
    QLabel* topText() const { return topText_; }
    QLabel* bottomText() const { return bottomText_; }
    QLabel* theImage() const { return theImage_; }
    QWidget* sceneView() const { return sceneView_; }

    void showScene(const TutorialSceneShown& scene) override;
    void hideButtons() override;
    void centreAndActivate() override;
    void makeKeyAndFront() override;
    void frontAndCenter() override;
    void minimise() override;
    void closeWindow() override;

    // The fonts of the scene texts and the button titles.
    static QFont textFont();
    static QFont buttonFont();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    struct Views {
        QPointer<QLabel> image, top, bottom;
        QPointer<QPushButton> left, middle, right;
    };
    Views outlets() const;
    void takeOutlets(const Views& views);
    QPushButton* makeButton(QPushButton* like, const QString& title, bool gray, void (TutorialController::*action)());
    QLabel* makeText(QLabel* like, const QString& text);
    void completeFade();
    void centre();

    TutorialController& controller_;
    std::unique_ptr<Ui::TutorialWindow> ui_;
    QWidget* sceneView_ = nullptr;
    QPointer<QLabel> theImage_, topText_, bottomText_;
    QPointer<QPushButton> leftButton_, middleButton_, rightButton_;
    int fadeMs_ = 500;
    // The fade running now: the views going and those coming.
    QPointer<QParallelAnimationGroup> fade_;
    Views fadingOut_, fadingIn_;
    bool fading_ = false;
    bool closing_ = false;
};

} // namespace app
