/*
 * Three group boxes that carry an extra child on their frame: a hint or a control at the top
 * right, or a caption at the bottom right. No layout manages that child, so each box sizes and
 * moves it by hand when built and after every resize. The footer box also paints its own frame,
 * shortened to meet the caption.
 */
#include "core/ui/hint_group.h"

#include <QLabel>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionGroupBox>
#include <QStylePainter>
#include <algorithm>

namespace ravelk {
namespace {

const QString CAPTION_STYLE = QStringLiteral("background: #fffaf2; color: #a35108; padding: 0 4px;");
const QString CONTROL_STYLE = QStringLiteral("background: #fffdf9; padding: 0 4px;");

int title_width(const QGroupBox *box)
{
    return box->fontMetrics().horizontalAdvance(box->title());
}

} // namespace

HintGroupBox::HintGroupBox(const QString &title, const QString &hint, QWidget *parent)
    : QGroupBox(title, parent), hint_(new QLabel(hint, this))
{
    hint_->setStyleSheet(CAPTION_STYLE);
    place_hint();
}

void HintGroupBox::resizeEvent(QResizeEvent *event)
{
    QGroupBox::resizeEvent(event);
    place_hint();
}

void HintGroupBox::place_hint()
{
    hint_->adjustSize();
    const int w = hint_->width();
    hint_->move(width() - w - 12, 0);
    // The hint gives way to the title: in a box 300 wide with a title of 80, a hint of up to 180
    // is shown and a wider one is hidden until the box grows.
    hint_->setVisible(width() - title_width(this) - 40 >= hint_->sizeHint().width());
}

HeaderControlGroupBox::HeaderControlGroupBox(const QString &title, QWidget *control, QWidget *parent)
    : QGroupBox(title, parent), control_(control)
{
    // Makes the box the control's owner, which deletes it along with itself.
    control_->setParent(this);
    control_->setStyleSheet(CONTROL_STYLE);
    // setParent() leaves a widget hidden, so it has to be shown again.
    control_->show();
    place_control();
}

QSize HeaderControlGroupBox::minimumSizeHint() const
{
    QSize hint = QGroupBox::minimumSizeHint();
    // Unlike a hint, the control is never hidden for lack of room, so the box asks for enough
    // width for title and control side by side.
    hint.setWidth(std::max(hint.width(), title_width(this) + control_->sizeHint().width() + 40));
    return hint;
}

void HeaderControlGroupBox::resizeEvent(QResizeEvent *event)
{
    QGroupBox::resizeEvent(event);
    place_control();
}

void HeaderControlGroupBox::place_control()
{
    control_->adjustSize();
    // In a box that is too narrow the control stays at the left edge instead of sliding out of
    // view.
    control_->move(std::max(0, width() - control_->width() - 12), 0);
    control_->raise();
}

FooterHintGroupBox::FooterHintGroupBox(const QString &title, QWidget *parent)
    : QGroupBox(title, parent), footer_(new QLabel(this))
{
    footer_->setStyleSheet(CAPTION_STYLE);
    place_footer();
}

void FooterHintGroupBox::set_footer(const QString &text)
{
    footer_->setText(text);
    place_footer();
    // The frame's lower edge depends on the caption's height, so the box itself is repainted too.
    update();
}

void FooterHintGroupBox::resizeEvent(QResizeEvent *event)
{
    QGroupBox::resizeEvent(event);
    place_footer();
}

void FooterHintGroupBox::place_footer()
{
    footer_->adjustSize();
    footer_->move(std::max(0, width() - footer_->width() - 12), height() - footer_->height());
    footer_->raise();
}

void FooterHintGroupBox::paintEvent(QPaintEvent *)
{
    // The frame's bottom edge runs through the middle of the caption.
    QStylePainter painter(this);
    QStyleOptionGroupBox option;
    initStyleOption(&option);
    // Half the caption's height, rounded up: 17 gives 9.
    const int raise = (footer_->height() + 1) / 2;
    option.rect.setBottom(option.rect.bottom() - raise);
    painter.drawComplexControl(QStyle::CC_GroupBox, option);
}

} // namespace ravelk
