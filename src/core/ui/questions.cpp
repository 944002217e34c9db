/*
 * Builds a modal question box whose button labels are looked up at each call, so a language change
 * shows in the next question.
 */
#include "core/ui/questions.h"

#include "core/i18n.h"

#include <QPushButton>

namespace ravelk {

QMessageBox::StandardButton ask_question(QWidget *parent, const QString &title, const QString &text,
                                         const QString &yes_key, const QString &no_key)
{
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, parent);
    box.button(QMessageBox::Yes)->setText(tr(yes_key));
    box.button(QMessageBox::No)->setText(tr(no_key));
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    const int answer = box.exec();
    // exec() returns a plain int; anything other than Yes is folded into No.
    return answer == QMessageBox::Yes ? QMessageBox::Yes : QMessageBox::No;
}

} // namespace ravelk
