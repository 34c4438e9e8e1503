#pragma once
// The small widgets of the main window's status area that Qt has no ready form of.

#include <QBasicTimer>
#include <QGroupBox>
#include <QLabel>
#include <QWidget>

namespace app {

// The working spinner: spokes that turn while it animates, drawn at whatever size the window
// gives it (the status area makes it larger while a sync shows its box).
class Spinner : public QWidget {
    Q_OBJECT
    Q_PROPERTY(bool animating READ animating WRITE setAnimating)
public:
    explicit Spinner(QWidget* parent = nullptr);

    bool animating() const { return timer_.isActive(); }
    void setAnimating(bool on);
    void setSide(int pixels);

    QSize sizeHint() const override { return {side_, side_}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    QBasicTimer timer_;
    int step_ = 0;
    int side_ = 16;
};

// The frame of the status area. It shows only while it is neither hidden nor collapsed: the sync
// hides and shows it, the MTP batch collapses it while its own bar runs, and neither may undo the
// other's state.
class StatusBox : public QGroupBox {
    Q_OBJECT
    Q_PROPERTY(bool collapsed READ collapsed WRITE setCollapsed)
public:
    explicit StatusBox(QWidget* parent = nullptr);

    bool hiddenFlag() const { return hidden_; }
    bool collapsed() const { return collapsed_; }
    void setHiddenFlag(bool hidden);
    void setCollapsed(bool collapsed);

signals:
    // Not blocked by a set value: the window sizes the spinner by it.
    void shownChanged(bool shown);

private:
    void apply();

    bool hidden_ = true;
    bool collapsed_ = false;
};

// A detail text of the status area in the room it has, without widening the window: on one line
// when it fits, else wrapped onto two; a text still too long has its file name shortened in the
// middle (a long name keeps its start and its end), or, when it names no file, its end cut. The
// whole text is then its tool tip. Always two lines tall, so that a text that wraps moves nothing.
class DetailLabel : public QLabel {
    Q_OBJECT
public:
    explicit DetailLabel(QWidget* parent = nullptr);
    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

    // The text as it is drawn in a room this wide.
    static QString fitted(const QString& text, const QFontMetrics& metrics, int width);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace app
