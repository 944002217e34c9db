// The radar window: band layout, the own band, the tick that drains the
// feeds into the maps and the status line, start and stop.
#include "core/config.h"
#include "core/i18n.h"
#include "loopback_servers.h"
#include "skimmer/ui/radar_window.h"
#include "support/test_support.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace ravelk;
using namespace ravelk::ry;

namespace {

// Implements each RadarHost callback from plain fields, so a test steers the window by changing
// call, connected or hz and calling refresh(). The order of the fields matters: config builds its
// paths from dir, so dir has to be declared, and so constructed, before it.
struct Host : RadarHost {
    QTemporaryDir dir;
    ConfigStore config{dir.filePath("config/ravelk.json"), dir.filePath("config/macros.json")};
    QWidget main;
    QString call = QStringLiteral("JA1ABC");
    bool connected = false;
    std::optional<std::int64_t> hz;
    std::vector<std::int64_t> tuned;
    std::vector<RYWindow *> windows;
    QWidget *main_widget() override { return &main; }
    ConfigStore &store() override { return config; }
    void ry_tune(std::int64_t f) override { tuned.push_back(f); }
    void show_status(const QString &, int) override {}
    std::vector<RYWindow *> ry_windows() override { return windows; }
    QString station_call() override { return call; }
    bool radio_connected() override { return connected; }
    std::optional<std::int64_t> radio_frequency() override { return hz; }
};

// Drops row and column and keeps the bands in the order of shown_panels(), so a test can compare
// which panels are shown with a plain list.
std::vector<double> panels(const RadarWindow &w)
{
    std::vector<double> out;
    for (const auto &[band, row, column] : w.shown_panels())
        out.push_back(band);
    return out;
}

// The window is built on host, so host is declared first: members are destroyed in reverse order
// and the window goes while its host still exists.
struct RadarWindowTest : ::testing::Test {
    Host host;
    std::unique_ptr<RadarWindow> window;
    // The window's clock. It starts at the real time because the loopback spots carry real UTC
    // times, and a test ages them by adding seconds instead of sleeping.
    double now = double(QDateTime::currentSecsSinceEpoch());
    void SetUp() override
    {
        // The tests compare literal English texts, so the language is set before the window is
        // built.
        i18n::configure(QStringLiteral("en"), test::source_dir() + QStringLiteral("/language"));
        window = std::make_unique<RadarWindow>(host);
        window->set_clock([this] { return now; });
        window->set_sources_path(host.dir.filePath("config/ry_radar_sources.json"));
    }
    // Sets every band button, not just the listed ones, so nothing ticked earlier stays ticked.
    // Labels are compared as exact doubles; the list has to use the values in BANDS, such as 3.5.
    void set_bands(std::initializer_list<double> bands)
    {
        for (const Band &b : BANDS)
            window->band_button(b.label)->setChecked(std::find(bands.begin(), bands.end(), b.label) != bands.end());
    }
};

} // namespace

TEST_F(RadarWindowTest, LayoutFollowsTheRadiosBand)
{
    EXPECT_EQ(panels(*window), (std::vector<double>{3.5, 7, 14, 21, 28})) << "default bands";
    EXPECT_EQ(window->left()->message(), "Connect a radio");
    set_bands({3.5, 7, 14, 21});
    host.connected = true;
    host.hz = 7040000;
    window->refresh();
    EXPECT_EQ(window->left()->band(), 7.0);
    EXPECT_EQ(window->left()->message(), "");
    // 7 is still ticked, but the left map shows it, so it gets no panel. That leaves three panels
    // in two columns: 21 has index 2, which is row 2 / 2 = 1 and column 2 % 2 = 0.
    EXPECT_EQ(panels(*window), (std::vector<double>{3.5, 14, 21}));
    const auto shown = window->shown_panels();
    EXPECT_EQ(std::get<1>(shown[2]), 1);
    EXPECT_EQ(std::get<2>(shown[2]), 0) << "two columns";
    EXPECT_FALSE(window->band_button(7)->isEnabled());
    host.hz = 14080000;
    window->refresh();
    EXPECT_EQ(panels(*window), (std::vector<double>{3.5, 7, 21}));
    EXPECT_TRUE(window->band_button(7)->isEnabled());
    EXPECT_FALSE(window->band_button(14)->isEnabled());
    // 9 MHz lies in none of the bands, so the left map shows a message although the radio is
    // connected.
    host.hz = 9000000;
    window->refresh();
    EXPECT_EQ(window->left()->message(), "Frequency unavailable");
    // The stored choice still holds 7 and 14: leaving out the radio's own band changes what is
    // shown, not what is saved.
    EXPECT_EQ(host.config.data["ui"]["ry_radar_bands"].dump(), "[3.5,7,14,21]");

    // The JA filter hides the bands without JA sections.
    set_bands({5, 7, 70});
    EXPECT_EQ(panels(*window), (std::vector<double>{7}));
    EXPECT_TRUE(window->band_button(5)->isHidden());
    EXPECT_TRUE(window->band_button(220)->isHidden());
    // A button the plan leaves out still belongs to the window, which
    // deletes it with the rest.
    for (const Band &b : BANDS)
        EXPECT_EQ(window->band_button(b.label)->window(), window.get()) << b.label;
    // 5 and 70 kept their ticks while the filter hid them, so clearing it brings them back without
    // another click.
    window->ja_box()->setChecked(false);
    EXPECT_EQ(panels(*window), (std::vector<double>{5, 7, 70}));
    EXPECT_FALSE(window->band_button(5)->isHidden());
    // Seven ticked bands and no own band, since the radio is still at 9 MHz. The last panel has
    // index 6, so with three columns it is in row 6 / 3 = 2 and column 0.
    set_bands({1.8, 3.5, 5, 7, 10, 14, 18});
    EXPECT_EQ(std::get<2>(window->shown_panels().back()), 0);
    EXPECT_EQ(std::get<1>(window->shown_panels().back()), 2) << "three columns above six panels";
}

TEST_F(RadarWindowTest, StartRefusesABadCallsignAndABadFile)
{
    for (const char *call : {"", "  ", "not a call"}) {
        host.call = call;
        window->start_feeds();
        EXPECT_FALSE(window->running());
        EXPECT_EQ(window->status()->text(), "Set your station callsign first.");
    }
    // Blanks and lower case pass the callsign check: the error that follows is about the file,
    // which has a dwell of 1.
    host.call = " ja1abc ";
    test::write_file(host.dir.filePath("config/ry_radar_sources.json"), R"({"schema": 1, "dwell": 1})");
    window->start_feeds();
    EXPECT_FALSE(window->running());
    EXPECT_EQ(window->status()->text(), "Error: dwell");
    EXPECT_TRUE(window->start_button()->isEnabled());
}

TEST_F(RadarWindowTest, SpotsFromALoopbackClusterReachTheMaps)
{
    const QString hhmm = QDateTime::currentDateTimeUtc().toString("HHmm");
    // Spot lines carry only hours and minutes. Dating the 14080.0 line a minute back makes the
    // 14081.0 line the newer report, though both are sent at the same moment.
    const QString before = QDateTime::currentDateTimeUtc().addSecs(-60).toString("HHmm");
    test::TelnetServer cluster([&](test::TelnetPeer &peer, int) {
        peer.send("login: ");
        peer.receive(2, "\r\n");
        peer.send(QStringLiteral("DX de JA1XYZ-#: 14080.0 JA2ABC RTTY 45 BPS CQ %1Z\r\n").arg(before).toLatin1());
        for (const char *line : {
                                 "DX de JA1XYZ-#: 14100.0 JA3ABC RTTY beacon? %1Z\r\n",
                                 "DX de JA1XYZ-#: 14081.0 JA2ABC RTTY 45 BPS CQ %1Z\r\n",
                                 "DX de JA1XYZ-#: 7045.0 K1ABC RTTY 45 BPS %1Z\r\n"})
            peer.send(QString::fromLatin1(line).arg(hhmm).toLatin1());
        // Keeps the connection open until the client closes it, so the source stays in its
        // receiving state while the test looks at the status line.
        peer.receive(30);
    });
    test::write_file(host.dir.filePath("config/ry_radar_sources.json"),
                     QStringLiteral(R"({"schema": 1, "rbn": [], "clusters": [
                       {"name": "Loop", "host": "127.0.0.1", "port": %1}]})")
                         .arg(cluster.port())
                         .toUtf8());
    window->start_feeds();
    ASSERT_TRUE(window->running());
    EXPECT_FALSE(window->start_button()->isEnabled());
    EXPECT_TRUE(window->stop_button()->isEnabled());
    host.connected = true;
    host.hz = 14080000;
    // refresh() is called inside the condition so that each try first drains what the feed has
    // delivered since the last one.
    ASSERT_TRUE(test::wait_until([&] {
        window->refresh();
        return window->model().cache.size() >= 3;
    }, 10000));
    // JA2ABC once on 14 MHz with its newest report; the beacon frequency
    // is hidden while the JA filter is on.
    std::vector<QString> left;
    for (const BandMapRow &row : window->left()->rows())
        left.push_back(row.spot.call);
    EXPECT_EQ(left, (std::vector<QString>{"JA2ABC"}));
    EXPECT_EQ(window->left()->rows()[0].spot.hz, 14081000);
    EXPECT_EQ(window->panel_canvases().at(7)->rows().size(), 1u);
    EXPECT_TRUE(window->status()->text().startsWith("Loop: Receiving IQ / "));
    EXPECT_TRUE(window->status()->text().endsWith(" UTC"));
    window->ja_box()->setChecked(false);
    EXPECT_EQ(window->left()->rows().size(), 2u);

    // 30 minutes after the newest report the spot is gone.
    now += 1800 + 60;
    // The window reads the changed clock here. The 60 seconds on top of the half hour allow for
    // spot times that are known only to the minute.
    window->refresh();
    EXPECT_TRUE(window->left()->rows().empty());

    window->show();
    // Closing the window has to stop the feeds as well; the stop button is never pressed here.
    window->close();
    EXPECT_FALSE(window->running());
    EXPECT_EQ(window->status()->text(), "Stopped");
    EXPECT_TRUE(window->start_button()->isEnabled());
}

TEST_F(RadarWindowTest, StatusLineWithRotationAndErrors)
{
    RadarModel model;
    // Leaves kind at its default, so these events count as status events only as long as that
    // default is Status.
    auto status = [](const char *name, const char *state, const char *error = "") {
        FeedEvent e;
        e.name = name;
        e.state = state;
        e.error = error;
        return e;
    };
    FeedEvent rotation;
    rotation.kind = FeedEvent::Kind::Rotation;
    rotation.name = "RBN A";
    rotation.position = 1;
    rotation.count = 3;
    FeedEvent spot;
    spot.kind = FeedEvent::Kind::Spot;
    spot.name = "RBN A";
    spot.spot.call = "JA1ABC";
    spot.spot.hz = 14080000;
    // This stamp is 08:00:00 UTC. The batch is applied five seconds later, and the status line
    // shows that time, 08:00:05, not the stamp.
    spot.spot.stamp = 1'800'000'000;
    // One batch in arrival order. RBN A ends as connected because its later state replaces
    // "waiting", while the "closed" after DXC's error must not wipe out the error text.
    model.apply({status("RBN A", "waiting"), status("DXC", "error", "refused"), rotation,
                 status("RBN A", "connected"), spot, status("DXC", "closed")},
                1'800'000'005);
    EXPECT_EQ(model.status_line(), "RBN rotation 1/3: RBN A | RBN A: Connected / 08:00:05 UTC | "
                                   "DXC: Connection error (retry next turn): refused");
    EXPECT_EQ(model.cache.size(), 1u);
}
