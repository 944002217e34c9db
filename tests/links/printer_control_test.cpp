// The main window's side of the printer: the port rule, the status line and
// the menu and dialog actions, with a real settings store on disk and the
// printer simulator on a pseudo-terminal behind the platform's serial port.
#include "links/printer_control.h"
#include "printer_sim.h"

#include "core/config.h"
#include "core/diagnostics.h"
#include "core/error.h"
#include "core/i18n.h"
#include "core/paths.h"
#include "core/station_settings.h"
#include "links/settings_checks.h"
#include "support/test_support.h"
#include "support/ui_text.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using ravelk::test::ui_text;

namespace ravelk::printer {
namespace {

// A profile record or the top level: the radio and external-control ports.
Json sections(const char *model, const Json &radio_port, const char *external_port)
{
    Json s = Json::object();
    s["radio"] = Json::object();
    // A null pointer leaves the key out, while "" stores an empty text, and the rule tells them
    // apart: a profile without a model still claims its radio port. A null radio port is left out
    // in the same way below.
    if (model)
        s["radio"]["model"] = model;
    if (!radio_port.is_null())
        s["radio"]["com_port"] = radio_port;
    s["external"] = {{"com_port", external_port}};
    return s;
}

// Takes the sections by value, so the shared "active" of the caller stays as it was for the other
// rows.
Json with_fsk(Json s, const char *fsk_port)
{
    s["fsk"] = {{"port", fsk_port}};
    return s;
}

TEST(PrinterPortRule, KeepsThePrinterOffRadioAndExternalPorts)
{
    const QString set_port = ui_text(u"Set the printer COM port.");
    const QString separate = ui_text(u"Select a COM port separate from the radio and external control.");
    const QString not_auto = ui_text(u"Specify the radio COM port instead of Auto when using the printer.");
    struct Case {
        const char *label;
        Json active;                  // top-level sections
        std::vector<Json> profiles;
        const char *printer_port;
        // The port a connected radio is using right now, or no value when none is connected. It
        // counts in addition to the stored ports: with COM5 stored and com3 connected, a printer
        // on COM3 is refused.
        std::optional<QString> radio_port;
        QString reason;
    };
    const Json active = sections("IC-7300", "COM5", "");
    const Case cases[] = {
        {"no port", active, {active}, "  ", std::nullopt, set_port},
        {"free port", active, {active}, "COM3", std::nullopt, ""},
        {"another profile's radio port, any case", active, {active, sections("IC-705", "com3", "")}, "COM3",
         std::nullopt, separate},
        {"a manual profile's radio port does not count", active, {active, sections("EXTERNAL-MANUAL", "COM3", "")},
         "COM3", std::nullopt, ""},
        {"a profile without a model counts", active, {active, sections(nullptr, "COM3", "")}, "COM3", std::nullopt,
         separate},
        {"external port with the device prefix", sections("IC-7300", "COM5", "COM12"), {active}, "\\\\.\\COM12",
         std::nullopt, separate},
        {"external port of a profile", active, {sections("IC-7300", "COM5", "\\\\.\\com3")}, "COM3", std::nullopt,
         separate},
        {"active radio on AUTO", sections("IC-7300", "AUTO", ""), {}, "COM3", std::nullopt, not_auto},
        {"active radio on auto in any case", sections("IC-7300", " auto ", ""), {}, "COM3", std::nullopt, not_auto},
        {"active radio without a port", sections("IC-7300", nullptr, ""), {}, "COM3", std::nullopt, not_auto},
        {"manual radio on AUTO", sections("EXTERNAL-MANUAL", "AUTO", ""), {}, "COM3", std::nullopt, ""},
        {"no radio model on AUTO", sections("", "AUTO", ""), {}, "COM3", std::nullopt, ""},
        {"connected radio on the printer's port", active, {}, "COM3", QStringLiteral("com3"), separate},
        {"connected radio elsewhere", active, {}, "COM3", QStringLiteral("COM5"), ""},
        {"device paths compare exactly", sections("IC-7300", "/dev/ttyUSB0", ""), {}, "/dev/ttyusb0", std::nullopt,
         ""},
        {"same device path", sections("IC-7300", "/dev/ttyUSB0", ""), {}, " /dev/ttyUSB0", std::nullopt, separate},
        {"FSK keying port of a profile", active, {with_fsk(active, "com7")}, "COM7", std::nullopt, separate},
        {"FSK keying port of the active sections", with_fsk(active, "\\\\.\\COM7"), {}, "COM7", std::nullopt,
         separate},
        {"FSK keying port of a manual profile", active, {with_fsk(sections("EXTERNAL-MANUAL", "COM5", ""), "COM7")},
         "COM7", std::nullopt, separate},
        {"FSK keying on the radio's own port", with_fsk(active, "RADIO"), {}, "RADIO", std::nullopt, ""},
        {"FSK keying elsewhere", with_fsk(active, "COM8"), {}, "COM7", std::nullopt, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // The active sections are the top level of the tree and the profiles hang below them,
        // which is the layout StationPorts::of() reads.
        Json config = c.active;
        config["profiles"] = Json::array();
        for (const Json &p : c.profiles)
            config["profiles"].push_back(p);
        // A null radio port with a real radio model refuses any printer port, because there is no
        // name to compare it with. An empty reason means that the port may be used.
        EXPECT_EQ(port_problem(StationPorts::of(config), PrinterSettings::from_json({{"port", c.printer_port}}),
                               c.radio_port),
                  c.reason);
    }
}

// The printer's port as the rule compares it: as stored when the record was
// read from a section, as its text when it was made otherwise (the dialog),
// and as the spool keeps it once repaired (only text or a whole number is a
// port).
TEST(PrinterPortRule, ComparesThePrinterPortAsStoredOrAsItsText)
{
    const QString set_port = ui_text(u"Set the printer COM port.");
    const QString separate = ui_text(u"Select a COM port separate from the radio and external control.");
    Json config = sections("IC-7300", "COM5", "");
    // The ports are numbers here, one whole and one a fraction, to show that both sides are
    // compared as text: "3" with "3" and "3.5" with "3.5".
    config["profiles"] = Json::array({sections("IC-7300", 3, ""), sections("IC-7300", 3.5, "")});
    const StationPorts ports = StationPorts::of(config);
    // Sets the member directly, as the dialog does, so the record has no stored form and the rule
    // must fall back on the text.
    auto typed = [](const char *port) {
        PrinterSettings p;
        p.port = QString::fromUtf8(port);
        return p;
    };
    struct Case {
        const char *label;
        PrinterSettings printer;
        QString reason;
    };
    // The fraction 3.5 shows the difference between the two forms. As stored it clashes with the
    // profile that holds 3.5, but repaired it is no port at all, so the answer becomes the request
    // to set one. A stored true counts as a port that nobody else claims, and null counts as none.
    const Case cases[] = {
        {"stored as a whole number", PrinterSettings::from_json({{"port", 3}}), separate},
        {"stored as a fraction", PrinterSettings::from_json({{"port", 3.5}}), separate},
        {"stored as true", PrinterSettings::from_json({{"port", true}}), ""},
        {"stored as null", PrinterSettings::from_json({{"port", nullptr}}), set_port},
        {"missing", PrinterSettings::from_json(Json::object()), set_port},
        {"typed", typed("COM5"), separate},
        {"typed with the device prefix", typed("\\\\.\\com5"), separate},
        {"typed elsewhere", typed("COM6"), ""},
        {"typed blank", typed("  "), set_port},
        {"repaired whole number", PrinterSettings::from_json({{"port", 3}}).repaired(), separate},
        {"repaired fraction is no port", PrinterSettings::from_json({{"port", 3.5}}).repaired(), set_port},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(port_problem(ports, c.printer, std::nullopt), c.reason);
    }

    // The spool keeps its settings repaired: a port stored as a fraction is
    // none, and switching on is refused for it.
    PrinterSpool spool(PrinterSettings::from_json({{"port", 3.5}}));
    EXPECT_EQ(spool.settings().port, QString());
    // A refusal is not returned. It is left in the spool's snapshot as the problem "config" with
    // the reason as its detail, which the status line picks up.
    enable_output(spool, ports, std::nullopt, true);
    EXPECT_FALSE(spool.snapshot().enabled);
    EXPECT_EQ(spool.snapshot().problem, "config");
    EXPECT_EQ(spool.snapshot().detail, set_port);
}

TEST(PrinterStatus, LabelMenuAndTooltipFollowTheSnapshot)
{
    struct Case {
        const char *label;
        // The values are, in order: output on, jobs waiting, problem, detail, jobs refused or of
        // unknown delivery, and jobs sent. The tooltip check at the end, with 2 and 3 in the last
        // places, shows which count is which.
        Snapshot snapshot;
        const char *target;
        QString text;
        bool visible;
        bool problem;
    };
    // The line is hidden in one case here, with output off, nothing waiting and no problem. A
    // single waiting job is enough to show it. A problem the view does not know, such as "odd",
    // still gets a text that asks for the settings to be checked.
    const Case cases[] = {
        {"idle", {false, 0, "", "", 0, 0}, "RX", QStringLiteral("プリンター：テスト印刷・停止中／待ち0件"), false, false},
        {"test printing", {false, 1, "", "", 0, 0}, "RX", QStringLiteral("プリンター：テスト印刷・停止中／待ち1件"), true,
         false},
        {"on, receive only", {true, 2, "", "", 0, 0}, "RX", QStringLiteral("プリンターが有効：受信のみ（RX）／待ち2件"),
         true, false},
        {"on, both", {true, 0, "", "", 0, 0}, "RXTX", QStringLiteral("プリンターが有効：受信と送信（RX＋TX）／待ち0件"),
         true, false},
        {"on, transmit only", {true, 0, "", "", 0, 0}, "TX", QStringLiteral("プリンターが有効：送信のみ（TX）／待ち0件"),
         true, false},
        {"config", {false, 0, "config", "why", 0, 0}, "RX", QStringLiteral("プリンター：設定を確認／待ち0件"), true, true},
        {"full", {false, 12, "full", "", 1, 0}, "RX", QStringLiteral("プリンター停止：待ち上限・受付停止／待ち12件"), true,
         true},
        {"error", {false, 3, "error", "Cannot write", 1, 0}, "RX",
         QStringLiteral("プリンター停止：通信エラー・印刷停止／待ち3件"), true, true},
        {"busy", {false, 0, "busy", "", 0, 0}, "RX", QStringLiteral("プリンター停止：停止処理中／待ち0件"), true, true},
        {"unknown problem", {false, 0, "odd", "", 0, 0}, "RX", QStringLiteral("プリンター停止：設定を確認／待ち0件"), true,
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        const StatusView view = status_view(c.snapshot, c.target);
        EXPECT_EQ(view.text, c.text);
        EXPECT_EQ(view.visible, c.visible);
        EXPECT_EQ(view.problem, c.problem);
        EXPECT_EQ(view.enable_checked, c.snapshot.enabled);
        // The menu entry names what a click would do, so its text is the opposite of the current
        // state, while its check mark shows the state itself.
        EXPECT_EQ(view.enable_text, c.snapshot.enabled ? QStringLiteral("プリンター出力を無効にする")
                                                       : QStringLiteral("プリンター出力を有効にする"));
        EXPECT_EQ(view.target, c.target);
    }
    const StatusView view = status_view({false, 0, "error", "Cannot write /dev/x", 2, 3}, "RX");
    // Three parts in a fixed order, each on its own line: the general hint, the spool's detail and
    // the two counts.
    EXPECT_EQ(view.tooltip,
              ui_text(u"Output OFF / Clear queue may not cancel data already sent to the printer.") +
                  QStringLiteral("\nCannot write /dev/x\n送信: 3件 / 拒否または配送不明: 2件"));
}

class PrinterControl : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        paths::override_root(dir.path());
        diagnostics::configure(dir.filePath(QStringLiteral("var/diagnostics")));
        install_settings_checks();
        store = std::make_unique<ConfigStore>(dir.filePath("config/ravelk.json"), dir.filePath("config/macros.json"));
        // The simulator's pseudo-terminal takes the place of the printer's port, so these tests
        // open and write a real serial device.
        store->data["printer"]["port"] = sim.path();
        store->data["printer"]["line_delay"] = 0.05;
        // Without time stamps the heading of a print is the bare direction, such as "TX", and can
        // be compared exactly. TestPrint switches them on again for itself.
        store->data["printer"]["timestamps"] = false;
        spool = std::make_unique<PrinterSpool>(PrinterSettings::from_json(store->data["printer"]));
    }
    // The hook is static and outlives the fixture. It is cleared here as well, so a test that ends
    // early on an ASSERT does not make later saves fail.
    void TearDown() override { ConfigStore::set_write_fault_for_tests({}); }

    // The lines the settings in the store claim, as the window reads them.
    StationPorts ports() const { return StationPorts::of(store->data); }

    // Reads the file and not the store, to tell a saved value from one that is only in memory.
    Json saved_printer() const
    {
        return Json::parse(test::read_file(dir.filePath("config/ravelk.json")).toStdString())["printer"];
    }

    QTemporaryDir dir;
    test::PrinterSim sim;
    std::unique_ptr<ConfigStore> store;
    // Declared last and so destroyed first: the spool is gone before the simulator at the other
    // end of its port.
    std::unique_ptr<PrinterSpool> spool;
};

TEST_F(PrinterControl, SwitchingOnObeysThePortRule)
{
    // A profile other than the active one holds the printer's port.
    Json other = store->data["profiles"][0];
    other["radio"]["model"] = "IC-7300";
    other["radio"]["com_port"] = sim.path();
    store->data["profiles"].push_back(other);
    enable_output(*spool, ports(), std::nullopt, true);
    auto s = spool->snapshot();
    EXPECT_FALSE(s.enabled);
    EXPECT_EQ(s.problem, "config");
    EXPECT_EQ(s.detail, ui_text(u"Select a COM port separate from the radio and external control."));
    const StatusView view = status_view(s, "RX");
    EXPECT_EQ(view.text, QStringLiteral("プリンター：設定を確認／待ち0件"));
    EXPECT_TRUE(view.problem);

    // Index 1 is the profile added above. With its claim gone the same call succeeds, and the
    // earlier problem is cleared by it.
    store->data["profiles"].erase(1);
    enable_output(*spool, ports(), std::nullopt, true);
    EXPECT_TRUE(spool->snapshot().enabled);
    EXPECT_TRUE(spool->snapshot().problem.isEmpty());

    // A radio connected on the printer's port switches printing off at the
    // next status refresh.
    EXPECT_TRUE(checked_snapshot(*spool, ports(), QStringLiteral("COM9")).enabled);
    s = checked_snapshot(*spool, ports(), QString::fromStdString(sim.path()));
    EXPECT_FALSE(s.enabled);
    EXPECT_EQ(s.problem, "config");

    // Switching off by hand also clears the problem, so the status line does not go on showing a
    // refusal that no longer matters.
    enable_output(*spool, ports(), std::nullopt, false);
    EXPECT_TRUE(spool->snapshot().problem.isEmpty());
    EXPECT_FALSE(spool->snapshot().enabled);
}

TEST_F(PrinterControl, PrintTargetIsSavedOrPutBack)
{
    enable_output(*spool, ports(), std::nullopt, true);
    // The new target has to end up in three places: the file, the store and the spool. The checks
    // after it read the file and the spool.
    ASSERT_TRUE(choose_target(*spool, *store, "RXTX"));
    EXPECT_EQ(saved_printer()["target"], "RXTX");
    EXPECT_EQ(spool->settings().to_json()["target"], "RXTX");
    EXPECT_TRUE(spool->snapshot().enabled) << "the target may change while output is on";
    EXPECT_TRUE(spool->submit("TX", "CQ TEST", QDateTime::currentDateTimeUtc()));
    // One job gives two lines, the direction as heading and then the text. That a transmitted line
    // is printed shows the new target at work.
    ASSERT_TRUE(sim.wait_lines(2, 5.0));
    EXPECT_EQ(sim.texts(), (std::vector<std::string> {"TX", "CQ TEST"}));

    ConfigStore::set_write_fault_for_tests([](const QString &) { throw IoError(QStringLiteral("disk full")); });
    // When the save fails, store and spool both go back to RXTX, so that they agree with the file.
    // The error text goes into the snapshot and output is switched off, although it was on before.
    EXPECT_FALSE(choose_target(*spool, *store, "TX"));
    EXPECT_EQ(store->data["printer"]["target"], "RXTX");
    EXPECT_EQ(spool->settings().to_json()["target"], "RXTX");
    const auto s = spool->snapshot();
    EXPECT_EQ(s.problem, "config");
    EXPECT_EQ(s.detail, "disk full");
    EXPECT_FALSE(s.enabled);
}

TEST_F(PrinterControl, DialogSaveIsRefusedUntilThePrinterIsIdle)
{
    Json values = store->data["printer"];
    // 40 differs from the 32 columns in force, so the later checks can tell which settings the
    // spool is using.
    values["columns"] = 40;

    enable_output(*spool, ports(), std::nullopt, true);
    // apply_settings() returns the text to show, and an empty one means success. Here it refuses
    // because output is on, whatever the values are.
    EXPECT_EQ(apply_settings(*spool, *store, PrinterSettings::from_json(values), std::nullopt),
              ui_text(u"Turn output OFF and wait for printing to stop before saving."));
    enable_output(*spool, ports(), std::nullopt, false);

    Json clash = values;
    clash["port"] = "COM4";
    // The clash is between COM4 and com4, which differ in case alone. It can stay in the store for
    // the rest of the test, because the other values use the simulator's path.
    store->data["external"]["com_port"] = "com4";
    EXPECT_EQ(apply_settings(*spool, *store, PrinterSettings::from_json(clash), std::nullopt),
              ui_text(u"Select a COM port separate from the radio and external control."));

    ConfigStore::set_write_fault_for_tests([](const QString &) { throw IoError(QStringLiteral("disk full")); });
    const Json before = store->data["printer"];
    EXPECT_EQ(apply_settings(*spool, *store, PrinterSettings::from_json(values), std::nullopt),
              QStringLiteral("設定を保存できませんでした。 disk full"));
    EXPECT_EQ(store->data["printer"], before);
    // The spool must still run on the old 32 columns. Changing it although the save failed would
    // leave it with settings that are lost at the next start.
    EXPECT_EQ(spool->settings().to_json()["columns"], 32);

    ConfigStore::set_write_fault_for_tests({});
    EXPECT_EQ(apply_settings(*spool, *store, PrinterSettings::from_json(values), std::nullopt), QString());
    EXPECT_EQ(saved_printer()["columns"], 40);
    // After a good save the spool holds the repaired form of the values, the same form that the
    // file gets.
    EXPECT_EQ(spool->settings().to_json(), normalize_settings(values));
}

// The dialog's save writes the section as the file holds it, repaired,
// whether the record was made by the dialog or read from a section, and
// puts the same settings in force.
TEST_F(PrinterControl, DialogSaveWritesTheRepairedSection)
{
    auto typed = [](const char *port, std::int64_t baud, double line_delay) {
        PrinterSettings p;
        p.port = QString::fromUtf8(port);
        p.baud = baud;
        p.line_delay = line_delay;
        return p;
    };
    struct Case {
        const char *label;
        PrinterSettings values;
        const char *text;
    };
    // Repair in numbers: baud 0 rises to 1200, a line delay of 9.0 drops to 5.0 and 99.0 columns
    // become 80. The port loses its blanks, and the number 7 becomes the text "7". An ack of 1 is
    // not true and gives false, and the unknown key "extra" is not written.
    const Case cases[] = {
        {"as the dialog gives it", typed("COM3", 9600, 1.0),
         R"({"port":"COM3","baud":9600,"target":"RX","ignore_short":true,"min_chars":1,"columns":32,)"
         R"("line_delay":1.0,"ack":false,"ack_timeout":10.0,"max_jobs":500,"timestamps":true})"},
        {"a speed typed out of range, blanks around the port", typed(" COM3 ", 0, 9.0),
         R"({"port":"COM3","baud":1200,"target":"RX","ignore_short":true,"min_chars":1,"columns":32,)"
         R"("line_delay":5.0,"ack":false,"ack_timeout":10.0,"max_jobs":500,"timestamps":true})"},
        {"read from a section of other kinds",
         PrinterSettings::from_json({{"port", 7}, {"columns", 99.0}, {"target", "TX"}, {"ack", 1}, {"extra", 1}}),
         R"({"port":"7","baud":115200,"target":"TX","ignore_short":true,"min_chars":1,"columns":80,)"
         R"("line_delay":0.5,"ack":false,"ack_timeout":10.0,"max_jobs":500,"timestamps":true})"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_EQ(apply_settings(*spool, *store, c.values, std::nullopt), QString());
        // Compared as text, so the order of the keys and the kind of each number (5.0, not 5) must
        // be right as well. The rows run on one store, so each save also has to replace what the
        // row before it left.
        EXPECT_EQ(saved_printer().dump(), c.text);
        EXPECT_EQ(spool->settings().to_json().dump(), c.text);
    }
}

TEST_F(PrinterControl, TestPrint)
{
    Json stamped = store->data["printer"];
    stamped["timestamps"] = true;
    ASSERT_TRUE(spool->configure(PrinterSettings::from_json(stamped)));
    ASSERT_TRUE(test_print(*spool, ports(), std::nullopt, "UTC"));
    // The second test comes while the first is still in the queue and is refused. It leaves a
    // detail but no problem, so the status line does not report a fault for a mere "please wait".
    EXPECT_FALSE(test_print(*spool, ports(), std::nullopt, "UTC"));
    EXPECT_EQ(spool->snapshot().detail, ui_text(u"Wait for the print queue to empty before testing."));
    EXPECT_TRUE(spool->snapshot().problem.isEmpty());
    ASSERT_TRUE(test::wait_until([&] { return spool->snapshot().sent == 1; }));
    const auto texts = sim.texts();
    // The sent count of 1 stands for one job, and that job is made of two lines: the heading with
    // time, zone and TEST, and the fixed text.
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d UTC TEST$"))
                    .match(QString::fromStdString(texts[0]))
                    .hasMatch())
        << texts[0];
    EXPECT_EQ(texts[1], TEST_TEXT);
    // A test print runs with output off and must not switch it on, or received text would start to
    // print after a test.
    EXPECT_FALSE(spool->snapshot().enabled);

    // Against the port rule the test print does not start.
    EXPECT_FALSE(test_print(*spool, ports(), QString::fromStdString(sim.path()), "JST"));
    EXPECT_EQ(spool->snapshot().problem, "config");
    EXPECT_EQ(spool->snapshot().detail,
              ui_text(u"Select a COM port separate from the radio and external control."));
}

} // namespace
} // namespace ravelk::printer
