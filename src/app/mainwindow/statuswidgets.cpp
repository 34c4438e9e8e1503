#include "app/mainwindow/statuswidgets.h"

#include <QPainter>
#include <QRegularExpression>
#include <QTimerEvent>

#include <climits>
#include <cmath>

namespace app {

namespace {
constexpr int kSpokes = 12;
constexpr int kDetailLines = 2;

// As tall as the lines are when wrapped text is laid out (a little more than the font's line
// spacing would say).
int detailHeight(const QFontMetrics& fm) {
    return fm.boundingRect(QRect(0, 0, 1000, 1000), int(Qt::TextWordWrap), QStringList(kDetailLines, QStringLiteral("X")).join(QLatin1Char('\n')))
        .height();
}

bool fitsIn(const QString& text, const QFontMetrics& fm, int width) {
    const QRect r = fm.boundingRect(QRect(0, 0, width, INT_MAX / 4), int(Qt::TextWordWrap), text);
    return r.width() <= width && r.height() <= detailHeight(fm);
}

// Where the file name of a detail text stands: a quoted name ("Removing 3 "x.mp3"..."), or the
// whole text when it is a name or a path itself (it ends in an extension, or holds a folder
// separator outside a " / " list). {-1, 0} when it names no file.
std::pair<qsizetype, qsizetype> fileNameSpan(const QString& text) {
    const qsizetype open = text.indexOf(QLatin1Char('"'));
    const qsizetype close = open < 0 ? -1 : text.indexOf(QLatin1Char('"'), open + 1);
    if (close > open + 1)
        return {open + 1, close - open - 1};
    static const QRegularExpression extension(QStringLiteral("\\.[A-Za-z0-9]{1,5}$"));
    if (extension.match(text).hasMatch() ||
        (text.contains(QLatin1Char('/')) && !text.contains(QStringLiteral(" / "))))
        return {0, text.size()};
    return {-1, 0};
}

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
        c.setAlphaF(animating() ? 1.0 - age * 0.07 : 0.35);
        pen.setColor(c);
        p.setPen(pen);
        p.save();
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
    if (shown == !isHidden())
        return;
    setHidden(!shown);
    // Sent past a QSignalBlocker on purpose: the spinner's size follows the box.
    const bool was = signalsBlocked();
    blockSignals(false);
    emit shownChanged(shown);
    blockSignals(was);
}

DetailLabel::DetailLabel(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

QSize DetailLabel::minimumSizeHint() const {
    return {40, detailHeight(fontMetrics())};
}

QSize DetailLabel::sizeHint() const {
    return {160, detailHeight(fontMetrics())};
}

namespace {

// The candidate of the largest size in [lo, hi] that fits the width, or `fallback` when none does.
// Candidates grow with their size, so a search over the size finds it.
template <typename Size, typename Make>
QString largestFitting(Size lo, Size hi, const Make& make, QString fallback, const QFontMetrics& fm, int width) {
    QString best = std::move(fallback);
    while (lo <= hi) {
        const Size mid = (lo + hi) / 2;
        QString candidate = make(mid);
        if (fitsIn(candidate, fm, width)) {
            best = std::move(candidate);
            lo = mid + 1;
        } else {
            hi = mid - 1;
        }
    }
    return best;
}

} // namespace

QString DetailLabel::fitted(const QString& text, const QFontMetrics& fm, int width) {
    if (text.isEmpty() || fitsIn(text, fm, width))
        return text;
    const auto [start, length] = fileNameSpan(text);
    if (start < 0) {
        // No file name: the longest start that fits with an ellipsis after it.
        const QString ellipsis(QChar(0x2026));
        return largestFitting(
            qsizetype(0), text.size() - 1, [&](qsizetype n) { return text.left(n).trimmed() + ellipsis; },
            ellipsis, fm, width);
    }
    // The words around the name stay whole; the name gives up its middle until all fits.
    const QString before = text.left(start);
    const QString name = text.mid(start, length);
    const QString after = text.mid(start + length);
    const auto withName = [&](int room) { return before + fm.elidedText(name, Qt::ElideMiddle, room) + after; };
    return largestFitting(0, fm.horizontalAdvance(name), withName, withName(0), fm, width);
}

void DetailLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRect room = contentsRect();
    p.setPen(palette().color(QPalette::WindowText));
    const QString shown = fitted(text(), fontMetrics(), room.width());
    p.drawText(room, int(alignment() | Qt::TextWordWrap), shown);
    // Set here rather than on every change: the words set texts with the label's signals blocked.
    if (toolTip() != text())
        const_cast<DetailLabel*>(this)->setToolTip(shown == text() ? QString() : text());
}

} // namespace app
