/*
 * Creates the printer submenu once and then brings its entries and the status label into line with
 * a StatusView, as often as the caller asks.
 */
#include "links/ui/printer_menu.h"

#include "core/i18n.h"
#include "core/ui/widget_updates.h"
#include "links/printer_settings.h"

#include <QAction>
#include <QActionGroup>
#include <QLabel>
#include <QMenu>

namespace ravelk::printer {

// The menus and actions belong to their parent menus, so the returned struct holds plain pointers
// that are valid only while file_menu lives. No target is checked until show() runs.
PrinterMenu build_printer_menu(QMenu *file_menu)
{
    PrinterMenu m;
    m.menu = file_menu->addMenu(tr("ui.a4b0504a9ca07482"));
    m.enable = m.menu->addAction(tr("ui.b9aa07a88ad876a6"));
    m.enable->setCheckable(true);
    m.target_menu = m.menu->addMenu(tr("ui.f7e8288457207f12"));
    m.target_group = new QActionGroup(m.target_menu);
    m.target_group->setExclusive(true);
    for (const QString &code : {PrinterSettings::RX, PrinterSettings::TX, PrinterSettings::RXTX}) {
        QAction *entry = m.target_menu->addAction(target_label(code));
        entry->setCheckable(true);
        // show() finds the entry by this code, so the label can change with the language.
        entry->setData(code);
        m.target_group->addAction(entry);
    }
    m.settings = m.menu->addAction(tr("ui.e6bd16e972202ee5"));
    m.menu->addSeparator();
    m.test = m.menu->addAction(tr("ui.31e09374eb512fb7"));
    m.clear = m.menu->addAction(tr("ui.24a47e8beee7d43e"));
    return m;
}

// setChecked() emits toggled on a change but not triggered, so a refresh does not look like a
// user's click to a handler of triggered. A target that matches no code leaves all entries
// unchecked.
void PrinterMenu::show(const StatusView &view) const
{
    enable->setChecked(view.enable_checked);
    enable->setText(view.enable_text);
    for (QAction *entry : target_group->actions())
        entry->setChecked(entry->data().toString() == view.target);
}

void show_status(QLabel *label, const StatusView &view)
{
    // Shown again four times a second: only what changed reaches the label.
    label->setTextFormat(Qt::PlainText);
    ui::set_text(label, view.text);
    label->setVisible(view.visible);
    // The empty sheet takes the problem colour off again once the problem is gone.
    ui::set_style_sheet(label, view.problem ? QStringLiteral("color: %1;").arg(QString::fromLatin1(PROBLEM_COLOUR))
                                            : QString());
    ui::set_tool_tip(label, view.tooltip);
}

} // namespace ravelk::printer
