// The HAMLOG and zLog settings dialogs over a real integration controller:
// what they store, what they refuse, the HAMLOG connection check as the one
// HAMLOG job, and "Save & connect / retry" cutting the link's pause short.
#include "links/ui/integration_dialog.h"

#include "core/config.h"
#include "core/diagnostics.h"
#include "core/error.h"
#include "core/i18n.h"
#include "core/paths.h"
#include "core/ui/prompts.h"
#include "fake_hamlog.h"
#include "links/integration.h"
#include "links/zserver_peer.h"
#include "support/qso_builder.h"
#include "support/test_support.h"
#include "support/ui_text.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using ravelk::test::ui_text;
using ravelk::test::ui_text_beginning;

namespace ravelk {
namespace {

using integration::HamlogSettingsDialog;
using integration::IntegrationController;
using integration::ZLogSettingsDialog;
using test::wait_until;

struct Recorder : Prompts {
    QStringList texts;
    void message(Kind, QWidget *, const QString &, const QString &text) override { texts << text; }
    bool question(QWidget *, const QString &, const QString &, bool d) override { return d; }
};

struct Host : integration::IntegrationHost {
    explicit Host(ConfigStore &s) : store(s) {}
    ConfigStore &store;
    ConfigStore &settings_store() override { return store; }
    bool closing() const override { return false; }
    void show_status(const QString &, int) override {}
    void warn(const QString &, const QString &text) override { prompts().warning(nullptr, QString(), text); }
};

class IntegrationDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        set_prompts(&recorder);
        diagnostics::configure(dir.filePath(QStringLiteral("var/diagnostics")));
    }
    void TearDown() override
    {
        controller.reset();
        ConfigStore::set_write_fault_for_tests({});
        set_prompts(nullptr);
        diagnostics::configure(QString());
    }
    IntegrationController &make(zserver_link::ZServerLink::Timing timing = {})
    {
        controller = std::make_unique<IntegrationController>(host, dir.filePath(QStringLiteral("var")), nullptr,
                                                              hamlog.factory(), timing);
        return *controller;
    }
    ConfigStore reread() const
    {
        return ConfigStore(dir.filePath(QStringLiteral("config/ravelk.json")),
                           dir.filePath(QStringLiteral("config/macros.json")));
    }

    struct RootOverride {
        explicit RootOverride(const QTemporaryDir &d) { paths::override_root(d.path()); }
        ~RootOverride() { paths::override_root({}); }
    };
    QTemporaryDir dir;
    RootOverride root{dir};
    ConfigStore store{dir.filePath(QStringLiteral("config/ravelk.json")),
                      dir.filePath(QStringLiteral("config/macros.json"))};
    Host host{store};
    Recorder recorder;
    test::FakeHamlog hamlog;
    std::unique_ptr<IntegrationController> controller;
};

TEST_F(IntegrationDialogTest, HamlogDialogStoresItsTwoSettingsAndIsNotReloaded)
{
    store.data["hamlog"] = Json{{"enabled", true}, {"auto_save", true}};
    HamlogSettingsDialog dialog(make(), nullptr);
    EXPECT_TRUE(dialog.enabled_box()->isChecked());
    EXPECT_EQ(dialog.save_choice()->currentIndex(), 1);

    // Unticked and cancelled: shown again, the box stays as it was left.
    dialog.show();
    dialog.enabled_box()->setChecked(false);
    dialog.reject();
    dialog.show();
    EXPECT_FALSE(dialog.enabled_box()->isChecked());
    EXPECT_TRUE(store.data["hamlog"]["enabled"].get<bool>());

    // A failed save puts the section back and keeps the dialog open.
    ConfigStore::set_write_fault_for_tests([](const QString &) { throw IoError(QStringLiteral("disk full")); });
    dialog.save_choice()->setCurrentIndex(0);
    dialog.save();
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_TRUE(store.data["hamlog"]["enabled"].get<bool>());
    EXPECT_TRUE(store.data["hamlog"]["auto_save"].get<bool>());
    ASSERT_EQ(recorder.texts.size(), 1);
    EXPECT_TRUE(recorder.texts[0].contains(QStringLiteral("disk full")));

    ConfigStore::set_write_fault_for_tests({});
    dialog.save();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_FALSE(reread().flag({"hamlog", "enabled"}, true));
    EXPECT_FALSE(reread().flag({"hamlog", "auto_save"}, true));
}

#ifndef _WIN32
TEST_F(IntegrationDialogTest, HamlogCannotBeSwitchedOnWhereHamlogCannotRun)
{
    // The program's own controller: no channel given, none on this platform.
    controller = std::make_unique<IntegrationController>(host, dir.filePath(QStringLiteral("var")), nullptr);
    ASSERT_FALSE(controller->hamlog_available());
    // Settings brought over from a station where the link was on.
    store.data["hamlog"] = Json{{"enabled", true}, {"auto_save", true}};
    // A QSO logged before the settings are opened goes nowhere, quietly.
    controller->record(test::make_qso("JA1ABC"));
    EXPECT_FALSE(controller->busy);
    EXPECT_TRUE(recorder.texts.isEmpty());
    HamlogSettingsDialog dialog(*controller, nullptr);
    EXPECT_FALSE(dialog.enabled_box()->isChecked());

    dialog.enabled_box()->click();
    EXPECT_FALSE(dialog.enabled_box()->isChecked());
    ASSERT_EQ(recorder.texts.size(), 1);
    EXPECT_EQ(recorder.texts[0],
              ui_text(u"HAMLOG integration requires Windows. Start HAMLOG and RAVELK on Windows."));

    dialog.save();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_FALSE(reread().flag({"hamlog", "enabled"}, true));
    EXPECT_TRUE(reread().flag({"hamlog", "auto_save"}, false));
    // Nor can the link be stored as on by any other way.
    EXPECT_THROW(controller->save_hamlog_settings(true, false), Error);
    EXPECT_FALSE(reread().flag({"hamlog", "enabled"}, true));
}
#endif

TEST_F(IntegrationDialogTest, HamlogCheckRunsAsTheOneHamlogJob)
{
    IntegrationController &c = make();
    HamlogSettingsDialog dialog(c, nullptr);
    dialog.check_button()->click();
    EXPECT_FALSE(dialog.check_button()->isEnabled());
    EXPECT_EQ(dialog.result_line()->text(), ui_text(u"Communicating with HAMLOG…"));
    ASSERT_TRUE(wait_until([&] { return !c.busy; }));
    EXPECT_TRUE(dialog.check_button()->isEnabled());
    EXPECT_EQ(dialog.result_line()->text(),
              ui_text(u"Response received: {title}")
                  .replace(QStringLiteral("{title}"), QStringLiteral("Turbo HAMLOG/Win")));
    EXPECT_EQ(hamlog.changing_requests(), 0);

    // While another HAMLOG job runs: the controller's box, nothing else.
    const QString before = dialog.result_line()->text();
    c.busy = true;
    dialog.check_button()->click();
    c.busy = false;
    EXPECT_EQ(recorder.texts.value(0),
              ui_text(u"HAMLOG communication is in progress. Wait for it to finish."));
    EXPECT_TRUE(dialog.check_button()->isEnabled());
    EXPECT_EQ(dialog.result_line()->text(), before);

    // HAMLOG gone: a warning, the result line keeps its text.
    hamlog.respond = false;
    dialog.check_button()->click();
    ASSERT_TRUE(wait_until([&] { return !c.busy; }));
    EXPECT_EQ(recorder.texts.back(), ui_text_beginning(u"HAMLOG did not respond normally."));
    EXPECT_EQ(dialog.result_line()->text(), before);
}

TEST_F(IntegrationDialogTest, ZLogDialogChecksStoresAndConnectsAtOnce)
{
    zserver_link::ZServerLink::Timing slow;
    slow.retry = 60.0;  // only the button can cut this pause short
    slow.connect = 1.0;
    IntegrationController &c = make(slow);
    bool exported = false;
    ZLogSettingsDialog dialog(c, nullptr, [&] { exported = true; });
    EXPECT_EQ(dialog.pc_name_field()->text(), QStringLiteral("RAVELK"));
    EXPECT_EQ(dialog.pc_name_field()->maxLength(), 20);
    EXPECT_EQ(dialog.operator_field()->maxLength(), 20);
    dialog.export_button()->click();
    EXPECT_TRUE(exported);
    EXPECT_FALSE(ZLogSettingsDialog(c, nullptr).export_button()->isEnabled());

    // An empty client name is refused; the stored section stays as it was.
    const Json stored = store.data.contains("zlog") ? store.data["zlog"] : Json();
    dialog.pc_name_field()->clear();
    EXPECT_FALSE(dialog.apply());
    EXPECT_EQ(recorder.texts.value(0), tr("zlink.bad_options"));
    EXPECT_EQ(store.data.contains("zlog") ? store.data["zlog"] : Json(), stored);

    // The server is not up yet: the link fails and waits out its pause.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const int port = probe.serverPort();
    probe.close();
    dialog.pc_name_field()->setText(QStringLiteral(" RAVELK-2 "));
    dialog.operator_field()->setText(QStringLiteral("  ja9xyz "));
    dialog.host_field()->setText(QStringLiteral("127.0.0.1"));
    dialog.port_field()->setValue(port);
    dialog.connect_now();
    EXPECT_TRUE(dialog.enabled_box()->isChecked());
    EXPECT_EQ(store.data["zlog"]["operator"], "JA9XYZ");
    EXPECT_EQ(store.data["zlog"]["pc_name"], "RAVELK-2");
    EXPECT_TRUE(reread().flag({"zlog", "enabled"}));
    ASSERT_TRUE(wait_until([&] { return c.zlink->snapshot().state == QStringLiteral("zlink.error"); }, 5000));

    // The server comes up; "Save & connect / retry" connects now, not in a minute.
    test::ZServerPeer peer(port);
    dialog.connect_button()->click();
    ASSERT_TRUE(wait_until([&] { return c.zlink->snapshot().state == QStringLiteral("zlink.connected"); }, 5000));
    EXPECT_EQ(peer.connections, 1);
    dialog.reload();
    EXPECT_EQ(dialog.status_line()->text(), c.zstatus_text());

    // Saving closes the dialog; reload shows the stored values again.
    dialog.operator_field()->setText(QStringLiteral("xx"));
    dialog.reload();
    EXPECT_EQ(dialog.operator_field()->text(), QStringLiteral("JA9XYZ"));
    dialog.show();
    dialog.save();
    EXPECT_FALSE(dialog.isVisible());
}

} // namespace
} // namespace ravelk
