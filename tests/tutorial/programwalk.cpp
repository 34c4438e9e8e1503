/*
 * Drives a first run from launch to shutdown and answers the dialogs that interrupt it. Two
 * mechanisms share the work: a polling timer handles modal windows from inside their own event
 * loops, while the walk's loop advances the tutorial by one step per pass. Launch timers are
 * recorded and run only when fired by name, and the tutorial's advances run on a virtual clock, so
 * the steps keep their order whatever the machine's speed. The expected sequence is construct,
 * launch, walk, then end; the destructor also performs the end.
 */
#include "programwalk.h"

#include "app/hints/hintpopover.h"
#include "app/mainwindow/mainwindow.h"
#include "app/tutorial/tutorialhost.h"
#include "app/tutorial/tutorialwindow.h"
#include "platform/mainthread.h"
#include "platform/userdefaults.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>

#include <gtest/gtest.h>

namespace tutorialtest {

namespace {

// Makes a message usable in a file name: at most 40 characters are kept and each one that is not a
// letter or digit becomes a hyphen, so "Which Library?" gives "Which-Library-".
QString shotName(const QString& text) {
    QString out;
    for (QChar c : text.left(40))
        out += c.isLetterOrNumber() ? c : QLatin1Char('-');
    return out;
}

} // namespace

// Polling is needed because a click that opens a dialog with exec() does not return until the
// dialog closes. The timer still fires in that nested loop, so the dialog is answered while the
// walk is blocked in the click.
ModalAnswers::ModalAnswers(QString shotsFolder) : shots_(std::move(shotsFolder)) {
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { look(); });
    timer_.start();
}

// Hints are collected before the modal check, so they are noted whether or not a dialog is up.
void ModalAnswers::look() {
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* hint = qobject_cast<app::HintPopover*>(top);
            hint && hint->isVisible() && !hints.contains(hint->label()->text()))
            hints << hint->label()->text();
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || modal == handled_ || !modal->isVisible())
        return;
    // Set before anything is pressed, as the answer may run events and bring another tick for the
    // same dialog. The QPointer clears itself when the dialog is destroyed, so a later one at the
    // same address is still answered.
    handled_ = modal;
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        Seen seen{box->text(), box->informativeText(), {}, {}, {}, false};
        if (QWidget* parent = box->parentWidget()) {
            seen.parent = QString::fromLatin1(parent->window()->metaObject()->className());
            seen.parentOutOfSight = !parent->window()->isVisible() || parent->window()->isMinimized();
        }
        for (QAbstractButton* b : box->buttons())
            seen.buttons << b->text();
        // Appended before the picture is saved, so numbering starts at 1: the first alert could be
        // "alert-1-Which-Library-.png".
        alerts << seen;
        box->grab().save(
            QStringLiteral("%1/alert-%2-%3.png").arg(shots_).arg(alerts.size()).arg(shotName(seen.message)));
        const auto wanted = buttons.constFind(seen.message);
        if (wanted == buttons.constEnd())
            ADD_FAILURE() << "an alert nobody expected: " << seen.message.toStdString() << " / "
                          << seen.informative.toStdString() << " / "
                          << seen.buttons.join(QStringLiteral("|")).toStdString();
        // An unlisted alert has already failed the test; its first button is pressed just to let
        // the walk go on. The end check comes first, so the iterator is not dereferenced for such
        // an alert.
        for (QAbstractButton* b : box->buttons())
            if (wanted == buttons.constEnd() || b->text() == *wanted) {
                b->click();
                return;
            }
        ADD_FAILURE() << "the alert " << seen.message.toStdString() << " has no button "
                      << wanted->toStdString() << ", only "
                      << seen.buttons.join(QStringLiteral("|")).toStdString();
        box->reject();
        return;
    }
    if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
        // For a panel, the message field holds the window title.
        Seen seen{dialog->windowTitle(), {}, {}, {}, {}, false};
        if (auto* hint = dialog->findChild<QLabel*>(QStringLiteral("accessoryDescriptionField")))
            seen.hint = hint->text();
        panels << seen;
        dialog->grab().save(QStringLiteral("%1/panel-%2.png").arg(shots_).arg(panels.size()));
        // An empty list means the panel was not expected and fails the test; an empty string in
        // the list is a deliberate cancel.
        if (folders.isEmpty()) {
            ADD_FAILURE() << "a folder panel nobody expected: " << seen.message.toStdString();
            dialog->reject();
            return;
        }
        const QString folder = folders.takeFirst();
        if (folder.isEmpty()) {
            dialog->reject();
            return;
        }
        const QFileInfo info(folder);
        // The folder is selected from its parent: "/x/media/Music" opens "/x/media" and selects
        // "Music". An entry must not end in a slash, or the name to select would be empty.
        dialog->setDirectory(info.path());
        dialog->selectFile(info.fileName());
        // The dialog's own accept (protected there) checks the folder as its button does.
        static_cast<QDialog*>(dialog)->accept();
        return;
    }
    if (takeOther && takeOther(modal))
        return;
    ADD_FAILURE() << "a modal window nobody expected: " << modal->metaObject()->className() << " "
                  << modal->windowTitle().toStdString();
    modal->close();
}

ProgramWalk::ProgramWalk(const QString& name, const QString& mtpClientFolder) {
    shots = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots/tutorial/walks/") + name;
    // Pictures of an earlier run are removed, so a shorter walk leaves no old scenes among its
    // own.
    QDir(shots).removeRecursively();
    QDir().mkpath(shots);
    modals = std::make_unique<ModalAnswers>(shots);
    // The library files of the walks name music files that are not on this disk; the size
    // calculation after the end says so, at a time that depends on the machine's load.
    modals->buttons.insert(QStringLiteral("Music files missing/inaccessible"), QStringLiteral("Continue"));

    core::LaunchValues values;
    values.urlScheme = QStringLiteral("http://");
    values.webServiceHost = server.host();
    ctx = std::make_unique<core::AppContext>(home.locations(), values, &ui);
    app::LaunchOptions options;
    options.version = QStringLiteral("2.0");
    options.buildNumber = QStringLiteral("200");
    // No player client unless the walk brings one: an empty folder answers every read with nothing.
    options.mtpClientFolder =
        mtpClientFolder.isEmpty() ? home.path() + QStringLiteral("/no-client") : mtpClientFolder;
    program = std::make_unique<app::Program>(
        *ctx, ui, std::move(options),
        [this](int status) {
            if (!mayEnd)
                ADD_FAILURE() << "the program ended with " << status;
            endedWith = status;
        },
        [this](std::chrono::milliseconds delay, const QString& timer, std::function<void()> work) {
            // The delay is only recorded, never waited for; fire() decides when the work runs.
            timers.push_back({delay, timer, std::move(work)});
        },
        [](double) { return false; });
    program->tutorial().setScheduler(&clock);
    program->tutorial().setFadeMilliseconds(0);
    // The launch's search for library files looks only in this home.
    program->startup().services().library().location.setLocateProgram(QString());
}

ProgramWalk::~ProgramWalk() {
    // The program goes first, while the context, the interface port and the clock it was given
    // still exist.
    end();
    modals.reset();
    // Blocks queued for the main thread still name what is gone: let them run now.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    platform::setMainLoopEnded(false);
}

// May be called by the walk and again by the destructor: the second call finds no program and
// returns. A program that is already quitting is not shut down again.
void ProgramWalk::end() {
    if (!program)
        return;
    if (!program->startup().quitting())
        program->startup().shutDown();
    program.reset();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

bool ProgramWalk::fire(const QString& name) {
    for (auto it = timers.begin(); it != timers.end(); ++it)
        if (it->name == name) {
            // The work is moved out and its entry erased before it runs, because it may record new
            // timers, and growing the vector would invalidate the iterator. Of two timers with the
            // same name, the earlier recorded runs first.
            auto work = std::move(it->work);
            timers.erase(it);
            work();
            return true;
        }
    return false;
}

// A failed ASSERT leaves only this function, so a caller has to check for a fatal failure before
// going on; the same holds for walk().
void ProgramWalk::launchFirstRun() {
    program->startup().launch();
    ASSERT_TRUE(fire(QStringLiteral("startAppSecondary"))) << "a first run opens the tutorial by its timer";
}

void ProgramWalk::walk(const QMap<QString, B>& script,
                       const std::function<void(const QString&)>& beforeClick) {
    app::TutorialHost& host = program->tutorial();
    // A QPointer, so that a deleted label reads as null and a new scene's label reusing its
    // address still counts as new.
    QPointer<QLabel> last;
    for (int guard = 0; host.controller() && guard < 400; ++guard) {
        app::TutorialController* c = host.controller();
        if (c->waitingForPlayer()) {
            // The host is asked first: if the tutorial ends during the wait, the controller
            // pointer is no longer valid.
            ASSERT_TRUE(testsupport::processEventsUntil(
                [&] { return !host.controller() || !c->waitingForPlayer(); }, 30000));
            continue;
        }
        app::TutorialWindow* w = host.window();
        ASSERT_NE(w, nullptr);
        // A new scene is recorded before the clock may run, otherwise an auto-advancing scene
        // could be gone before its picture is taken. The first one is saved as "01-STEP1.png" when
        // the tutorial opens on STEP1.
        if (c->sceneShown() && w->topText() && w->topText() != last) {
            last = w->topText();
            tags << c->sceneShown()->stepTag;
            tops << w->topText()->text();
            lefts << w->leftButton()->text();
            QCoreApplication::processEvents();
            w->grab().save(QStringLiteral("%1/%2-%3.png")
                               .arg(shots)
                               .arg(tags.size(), 2, 10, QLatin1Char('0'))
                               .arg(tags.last()));
            if (onScene)
                onScene(tags.last());
            // The callback may have ended the tutorial or failed the test. Otherwise the next pass
            // fetches the controller and window afresh.
            if (::testing::Test::HasFatalFailure() || !host.controller())
                return;
            continue;
        }
        // A button is clicked only once no clock step is pending, so scenes that advance by
        // themselves pass without a click.
        if (clock.runNext()) {
            QCoreApplication::processEvents();
            // Deferred deletions are sent explicitly, since processEvents() alone does not
            // reliably carry them out outside a running event loop.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            continue;
        }
        const QString tag = c->currentStepTag();
        // "Done!" on this scene asks whether a native library is open. The launch reads it off
        // the main thread; the virtual clock gets here before that read can end, where a person
        // adding a playlist would not.
        if (tag == QLatin1String("Playlist2")) {
            ASSERT_TRUE(
                testsupport::processEventsUntil([&] { return !program->startup().libraryOpening(); }, 30000))
                << "the launch's library read did not end";
        }
        if (beforeClick)
            beforeClick(tag);
        // Checked again because beforeClick may close the tutorial, which leaves the window
        // pointer stale.
        if (!host.controller())
            break;
        const B b = script.value(tag, B::Right);
        QPushButton* button = b == B::Left     ? w->leftButton()
                              : b == B::Middle ? w->middleButton()
                                               : w->rightButton();
        ASSERT_TRUE(button && button->isVisible() && button->isEnabled()) << tag.toStdString();
        button->click();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Also catches a walk that used up its 400 passes, such as one whose script keeps returning to
    // the same scene.
    ASSERT_EQ(host.controller(), nullptr) << "the tutorial did not end";
    settle();
}

void ProgramWalk::settle() {
    clock.runAll();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The condition is never true, so events are processed for the whole 200 ms and the result is
    // ignored.
    testsupport::processEventsUntil([] { return false; }, 200);
}

QVariantMap ProgramWalk::stored() const {
    // Reads the file anew on each call, so it shows what has been saved and not what the running
    // program holds in memory.
    return platform::UserDefaults(home.locations().userDefaultsFile()).dictionaryRepresentation();
}

} // namespace tutorialtest
