#pragma once
// What the person hears of the files the program keeps its settings and records in (the settings,
// the usage totals, the saved drives, the sort orders): a save the disk refused, and a damaged
// file put aside. Either would otherwise pass unseen: a full disk once emptied the settings while
// every save said it had worked, and a damaged file reset every setting without a word.
//
// Any thread may report; the log-window line and the alert come on the main thread.

#include "core/uiport.h"

#include <QMutex>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>

namespace core {

class StorageNotices {
public:
    // The log window may come later than this object (and go earlier): it is asked for at each
    // line. `ui` may be null (nothing is shown then, the lines still go to the log).
    StorageNotices(UiPort* ui, std::function<LogWindowPort*()> logWindow);
    ~StorageNotices();
    StorageNotices(const StorageNotices&) = delete;
    StorageNotices& operator=(const StorageNotices&) = delete;

    // A file could not be written; the one on disk is unchanged. The log window hears of each
    // file once, the alert comes once a run for all of them: the settings are saved at nearly
    // every change, and a full disk would raise one at each.
    void notSaved(const QString& path, const QString& error);

    // A file could not be read and the program goes on without what it held; keptAs names the
    // copy kept of it, empty when none could be made. Each copy is told once.
    void damaged(const QString& path, const QString& keptAs, const QString& error);

private:
    void tell(const QString& line, const Alert& alert, bool showAlert);

    UiPort* ui_;
    std::function<LogWindowPort*()> logWindow_;
    QMutex mutex_;
    QSet<QString> unsavedFiles_, damagedFiles_;
    bool unsavedAlertShown_ = false;
    // Hops queued from workers check it, so none reaches a context that is gone.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace core
