/*
 * Paints a rounded bar filled by the value's place between minimum and maximum. The setters share
 * one helper that asks for a repaint only on a real change, and painting works out the fraction
 * afresh.
 */
#include "app/mainwindow/levelbar.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace app {

LevelBar::LevelBar(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void LevelBar::changed(double& field, double v) {
    if (field == v)
        return;
    field = v;
    update();
}

void LevelBar::setMinValue(double v) {
    changed(min_, v);
}

void LevelBar::setMaxValue(double v) {
    changed(max_, v);
}

void LevelBar::setDoubleValue(double v) {
    changed(value_, v);
}

double LevelBar::fraction() const {
    const double range = max_ - min_;
    // The negated test also catches a NaN range. From 0 to 200, a value of 50 gives 0.25 and 250
    // is clamped to 1.
    if (!(range > 0.0) || !std::isfinite(value_))
        return 0.0;
    return std::clamp((value_ - min_) / range, 0.0, 1.0);
}

void LevelBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Half a pixel inward, the thin outline falls on whole pixels within the widget.
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const double radius = std::min(4.0, frame.height() / 2);
    QPainterPath outline;
    outline.addRoundedRect(frame, radius, radius);
    p.fillPath(outline, palette().color(QPalette::Base));
    const double f = fraction();
    if (f > 0.0) {
        p.save();
        // The clip cuts the square-edged fill to the rounded corners.
        p.setClipPath(outline);
        p.fillRect(QRectF(frame.left(), frame.top(), frame.width() * f, frame.height()),
                   palette().color(QPalette::Highlight));
        p.restore();
    }
    p.setPen(palette().color(QPalette::Mid));
    p.drawPath(outline);
}

} // namespace app
