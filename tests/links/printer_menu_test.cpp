// The "RTTY printer" submenu and the status label as a StatusView shows them.
#include "links/ui/printer_menu.h"

#include "core/i18n.h"

#include <QAction>
#include <QActionGroup>
#include <QLabel>
#include <QMenu>
#include <QWidget>
#include <gtest/gtest.h>

namespace ravelk::printer {
namespace {

TEST(PrinterMenu, EntriesInOrderAndFollowingTheStatus)
{
    QMenu file;
    const PrinterMenu m = build_printer_menu(&file);
    ASSERT_EQ(file.actions().size(), 1);
    EXPECT_EQ(file.actions()[0]->menu(), m.menu);
    EXPECT_EQ(m.menu->title(), tr("ui.a4b0504a9ca07482"));
    QStringList texts;
    for (QAction *a : m.menu->actions())
        texts << (a->isSeparator() ? QStringLiteral("-") : a->text());
    EXPECT_EQ(texts, (QStringList {tr("ui.b9aa07a88ad876a6"), tr("ui.f7e8288457207f12"), tr("ui.e6bd16e972202ee5"), "-",
                                   tr("ui.31e09374eb512fb7"), tr("ui.24a47e8beee7d43e")}));
    EXPECT_TRUE(m.enable->isCheckable());
    QStringList codes;
    for (QAction *a : m.target_menu->actions()) {
        codes << a->data().toString();
        EXPECT_EQ(a->text(), target_label(a->data().toString()));
        EXPECT_TRUE(a->isCheckable());
    }
    EXPECT_EQ(codes, (QStringList {"RX", "TX", "RXTX"}));
    EXPECT_TRUE(m.target_group->isExclusive());

    QWidget bar;
    QLabel label(&bar);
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
        EXPECT_EQ(label.textFormat(), Qt::PlainText);
        EXPECT_EQ(!label.isHidden(), view.visible);
        EXPECT_EQ(label.styleSheet().contains(PROBLEM_COLOUR), view.problem);
        EXPECT_EQ(label.toolTip(), view.tooltip);
    }
}

} // namespace
} // namespace ravelk::printer
