/*
 * Shows a small popup note beside a control, with wrapped text and an optional button. showBelow
 * builds the hint, whose constructor fixes its size, then has placeHint turn that size and the
 * anchor's global rectangle into a position before showing it. The button closes the hint and runs
 * the follow-up, while Escape only closes it. A closed hint deletes itself, so the pointer
 * showBelow returns must not be used afterwards.
 */
#include "app/hints/hintpopover.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>

namespace app {

namespace {
// Lines longer than this wrap; the hint grows taller instead of wider.
constexpr int kWidestText = 440;
} // namespace

// The anchor must not be null: its window becomes the parent, and destroying that window destroys
// the hint.
HintPopover::HintPopover(QWidget* anchor, const QString& text, const QString& buttonTitle,
                         std::function<void()> followUp)
    : QFrame(anchor->window(), Qt::Popup), followUp_(std::move(followUp)) {
    setObjectName(QStringLiteral("hintPopover"));
    setAttribute(Qt::WA_DeleteOnClose);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, background());
    pal.setColor(QPalette::WindowText, Qt::black);
    setPalette(pal);
    setAutoFillBackground(true);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 14, 14, 14);
    label_ = new QLabel(this);
    label_->setObjectName(QStringLiteral("toolTipLabel"));
    label_->setTextFormat(Qt::PlainText);
    label_->setWordWrap(true);
    label_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label_->setText(text);
    layout->addWidget(label_, 1);
    if (!buttonTitle.isEmpty()) {
        button_ = new QPushButton(buttonTitle, this);
        button_->setObjectName(QStringLiteral("iknowThisButton"));
        connect(button_, &QPushButton::clicked, this, &HintPopover::pressed);
        layout->addWidget(button_, 0, Qt::AlignRight);
    }

    // As wide as the longest line needs (within bounds), then as tall as the wrapped text needs.
    const QMargins m = layout->contentsMargins();
    int widest = 0;
    for (const QString& line : text.split(QLatin1Char('\n')))
        widest = std::max(widest, label_->fontMetrics().horizontalAdvance(line));
    // A longest line of 300 pixels gives 300 + 28 + 4 = 332, one of 600 gives 440 + 32 = 472,
    // unless minimumSide is larger.
    const int width = std::max(minimumSide, std::min(widest, kWidestText) + m.left() + m.right() + 4);
    const int height = std::max(minimumSide, layout->heightForWidth(width));
    resize(width, height);
}

QPoint placeHint(const QRect& area, const QRect& anchor, const QSize& hint) {
    // The inner max keeps the clamp's bounds in order; a hint wider than the area starts at its
    // left edge.
    const int x = std::clamp(anchor.x() + anchor.width() / 2 - hint.width() / 2, area.left(),
                             std::max(area.left(), area.right() + 1 - hint.width()));
    const int below = anchor.bottom() + 1;
    const int above = anchor.top() - hint.height();
    int y = below;
    // With an area from 0 to 1079, an anchor from 980 to 999 and a hint 100 high, below is 1000
    // and would end at 1100, so the hint goes above, at 880.
    if (below + hint.height() > area.bottom() + 1)
        y = above >= area.top()
                ? above
                : std::clamp(below, area.top(), std::max(area.top(), area.bottom() + 1 - hint.height()));
    return {x, y};
}

HintPopover* HintPopover::showBelow(QWidget* anchor, const QString& text, const QString& buttonTitle,
                                    std::function<void()> followUp) {
    auto* hint = new HintPopover(anchor, text, buttonTitle, std::move(followUp));
    const QRect at(anchor->mapToGlobal(QPoint(0, 0)), anchor->size());
    QScreen* screen = anchor->screen();
    hint->move(screen ? placeHint(screen->availableGeometry(), at, hint->size())
                      : QPoint(at.center().x() - hint->width() / 2, at.bottom() + 1));
    hint->show();
    return hint;
}

void HintPopover::pressed() {
    // Only this hint closes, and only its own follow-up runs.
    std::function<void()> followUp = std::move(followUp_);
    // Closing schedules deletion, so the follow-up already sits in a local and no longer depends
    // on the member.
    close();
    if (followUp)
        followUp();
}

void HintPopover::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QFrame::keyPressEvent(event);
}

} // namespace app
