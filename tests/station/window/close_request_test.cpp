// A request from outside to end the program, on the GUI thread: the window
// closes through its own close, with no one left to answer.
#include "core/config.h"
#include "core/ui/prompts.h"
#include "station/window/close_request.h"
#include "station/main_window_probe.h"
#include "station/startup_support.h"
#include "support/test_support.h"

#include <QDialog>
#include <QTimer>
#include <gtest/gtest.h>

namespace ravelk {
namespace {

TEST(CloseRequest, DismissesAWaitingDialogThenClosesAsTheOperatorDoes)
{
    test::TemporaryRoot dir;
    test::PromptsScope scope;
    MainWindowProbe window(false);
    window.show();
    // A dialog of the window waits for an answer when the request comes.
    int answer = -1;
    bool closed_while_dialog_ran = false;
    QTimer::singleShot(0, &window, [&] {
        QDialog dialog(&window);
        dialog.setModal(true);
        QTimer::singleShot(50, &window, [&] { close_on_request(window, QStringLiteral("SIGTERM")); });
        answer = dialog.exec();
        closed_while_dialog_ran = !window.isVisible();
    });
    ASSERT_TRUE(test::wait_until([&] { return answer != -1 && !window.isVisible(); }, 10000));
    EXPECT_EQ(answer, QDialog::Rejected);
    EXPECT_FALSE(closed_while_dialog_ran) << "the dialog's caller finishes before the window closes";
    EXPECT_TRUE(window.state.closing());
    // The window's own close: the settings with the window's geometry.
    ConfigStore reread;
    EXPECT_TRUE(reread.data["ui"].contains("window"));
    // From now on no one answers: messages go to standard error.
    EXPECT_NE(dynamic_cast<UnattendedPrompts *>(&prompts()), nullptr);
    const QString log = QString::fromUtf8(test::read_file(dir.filePath(QStringLiteral("var/diagnostics/app.log"))));
    EXPECT_TRUE(log.contains(QStringLiteral(" INFO SIGTERM received: closing the window\n"))) << log.toStdString();
}

}  // namespace
}  // namespace ravelk
