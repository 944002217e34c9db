/*
 * Reads the widget's present value first and calls the Qt setter only on a difference. The widget
 * pointer must not be null.
 */
#include "core/ui/widget_updates.h"

#include <QLabel>
#include <QLineEdit>
#include <QWidget>

namespace ravelk::ui {

bool set_style_sheet(QWidget *widget, const QString &style)
{
    if (widget->styleSheet() == style)
        return false;
    widget->setStyleSheet(style);
    return true;
}

bool set_tool_tip(QWidget *widget, const QString &tip)
{
    if (widget->toolTip() == tip)
        return false;
    widget->setToolTip(tip);
    return true;
}

bool set_text(QLabel *label, const QString &text)
{
    if (label->text() == text)
        return false;
    label->setText(text);
    return true;
}

bool set_text(QLineEdit *edit, const QString &text)
{
    // Skipping an equal text also keeps the cursor, selection and undo history, which setText()
    // resets.
    if (edit->text() == text)
        return false;
    edit->setText(text);
    return true;
}

} // namespace ravelk::ui
