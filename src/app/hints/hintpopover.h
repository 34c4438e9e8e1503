#pragma once
// A hint beside a control: an orange popup below it with the text and, when titled, one button.
// It is a popup so that a click outside it or Escape closes it, and so that on Wayland it sits at
// its anchor (a plain window is placed by the compositor). Each hint carries its own follow-up:
// its button closes this hint and runs that, whatever other hints are open.

#include <QFrame>

#include <functional>

class QLabel;
class QPushButton;

namespace app {

// Where a hint of the given size opens for an anchor (both in global coordinates) on a screen's
// available area: centred below the anchor, or above it when below would pass the screen's bottom
// (an anchor low on a small screen put the hint's button out of reach), and kept inside the area
// across and, when it fits neither way, down.
QPoint placeHint(const QRect& area, const QRect& anchor, const QSize& hint);

class HintPopover : public QFrame {
    Q_OBJECT
public:
    // Shows the hint below the anchor; it deletes itself when closed.
    static HintPopover* showBelow(QWidget* anchor, const QString& text, const QString& buttonTitle,
                                  std::function<void()> followUp);

    static QColor background() { return QColor::fromRgbF(0.92, 0.657, 0.326); }
    static constexpr int minimumSide = 200;

    QLabel* label() const { return label_; }
    QPushButton* button() const { return button_; } // nullptr without a title

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    HintPopover(QWidget* anchor, const QString& text, const QString& buttonTitle, std::function<void()> followUp);
    void pressed();

    QLabel* label_;
    QPushButton* button_ = nullptr;
    std::function<void()> followUp_;
};

} // namespace app
