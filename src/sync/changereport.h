#pragma once
// A readable page of the changes the side databases hold marked: per card, the files to move,
// to remove and to copy. It is written as "QuivenChanges.html", beside the logo "Quiven.png", into
// the caches folder and opened in the user's browser.
//
// The page is built on a queue of its own, one database unit per statement: a sync may hold a
// side's queue for a long step while it waits for the user, so building it on the main thread
// could wait for ever. Everything shown comes from file and card names and is escaped; the page
// says it is UTF-8.

#include "platform/dispatch.h"

#include <QDateTime>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

namespace core {
class AppContext;
class SideDatabases;
} // namespace core
namespace player {
class DriveNames;
}

namespace syncengine {

class ChangeReport {
public:
    // `dateText` gives the date and time shown at the top (now, in the locale's medium styles,
    // when unset).
    ChangeReport(core::AppContext& ctx, core::SideDatabases& databases, player::DriveNames& names,
                 std::function<QString()> dateText = {});
    // Waits for a report being built (see shutDown).
    ~ChangeReport();
    ChangeReport(const ChangeReport&) = delete;
    ChangeReport& operator=(const ChangeReport&) = delete;

    static constexpr const char* reportName = "QuivenChanges.html";
    static constexpr const char* logoName = "Quiven.png";
    QString reportPath() const;

    // Writes the report and opens it; returns at once. Main thread (any thread will do).
    void showChangesToBeMade();

    // The date and time in the medium date and time styles of a locale ("" for the default) and
    // time zone ("" for the system's).
    static QString mediumDateTimeText(const QDateTime& when, const QString& locale = {},
                                      const QString& timeZone = {});
    // & < > and " as entities.
    static QString escaped(const QString& text);

    // The quit's first step, which waits for nothing: a report being built stops at its next row
    // and writes and opens nothing; later requests are refused.
    void quit();
    // quit(), then waits for the report being built. Call it once the program's queues have
    // drained (a report may be waiting for a side's database).
    void shutDown();
    // Nothing queued or being built.
    bool idle() const { return queue_->isIdle(); }

private:
    void build();
    QString page();
    enum class Section { Moves, Removals, Copies };
    void section(QString& out, int side, Section kind);

    core::AppContext& ctx_;
    core::SideDatabases& databases_;
    player::DriveNames& names_;
    std::function<QString()> dateText_;
    std::atomic<bool> quitting_{false};
    std::unique_ptr<platform::SerialQueue> queue_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace syncengine
