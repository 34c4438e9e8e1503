#pragma once
// The log window: one line per message of the log function, the last 5001 kept. Every batch of
// lines brings it forward once; closing it hides it and empties it, the next line brings it back.

#include "app/log/loglines.h"
#include "core/uiport.h"

#include <QWidget>

class QTreeView;

namespace app {

class LogWindow : public QWidget, public core::LogWindowPort {
    Q_OBJECT
public:
    explicit LogWindow(QWidget* parent = nullptr);

    // Before each line, more than this many held drops the oldest: at most maxLines + 1 remain.
    static constexpr int maxLines = 5000;

    // Main thread only.
    void addLogEntry(const QString& line) override;
    void addLogEntries(const QStringList& lines) override;
    qsizetype maxLogLines() const override { return maxLines + 1; }

    QStringList lines() const { return lines_.lines(); }
    const LogLines& model() const { return lines_; }
    QTreeView* view() const { return view_; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // Scrolls to the newest line and brings the window forward: once per turn of the loop,
    // however many lines came, as laying the view out per line would freeze a flood.
    void queueRefresh();
    void refresh();
    // Widens the column to the widest line shown so far (as the rows come into view).
    void fitShownRows();

    LogLines lines_;
    QTreeView* view_;
    bool refreshQueued_ = false;
    // A close drops a refresh queued before it: the emptied window stays hidden.
    quint64 closes_ = 0;
    int columnWidth_ = 0;
};

} // namespace app
