#pragma once
// The main window. For now it carries the status text and the button that shows the log.

#include <QMainWindow>

#include <functional>

class QLabel;

namespace app {

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(std::function<void()> viewLogButtonClicked, QWidget* parent = nullptr);

    void setStatusText(const QString& text);

private:
    QLabel* status_;
};

} // namespace app
