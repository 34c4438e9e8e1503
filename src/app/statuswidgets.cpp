/*
 * Small widgets for showing status: a turning spinner, a group box that two separate flags can
 * hide, and a one-line label that shortens long text in the middle. The spinner's timer only moves
 * a step and asks for a repaint; the drawing works out the fading from that step. Both of the
 * box's setters store their flag and leave the decision to apply.
 */
#include "app/statuswidgets.h"

#include <QPainter>
#include <QTimerEvent>

#include <cmath>

namespace app {

namespace {
constexpr int kSpokes = 12;
} // namespace

Spinner::Spinner(QWidget* parent) : QWidget(parent) {
    setSide(16);
}

void Spinner::setAnimating(bool on) {
    if (on == animating())
        return;
    if (on)
        timer_.start(80, this);
    else
        timer_.stop();
    update();
}

void Spinner::setSide(int pixels) {
    side_ = pixels;
    setFixedSize(pixels, pixels);
    updateGeometry();
}

void Spinner::timerEvent(QTimerEvent* event) {
    // The base class gets the ticks of other timers, so they do not turn the spinner.
    if (event->timerId() != timer_.timerId())
        return QWidget::timerEvent(event);
    step_ = (step_ + 1) % kSpokes;
    update();
}

void Spinner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double side = std::min(width(), height());
    p.translate(width() / 2.0, height() / 2.0);
    QPen pen(palette().color(QPalette::WindowText));
    pen.setWidthF(std::max(1.5, side / 11.0));
    pen.setCapStyle(Qt::RoundCap);
    for (int i = 0; i < kSpokes; ++i) {
        // The spoke at the step is darkest; the others fade behind it as it turns.
        const int age = (step_ - i + kSpokes) % kSpokes;
        QColor c = pen.color();
        // At step 0, spoke 0 has age 0 and alpha 1.0, spoke 11 has age 1 and alpha 0.93. The
        // oldest, age 11, still has 0.23, so the alpha stays in range; more spokes would need a
        // smaller factor.
        c.setAlphaF(animating() ? 1.0 - age * 0.07 : 0.35);
        pen.setColor(c);
        p.setPen(pen);
        p.save();
        // Each spoke turns 30 degrees further from the upright; the save and restore keep the
        // angles from adding up.
        p.rotate(i * 360.0 / kSpokes);
        p.drawLine(QPointF(0, -side * 0.22), QPointF(0, -side * 0.42));
        p.restore();
    }
}

StatusBox::StatusBox(QWidget* parent) : QGroupBox(parent) {
    apply();
}

void StatusBox::setHiddenFlag(bool hidden) {
    hidden_ = hidden;
    apply();
}

void StatusBox::setCollapsed(bool collapsed) {
    collapsed_ = collapsed;
    apply();
}

void StatusBox::apply() {
    const bool shown = !hidden_ && !collapsed_;
    // No signal goes out when the two flags together give the same result as before.
    if (shown == !isHidden())
        return;
    setHidden(!shown);
    // Sent past a QSignalBlocker on purpose: the spinner's size follows the box.
    const bool was = signalsBlocked();
    // The earlier blocking state is put back after the signal, so a caller's blocker holds for the
    // rest of its scope.
    blockSignals(false);
    emit shownChanged(shown);
    blockSignals(was);
}

DetailLabel::DetailLabel(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    // Ignored makes the layout disregard the text's width, so a long text is cut rather than
    // widening the window.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

QSize DetailLabel::minimumSizeHint() const {
    return {40, fontMetrics().height()};
}

QSize DetailLabel::sizeHint() const {
    return {160, fontMetrics().height()};
}

void DetailLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRect room = contentsRect();
    p.setPen(palette().color(QPalette::WindowText));
    const QString shown = fontMetrics().elidedText(text(), Qt::ElideMiddle, room.width());
    p.drawText(room, int(alignment() | Qt::TextSingleLine), shown);
    // Set here rather than on every change: the words set texts with the label's signals blocked.
    if (toolTip() != text())
        const_cast<DetailLabel*>(this)->setToolTip(shown == text() ? QString() : text());
}

} // namespace app
