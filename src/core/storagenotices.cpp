/*
 * Turns reports of failed saves and unreadable files into a log-window line and, where due, an
 * alert. Both reports follow one path: under the mutex they check whether the file was already
 * told, then, with the mutex released, build the texts and pass them to tell(), which queues the
 * showing on the main thread. The sets of told files only grow, so a file stays told for the
 * object's lifetime.
 */
#include "core/storagenotices.h"

#include "core/log.h"
#include "platform/format.h"
#include "platform/logging.h"
#include "platform/mainthread.h"

#include <utility>

namespace core {

StorageNotices::StorageNotices(UiPort* ui, std::function<LogWindowPort*()> logWindow)
    : ui_(ui), logWindow_(std::move(logWindow)) {}

StorageNotices::~StorageNotices() = default;

void StorageNotices::notSaved(const QString& path, const QString& error) {
    // Ahead of the duplicate check, so the general log records repeated failures too.
    platform::logTo(platform::LogChannel::General, platform::LogLevel::Error,
                    QStringLiteral("Could not save %@: %@"), path, error);
    bool showAlert = false;
    {
        QMutexLocker lock(&mutex_);
        if (unsavedFiles_.contains(path))
            return;
        unsavedFiles_.insert(path);
        // exchange hands back the old flag: the first failing file gets true, a second, different
        // file gets false and only its line.
        showAlert = !std::exchange(unsavedAlertShown_, true);
    }
    Alert alert;
    alert.message = QStringLiteral("Quiven could not save its settings");
    alert.informativeText = platform::fmt(
        QStringLiteral("Writing %@ failed: %@\n\nThe file on disk is unchanged, so changes made since it was "
                       "last saved are kept only until Quiven quits. Make room on that disk or make its "
                       "folder writable. Further failures are listed in the log window."),
        path, error);
    alert.buttons = {QStringLiteral("OK")};
    tell(platform::fmt(QStringLiteral("Could not save %@: %@. The file on disk is unchanged."), path, error),
         alert, showAlert);
}

void StorageNotices::damaged(const QString& path, const QString& keptAs, const QString& error) {
    {
        QMutexLocker lock(&mutex_);
        // Keyed by the copy: one file damaged twice with two differently named copies is told
        // twice, but without a copy its own path counts once.
        const QString copy = keptAs.isEmpty() ? path : keptAs;
        if (damagedFiles_.contains(copy))
            return;
        damagedFiles_.insert(copy);
    }
    const QString text =
        keptAs.isEmpty()
            ? platform::fmt(
                  QStringLiteral("The file %@ could not be read (%@), and no copy of it could be kept, "
                                 "so Quiven does not replace it. Quiven goes on with default values "
                                 "for what it held."),
                  path, error)
            : platform::fmt(QStringLiteral("The file %@ could not be read (%@). Quiven goes on with default "
                                           "values for what it held. The damaged file is kept as %@."),
                            path, error, keptAs);
    Alert alert;
    alert.message = QStringLiteral("A file of Quiven's settings is damaged");
    alert.informativeText = text;
    alert.buttons = {QStringLiteral("OK")};
    tell(text, alert, true);
}

void StorageNotices::tell(const QString& line, const Alert& alert, bool showAlert) {
    // Always a hop, also from the main thread: a report may come with a store's lock held, and an
    // alert turns the event loop.
    platform::mainAsync([this, alive = std::weak_ptr<int>(alive_), line, alert, showAlert] {
        // Comes before any member is read, because the hop holds `this` as a plain pointer.
        if (alive.expired())
            return;
        logToWindowMessage(logWindow_ ? logWindow_() : nullptr, line);
        // Last, so the line is already written while the alert waits for its answer.
        if (showAlert && ui_)
            ui_->runAlert(alert);
    });
}

} // namespace core
