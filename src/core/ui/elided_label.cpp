/*
 * Draws a fixed number of text lines, each cut to the current width. One function works out the
 * visible lines, and both the painting and the test for cut text use it, so the tooltip appears
 * exactly when the drawn text differs from the whole. The size hints count the configured lines,
 * not those in the text, which keeps the height steady as the text changes.
 */
#include "core/ui/elided_label.h"

#include <QEvent>
#include <QHelpEvent>
#include <QPainter>
#include <QStyle>
#include <QToolTip>
#include <algorithm>

namespace ravelk {

ElidedLabel::ElidedLabel(QWidget *parent, int lines) : QLabel(parent), lines_(std::max(1, lines))
{
    // Markup would break the splitting at newlines and the measuring, which both work on the raw
    // characters.
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QRect ElidedLabel::text_rect() const
{
    const int m = margin();
    return contentsRect().adjusted(m, m, -m, -m);
}

// With two lines allowed, the text "a", "b", "c" on three lines gives "a" and "b…": the mark is
// added before the width is applied, so a narrow label still cuts that line.
QStringList ElidedLabel::shown_lines() const
{
    const QStringList all = text().split(QLatin1Char('\n'));
    const QFontMetrics metrics = fontMetrics();
    const int width = std::max(0, text_rect().width());
    QStringList shown;
    for (int i = 0; i < std::min<int>(lines_, int(all.size())); ++i) {
        QString line = all.at(i);
        // Lines that do not fit the label's height end the last one shown.
        if (i == lines_ - 1 && all.size() > lines_)
            line += QChar(0x2026);
        shown.append(metrics.elidedText(line, Qt::ElideRight, width));
    }
    return shown;
}

bool ElidedLabel::elided() const
{
    const QStringList all = text().split(QLatin1Char('\n'));
    if (all.size() > lines_)
        return true;
    // From here the text has no more lines than are shown, so the two lists match index by index.
    const QStringList shown = shown_lines();
    for (int i = 0; i < shown.size(); ++i)
        if (shown.at(i) != all.at(i))
            return true;
    return false;
}

QSize ElidedLabel::sizeHint() const
{
    const QFontMetrics metrics = fontMetrics();
    int width = 0;
    const QStringList all = text().split(QLatin1Char('\n'));
    for (int i = 0; i < std::min<int>(lines_, int(all.size())); ++i)
        width = std::max(width, metrics.horizontalAdvance(all.at(i)));
    const QMargins margins = contentsMargins();
    const int m = 2 * margin();
    // For three lines, a font height of 15 and a line spacing of 17, this is 15 + 2 * 17 = 49.
    const int height = metrics.height() + (lines_ - 1) * metrics.lineSpacing();
    return {width + margins.left() + margins.right() + m, height + margins.top() + margins.bottom() + m};
}

QSize ElidedLabel::minimumSizeHint() const
{
    const QSize hint = sizeHint();
    const QMargins margins = contentsMargins();
    const int ellipsis = fontMetrics().horizontalAdvance(QChar(0x2026));
    // The label may shrink to the width of a single ellipsis, or less if its text is narrower
    // still; the height does not give way.
    return {std::min(hint.width(), ellipsis + margins.left() + margins.right() + 2 * margin()), hint.height()};
}

bool ElidedLabel::event(QEvent *event)
{
    if (event->type() == QEvent::ToolTip && elided()) {
        const QString own = toolTip();
        QToolTip::showText(static_cast<QHelpEvent *>(event)->globalPos(),
                           own.isEmpty() ? text() : text() + QStringLiteral("\n\n") + own, this);
        // Reported as handled, so QLabel does not show its own tooltip as well.
        return true;
    }
    return QLabel::event(event);
}

void ElidedLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    drawFrame(&painter);
    const QRect area = text_rect();
    const QFontMetrics metrics = fontMetrics();
    const QStringList shown = shown_lines();
    // The block of lines sits where the alignment puts it; each line keeps
    // the horizontal alignment.
    const int block = metrics.height() + (int(shown.size()) - 1) * metrics.lineSpacing();
    // In an area 50 high, a block of 32 that is centred vertically starts 9 below the top.
    int top = area.top();
    if (alignment() & Qt::AlignVCenter)
        top += (area.height() - block) / 2;
    else if (alignment() & Qt::AlignBottom)
        top += area.height() - block;
    const Qt::Alignment horizontal = (alignment() & Qt::AlignHorizontal_Mask) | Qt::AlignTop;
    for (const QString &line : shown) {
        const QRect row(area.left(), top, area.width(), metrics.height());
        style()->drawItemText(&painter, row, int(horizontal) | Qt::TextSingleLine, palette(), isEnabled(), line,
                              foregroundRole());
        top += metrics.lineSpacing();
    }
}

} // namespace ravelk
