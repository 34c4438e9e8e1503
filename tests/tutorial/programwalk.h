#pragma once
// The whole program as its main builds it (app::Program: the real windows offscreen, the Qt
// interface port, the start-up, the services), in a temporary home whose web service is a local
// server. A walk launches it for a first run, opens the tutorial as the launch's timer does and
// clicks the real buttons, answering the alerts and folder panels that come up as a person at the
// screen would. Every scene shown is saved as a picture.

#include "app/life/appstartup.h"
#include "app/life/program.h"
#include "app/tutorial/tutorialcontroller.h"
#include "app/wiring/qtuiport.h"
#include "flowfixture.h"
#include "support/testhome.h"
#include "support/webserver.h"

#include <QMap>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>

#include <memory>
#include <optional>
#include <vector>

class QFileDialog;
class QMessageBox;

namespace tutorialtest {

// Answers the program's modal windows as they come up: an alert by the button its message is
// listed with, a folder panel with the next folder of the list ("" cancels). Anything not listed
// fails the running test and is closed, so a walk never hangs on it.
class ModalAnswers : public QObject {
public:
    explicit ModalAnswers(QString shotsFolder);

    struct Seen {
        QString message, informative, hint;
        QStringList buttons;
        // The class of the window the alert belongs to ("" for none), and whether that window was
        // out of sight (hidden or minimised) when the alert came.
        QString parent;
        bool parentOutOfSight = false;
    };
    QMap<QString, QString> buttons; // alert message -> button title pressed
    QStringList folders;            // folder panels, in order
    QList<Seen> alerts, panels;
    // The texts of the hints seen on screen, each once.
    QStringList hints;
    // A modal window of another kind that the caller drives itself (a walk's change preview):
    // answers whether it takes it. Unset, or answering false, such a window fails the test.
    std::function<bool(QWidget*)> takeOther;

private:
    void look();
    QTimer timer_;
    QPointer<QWidget> handled_;
    QString shots_;
};

struct ProgramWalk {
    using B = app::TutorialController::Button;

    // name: the folder of this walk's pictures. mtpClientFolder: where the player's client is
    // looked for (empty: none, every read answers nothing).
    explicit ProgramWalk(const QString& name, const QString& mtpClientFolder = {});
    ~ProgramWalk();

    // The launch of a first run up to the tutorial's first scene, opened by the launch's own
    // timer; the known-player list comes from the server when the tutorial asks for it.
    void launchFirstRun();
    // Clicks through to the tutorial's end (the button the script names for a step tag, else the
    // right one), waiting for the auto-advancing scenes on the virtual clock. beforeClick runs
    // before each click with the step tag shown.
    void walk(const QMap<QString, B>& script, const std::function<void(const QString&)>& beforeClick = {});
    // Lets the timers run out: the end's hint, the main loop.
    void settle();

    // The program's end as main has it (before the cards the walk used go).
    void end();
    // The settings file as written.
    QVariantMap stored() const;
    // Fires a recorded launch timer by name.
    bool fire(const QString& name);
    QString mediaFolder(const QString& name) const { return home.path() + QStringLiteral("/media/") + name; }

    testsupport::TestHome home;
    testsupport::LocalWebServer server;
    app::QtUiPort ui;
    std::unique_ptr<core::AppContext> ctx;
    VirtualClock clock;
    std::unique_ptr<app::Program> program;
    std::unique_ptr<ModalAnswers> modals;
    struct Timer {
        std::chrono::milliseconds delay;
        QString name;
        std::function<void()> work;
    };
    std::vector<Timer> timers;
    QString shots;

    // Runs when a scene has come up, with its step tag, before its time runs.
    std::function<void(const QString&)> onScene;

    // Whether the program may end itself (a walk that quits it); the status it ended with.
    bool mayEnd = false;
    std::optional<int> endedWith;

    // What the walk saw: each scene's step tag, top text and left title, in order.
    QStringList tags, tops, lefts;
};

} // namespace tutorialtest
