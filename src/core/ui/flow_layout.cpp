/*
 * Keeps the widgets in the order they were added and lays the visible ones out again, row by row,
 * whenever the owner reports a width. Hidden or deleted widgets take no cell, and a widget shown
 * again gets its place at the next reflow.
 */
#include "core/ui/flow_layout.h"

#include <QWidget>
#include <algorithm>

namespace ravelk {

namespace {
constexpr int SPACING = 6;
}

FlowLayout::FlowLayout(QWidget *parent) : QGridLayout(parent)
{
    setContentsMargins(0, 0, 0, 0);
    setSpacing(SPACING);
}

void FlowLayout::addWidget(QWidget *widget)
{
    const int column = int(widgets_.size());
    widgets_.append(widget);
    QGridLayout::addWidget(widget, 0, column);
}

void FlowLayout::addLayout(QLayout *layout)
{
    auto *holder = new QWidget;
    holder->setLayout(layout);
    addWidget(holder);
}

void FlowLayout::addSpacing(int) {}

void FlowLayout::addStretch(int) {}

void FlowLayout::reflow(int width)
{
    QList<QWidget *> visible;
    for (const auto &widget : widgets_)
        if (widget && !widget->isHidden())
            visible.append(widget.data());
    if (visible.isEmpty())
        return;
    const int count = int(visible.size());
    int chosen = 1;
    // Tries the most columns first. Widths 100, 50 and 80 in a width of 200: three columns need
    // 230 + 12 = 242, two need 100 + 50 + 6 = 156, so two are chosen. One column stays the answer
    // even when it does not fit.
    for (int n = count; n >= 1; --n) {
        std::vector<int> column_width(std::size_t(n), 0);
        for (int i = 0; i < count; ++i) {
            const QWidget *w = visible[i];
            const int need = std::max({w->sizeHint().width(), w->minimumSizeHint().width(), w->minimumWidth()});
            column_width[std::size_t(i % n)] = std::max(column_width[std::size_t(i % n)], need);
        }
        int total = SPACING * (n - 1);
        for (int c : column_width)
            total += c;
        if (total <= width) {
            chosen = n;
            break;
        }
    }
    if (chosen == columns_ && visible == placed_)
        return;
    // Each widget leaves its old cell first, or the grid would hold it twice; removeWidget() does
    // not delete it.
    for (const auto &widget : widgets_)
        if (widget)
            removeWidget(widget.data());
    for (int i = 0; i < count; ++i)
        QGridLayout::addWidget(visible[i], i / chosen, i % chosen);
    columns_ = chosen;
    placed_ = visible;
    invalidate();
}

} // namespace ravelk
