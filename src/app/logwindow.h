#pragma once
// The log window: one line per message of the log function, the last 5000 kept. Closing it
// hides it and empties it; the next line brings it back.

#include "core/uiport.h"

#include <QStringListModel>
#include <QWidget>

class QListView;

namespace app {

class LogWindow : public QWidget, public core::LogWindowPort {
    Q_OBJECT
public:
    explicit LogWindow(QWidget* parent = nullptr);

    static constexpr int maxLines = 5000;

    // Main thread only.
    void addLogEntry(const QString& line) override;
    QStringList lines() const { return model_.stringList(); }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QStringListModel model_;
    QListView* view_;
};

} // namespace app
