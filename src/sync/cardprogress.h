#pragma once
// A card's part of the main window as a loop on a worker updates it: the bar, the detail line,
// the bar text and the drive image, plus the window title and the overall progress. Updates go to
// the main thread without waiting. An update of a row replaces one of the same control that the
// main thread has not shown yet (newest wins), so thousands of small files cost the interface one
// refresh per turn of its loop; a phase's texts are kept in order and never merged across.

#include "core/uiport.h"
#include "sync/cardpanel.h"

#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace syncengine {

class CardProgress {
public:
    using Outlets = SideOutlets;

    explicit CardProgress(core::UiPort* ui);

    enum class Mode {
        Phase,  // shown in order, never replaced
        Latest, // replaced by a later Latest update of the same control not yet shown
    };
    void set(const QString& outlet, const QString& property, const QVariant& value, Mode mode);
    // Runs on the main thread in order with the updates (the images and title put back).
    void run(std::function<void()> work);
    // The overall progress of the sync (0 to 1), newest wins.
    void setProgress(double fraction);

    // The usual controls.
    void bar(const Outlets& o, double value, Mode mode = Mode::Latest) {
        set(o.bar, QStringLiteral("doubleValue"), value, mode);
    }
    void barRange(const Outlets& o, double minimum, double maximum) {
        set(o.bar, QStringLiteral("minValue"), minimum, Mode::Phase);
        set(o.bar, QStringLiteral("maxValue"), maximum, Mode::Phase);
    }
    void showBar(const Outlets& o) { set(o.bar, QStringLiteral("hidden"), false, Mode::Phase); }
    void text(const QString& outlet, const QString& text, Mode mode = Mode::Phase) {
        set(outlet, QStringLiteral("stringValue"), text, mode);
    }

private:
    struct Entry {
        QString outlet, property;
        QVariant value;
        Mode mode = Mode::Phase;
        std::function<void()> work;
        bool progress = false;
    };
    struct State {
        std::mutex mutex;
        core::UiPort* ui = nullptr;
        std::vector<Entry> pending;
        bool scheduled = false;
    };
    void add(Entry entry);
    static void flush(const std::shared_ptr<State>& state);

    std::shared_ptr<State> state_;
};

} // namespace syncengine
