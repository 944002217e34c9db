// The "RTTY printer" submenu and the status label as a StatusView shows them.
#include "links/ui/printer_menu.h"

#include "core/i18n.h"
#include "support/ui_text.h"

#include <QAction>
#include <QActionGroup>
#include <QLabel>
#include <QMenu>
#include <QWidget>
#include <gtest/gtest.h>

using ravelk::test::ui_text;

namespace ravelk::printer {
namespace {

TEST(PrinterMenu, EntriesInOrderAndFollowingTheStatus)
{
    QMenu file;
    const PrinterMenu m = build_printer_menu(&file);
    // The next line indexes this list, so a wrong size has to end the test here.
    ASSERT_EQ(file.actions().size(), 1);
    EXPECT_EQ(file.actions()[0]->menu(), m.menu);
    EXPECT_EQ(m.menu->title(), ui_text(u"RTTY printer"));
    QStringList texts;
    // Separators are written as a dash so that their place is checked together with the order of
    // the entries.
    for (QAction *a : m.menu->actions())
        texts << (a->isSeparator() ? QStringLiteral("-") : a->text());
    EXPECT_EQ(texts, (QStringList{ui_text(u"Enable printer output"), ui_text(u"Print content"),
                                  ui_text(u"Printer settings…"), "-", ui_text(u"Test print"),
                                  ui_text(u"Clear print queue")}));
    EXPECT_TRUE(m.enable->isCheckable());
    QStringList codes;
    // The code in data() identifies a target and the text is only its label; gathering the codes
    // checks their order as well.
    for (QAction *a : m.target_menu->actions()) {
        codes << a->data().toString();
        EXPECT_EQ(a->text(), target_label(a->data().toString()));
        EXPECT_TRUE(a->isCheckable());
    }
    EXPECT_EQ(codes, (QStringList {"RX", "TX", "RXTX"}));
    EXPECT_TRUE(m.target_group->isExclusive());

    QWidget bar;
    QLabel label(&bar);
    // One menu and one label go through all three states, so a pass also fails when the one before
    // leaves something behind: the problem colour of an earlier state must be gone once the view
    // reports no problem.
    for (const auto &[snapshot, target] : {std::pair<Snapshot, QString> {{true, 1, "", "", 0, 0}, "RXTX"},
                                           std::pair<Snapshot, QString> {{false, 0, "error", "<b>x</b>", 1, 0}, "TX"},
                                           std::pair<Snapshot, QString> {{false, 0, "", "", 0, 0}, "RX"}}) {
        SCOPED_TRACE(target.toStdString());
        const StatusView view = status_view(snapshot, target);
        m.show(view);
        show_status(&label, view);
        EXPECT_EQ(m.enable->isChecked(), snapshot.enabled);
        EXPECT_EQ(m.enable->text(), view.enable_text);
        for (QAction *a : m.target_group->actions())
            EXPECT_EQ(a->isChecked(), a->data().toString() == target);
        EXPECT_EQ(label.text(), view.text);
        // Under Qt's automatic format, a text holding tags like those in the second snapshot's
        // detail could be rendered as rich text.
        EXPECT_EQ(label.textFormat(), Qt::PlainText);
        // The parent widget is never shown, so isVisible() would be false in each pass; isHidden()
        // tells whether the label itself was hidden.
        EXPECT_EQ(!label.isHidden(), view.visible);
        EXPECT_EQ(label.styleSheet().contains(PROBLEM_COLOUR), view.problem);
        EXPECT_EQ(label.toolTip(), view.tooltip);
    }
}

} // namespace
} // namespace ravelk::printer
