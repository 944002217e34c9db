#pragma once
// Setters for views refreshed many times a second: each leaves the widget
// alone when the value is already in force. A style sheet set again, even to
// the same text, re-polishes the widget, recomputes its palette and font and
// lays its parents out again; a tool tip set again sends an event.
class QLabel;
class QLineEdit;
class QString;
class QWidget;

namespace ravelk::ui {

// Each returns true when it changed the widget.
bool set_style_sheet(QWidget *widget, const QString &style);
bool set_tool_tip(QWidget *widget, const QString &tip);
bool set_text(QLabel *label, const QString &text);
bool set_text(QLineEdit *edit, const QString &text);

} // namespace ravelk::ui
