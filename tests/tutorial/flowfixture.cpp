/*
 * Drives the tutorial controller in virtual time, so delays of seconds pass instantly and
 * repeatably. Opening or clicking hands control to the controller, which queues its delayed steps
 * on the clock; the clock is then drained before the call returns. View and owner read that same
 * clock to stamp what they record. State and clock outlive a controller, so a reopened flow
 * continues at the later time.
 */
#include "flowfixture.h"

#include "app/tutorial/tutorialscenes.h"

#include <algorithm>

namespace tutorialtest {

void VirtualClock::singleShot(int milliseconds, std::function<void()> work) {
    items_.push_back({now_ + milliseconds, seq_++, std::move(work)});
}

bool VirtualClock::runNext() {
    if (items_.empty())
        return false;
    auto next = std::min_element(items_.begin(), items_.end(), [](const Item& a, const Item& b) {
        // Equal due times run in the order they were queued, since min_element alone promises
        // nothing about that order.
        return a.due != b.due ? a.due < b.due : a.seq < b.seq;
    });
    // Take the item out before running it: its work may call singleShot, and that push_back can
    // invalidate the iterator.
    Item item = std::move(*next);
    items_.erase(next);
    // Set the time first, so a 100 ms delay queued by work due at 200 falls due at 300.
    now_ = item.due;
    item.work();
    return true;
}

void VirtualClock::runAll() {
    while (runNext()) {
    }
}

QStringList RecordingView::tags() const {
    QStringList out;
    for (const ShownAt& s : shown)
        out << s.scene.stepTag;
    return out;
}

void RecordingOwner::record(const QString& what) {
    QMutexLocker lock(&mutex_);
    log << what;
    at << clock_.now();
}

void RecordingOwner::setSriptCharacters() {
    record(QStringLiteral("setSriptCharacters"));
    if (settings)
        settings->setSriptCharacters();
}

bool RecordingOwner::AFTIsRunning() {
    if (aftAnswers.empty())
        return aftDefault;
    // Two queued true answers with a false default give true, true, then false from there on.
    const bool a = aftAnswers.front();
    aftAnswers.pop_front();
    return a;
}

void RecordingOwner::offMainThread(std::function<void()> work, std::function<void()> done) {
    if (away) {
        away(std::move(work), std::move(done));
        return;
    }
    app::TutorialOwner::offMainThread(std::move(work), std::move(done));
}

void Flow::open() {
    owner.ended = [this] {
        ++ends;
        owner.record(QStringLiteral("tutorialEnded"));
        // The empty pointer is what stops walk.
        controller.reset();
    };
    controller = std::make_unique<app::TutorialController>(*tc.ctx, state, owner, &clock);
    controller->setView(&view);
    controller->awakeFromNib();
    controller->windowDidLoad();
    clock.runAll();
}

void Flow::click(app::TutorialController::Button button) {
    using B = app::TutorialController::Button;
    switch (button) {
    case B::Left:
        controller->leftButtonClicked();
        break;
    case B::Middle:
        controller->middleButtonClicked();
        break;
    case B::Right:
        controller->rightButtonClicked();
        break;
    }
    clock.runAll();
}

void Flow::walk(const Script& script) {
    // Each pass clicks the scene on screen; the flow ends when the controller lets go. A bound
    // keeps a flow that never ends from looping.
    for (int i = 0; controller && i < 100; ++i) {
        const QString tag = controller->currentStepTag();
        click(script.value(tag, app::TutorialController::Button::Right));
    }
}

void Flow::startAtPlayerScenes() {
    const QStringList all = app::TutorialScenes::flattened(QStringLiteral("example.test"));
    // Skips 18 scenes, so scene 19 comes first; call it before open.
    state.tutorialScenes = all.mid(18 * app::TutorialScenes::fieldsPerScene);
}

} // namespace tutorialtest
