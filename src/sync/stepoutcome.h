#pragma once
// How a step of a card's work ended, for the sync that runs it: done, stopped by a stop request,
// or failed, with the reason in words.
//
// The sync folder's namespace is syncengine: one named sync would clash with POSIX sync() in every
// file that also sees <unistd.h>.

#include <QString>

namespace syncengine {

struct StepOutcome {
    enum class Kind { Done, Stopped, Failed };
    Kind kind = Kind::Done;
    QString why; // for Failed

    static StepOutcome done() { return {}; }
    static StepOutcome stopped() { return {Kind::Stopped, {}}; }
    static StepOutcome failed(QString why) { return {Kind::Failed, std::move(why)}; }
    bool isDone() const { return kind == Kind::Done; }
    bool isStopped() const { return kind == Kind::Stopped; }
    bool isFailed() const { return kind == Kind::Failed; }
};

} // namespace syncengine
