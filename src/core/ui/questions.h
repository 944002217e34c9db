#pragma once
// The shared yes/no question: its buttons follow the program's language,
// and No is the default.
#include <QMessageBox>
#include <QString>

namespace ravelk {

// Asks modally; `title` and `text` come already translated; the buttons
// show tr(yes_key) and tr(no_key). Escape and closing answer No.
QMessageBox::StandardButton ask_question(QWidget *parent, const QString &title, const QString &text,
                                         const QString &yes_key = QStringLiteral("qt.10"),
                                         const QString &no_key = QStringLiteral("qt.12"));

} // namespace ravelk
