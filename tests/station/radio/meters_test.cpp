// Meters: poll gating, stale results, meter state per connection, the rows,
// the hold after a transmission, the zero-power warning, the bars; and the
// meter job against the CI-V simulator.
#include "core/i18n.h"
#include "core/ui/background.h"
#include "modem/rx_level.h"
#include "rig/civ_fixture.h"
#include "station/controller_probes.h"
#include "station/radio/meters.h"
#include "support/test_support.h"
#include "support/ui_text.h"

#include <cmath>
#include <gtest/gtest.h>
#include <stdexcept>

using ravelk::test::ui_text;

namespace ravelk {
namespace {

// A controller whose meter reads answer from a script.
class ScriptedRadio : public CIVController {
public:
    // Sets no connection up; the overridden reads answer from the members below.
    ScriptedRadio() : CIVController(0x94, QStringLiteral("IC-7300")) {}
    std::optional<double> read_alc() override { return answer(alc, alc_raises); }
    std::optional<double> read_swr() override { return answer(swr, false); }
    std::optional<double> read_power() override { return answer(pwr, false); }
    std::optional<QString> read_operating_mode() override { return mode; }

    // Empty means that the radio gave no answer, which is different from a reading of zero.
    std::optional<double> alc, swr, pwr;
    std::optional<QString> mode;
    bool alc_raises = false;
    // Counts ALC, SWR and power reads, including those that throw. Mode reads don't go through
    // answer() and are not counted.
    int reads = 0;

private:
    std::optional<double> answer(std::optional<double> v, bool raises)
    {
        ++reads;
        if (raises)
            throw std::runtime_error("link lost");
        return v;
    }
};

// Holds a meter job back instead of running it. poll() stores the work and its completion here,
// and finish_job() runs both, so a test can change the world between the request and its result.
// Time moves just when a test moves clock.
class FakeMetersHost : public MetersHost {
public:
    // The state asks this object on each query, so changing is_connected takes effect at once. The
    // lambda keeps this pointer, so a host must stay where it was built.
    FakeMetersHost() { state.set_connected_source([this] { return is_connected; }); }
    double now() const override { return clock; }
    std::shared_ptr<CIVController> controller() const override { return radio; }
    std::optional<int> active_tx_id() const override { return token; }
    bool engine_tx_active() const override { return engine_tx; }
    std::optional<QString> engine_fsk_mode() const override { return engine_mode; }
    std::function<std::optional<QString>()> engine_fsk_mode_reader() const override
    {
        // The mode is copied when the reader is made. A later change of engine_mode doesn't reach
        // a reader that was already handed out.
        return [mode = engine_mode] { return mode; };
    }
    bool other_radio_user_busy() const override { return busy; }
    MeterSettings meter_settings() const override { return settings; }
    void start_meter_job(std::function<MeterReadings()> work,
                         std::function<void(std::optional<MeterReadings>)> done) override
    {
        ++jobs_started;
        // There is room for one job. Starting another before finish_job() would replace the first
        // without running it.
        pending_work = std::move(work);
        pending_done = std::move(done);
    }
    void paint_tx_bar(const TxBarView &view) override
    {
        ++tx_paints;
        tx_bar = view;
    }
    void paint_radio_meters(const RadioMetersView &view) override
    {
        ++meter_paints;
        meters = view;
    }

    // Runs the pending job's work and completion.
    void finish_job()
    {
        ASSERT_TRUE(pending_work);
        auto work = std::move(pending_work);
        auto done = std::move(pending_done);
        // A moved-from std::function is in an unspecified state, so both are cleared explicitly.
        // This happens before the work runs, so a completion that starts a new job doesn't have it
        // wiped.
        pending_work = nullptr;
        pending_done = nullptr;
        done(work());
    }

    double clock = 1000.0;
    StationState state;
    bool is_connected = true;
    std::shared_ptr<ScriptedRadio> scripted = std::make_shared<ScriptedRadio>();
    // The same object as scripted, seen as its base class. Tests set answers through scripted and
    // replace radio to play a different controller.
    std::shared_ptr<CIVController> radio = scripted;
    // Set while a transmission is active, empty otherwise.
    std::optional<int> token;
    bool engine_tx = false;
    std::optional<QString> engine_mode;
    bool busy = false;
    MeterSettings settings;
    int jobs_started = 0;
    std::function<MeterReadings()> pending_work;
    std::function<void(std::optional<MeterReadings>)> pending_done;
    int tx_paints = 0;
    int meter_paints = 0;
    TxBarView tx_bar;
    RadioMetersView meters;
};

class MetersTest : public ::testing::Test {
protected:
    // One completed poll; the clock moves on by 0.5 s first.
    void poll_once()
    {
        // Half a second is just enough for the poll spacing, as the gating test shows, so repeated
        // calls are not skipped for coming too soon.
        host.clock += 0.5;
        meters.poll();
        // A poll may decline to start a job, and then there is nothing to finish.
        if (host.pending_work)
            host.finish_job();
    }
    FakeMetersHost host;
    // The declaration order matters: Meters refers to the host and its state, and the probe refers
    // to Meters, so each must be built after the one it uses.
    Meters meters{host, host.state};
    MetersProbe probe{meters};
};

// Each case gets its own host and Meters, so no poll time or busy flag carries over from the case
// before.
TEST_F(MetersTest, PollGating)
{
    struct Case {
        const char *what;
        bool connected;
        bool busy;
        double since_last; // < 0: never polled
        bool job_running;
        bool starts;
    };
    const Case cases[] = {
        {"idle", true, false, -1, false, true},
        {"spacing kept", true, false, 0.5, false, true},
        {"too soon", true, false, 0.3, false, false},
        {"job running", true, false, 1.0, true, false},
        {"radio user busy", true, true, 1.0, false, false},
        {"not connected", false, false, 1.0, false, false},
    };
    for (const auto &c : cases) {
        FakeMetersHost h;
        Meters m(h, h.state);
        MetersProbe p(m);
        h.is_connected = c.connected;
        h.busy = c.busy;
        // Old readings are planted so that the unconnected case can show that poll() clears them
        // even though it starts no job.
        p.main_alc = 5.0;
        p.main_meters = {{"alc", 5.0}};
        // With the clock at 1000.0, a distance of 0.5 puts the last poll at 999.5 and a new one is
        // allowed; 0.3 puts it at 999.7 and the poll is skipped. A negative value leaves the
        // initial state.
        if (c.since_last >= 0)
            p.alc_last_poll = h.clock - c.since_last;
        p.alc_busy = c.job_running;
        m.poll();
        EXPECT_EQ(h.jobs_started, c.starts ? 1 : 0) << c.what;
        // The flag is set both when this poll started a job and when an earlier one was still
        // running; a refused poll must not clear it.
        EXPECT_EQ(p.alc_busy, c.starts || c.job_running) << c.what;
        if (c.starts) {
            EXPECT_EQ(p.alc_last_poll, h.clock) << c.what;
        }
        if (!c.connected) {
            EXPECT_FALSE(p.main_alc) << c.what;
            EXPECT_TRUE(p.main_meters.empty()) << c.what;
        }
    }
}

// A result counts just when the connection generation, the transmission, the controller and the
// keying method are still those of the moment when the job started. Each case changes one of them
// in between.
TEST_F(MetersTest, StaleResultsAreDropped)
{
    struct Case {
        const char *what;
        std::function<void(FakeMetersHost &)> change;
        bool kept;
    };
    const Case cases[] = {
        {"nothing changed", [](FakeMetersHost &) {}, true},
        {"generation", [](FakeMetersHost &h) { h.state.next_connection_generation(); }, false},
        {"transmission started", [](FakeMetersHost &h) { h.token = 7; }, false},
        {"controller", [](FakeMetersHost &h) { h.radio = std::make_shared<ScriptedRadio>(); }, false},
        {"method", [](FakeMetersHost &h) { h.settings.fsk = true; }, false},
    };
    for (const auto &c : cases) {
        FakeMetersHost h;
        Meters m(h, h.state);
        MetersProbe p(m);
        h.scripted->alc = 3.0;
        h.scripted->swr = 1.4;
        h.scripted->pwr = 10.0;
        m.poll();
        ASSERT_TRUE(h.pending_work) << c.what;
        // The job has been requested but has not run, which is the gap in which the real radio
        // could change.
        c.change(h);
        // Separates the time of the result from the time of the poll: the job starts at 1000.0 and
        // ends at 1000.2, and meter_updated must hold the latter.
        h.clock += 0.2;
        h.finish_job();
        // Cleared for dropped results too. If it stayed set, the gating would refuse all later
        // polls.
        EXPECT_FALSE(p.alc_busy) << c.what;
        if (c.kept) {
            EXPECT_EQ(p.main_meters, (std::map<QString, double>{{"alc", 3.0}, {"pwr", 10.0}, {"swr", 1.4}}));
            EXPECT_EQ(p.main_alc, 3.0);
            EXPECT_EQ(p.meter_updated, h.clock);
            EXPECT_EQ(h.meter_paints, 1);
        } else {
            EXPECT_TRUE(p.main_meters.empty()) << c.what;
            EXPECT_FALSE(p.main_alc) << c.what;
            EXPECT_EQ(p.meter_updated, 0.0) << c.what;
            // A dropped result must not even cause a repaint.
            EXPECT_EQ(h.meter_paints, 0) << c.what;
        }
    }
}

TEST_F(MetersTest, OnlyValidReadingsAreKept)
{
    // The exception from ALC must not cost the other readings of the same job.
    host.scripted->alc_raises = true;
    host.scripted->swr = 0.9; // below the SWR minimum of 1
    // Zero is a valid power reading, and it is the one that the zero-power warning depends on.
    host.scripted->pwr = 0.0;
    poll_once();
    EXPECT_EQ(probe.main_meters, (std::map<QString, double>{{"pwr", 0.0}}));
    EXPECT_FALSE(probe.main_alc);
    ASSERT_TRUE(probe.pwr_warning_read);
    EXPECT_EQ(probe.pwr_warning_read->value, 0.0);

    // NaN is neither kept nor allowed to leave the previous reading standing for the warning,
    // although the displayed sample lives on until it is too old.
    host.scripted->pwr = std::nan("");
    host.scripted->alc_raises = false;
    host.scripted->alc = -1.0;
    poll_once();
    EXPECT_FALSE(probe.pwr_warning_read);
    EXPECT_FALSE(probe.main_alc);
    // The earlier power sample is still younger than 2 s.
    EXPECT_EQ(probe.main_meters, (std::map<QString, double>{{"pwr", 0.0}}));
    // The power sample dates from 1000.5. The clock goes from 1001.0 to 1002.6, and poll_once()
    // adds 0.5 more, so at 1003.1 the sample is 2.6 s old and is dropped.
    host.clock += 1.6;
    poll_once();
    EXPECT_TRUE(probe.main_meters.empty());
}

TEST_F(MetersTest, SettingsSkipReads)
{
    host.settings.show_swr = false;
    host.settings.show_pwr = false;
    host.scripted->swr = 1.2;
    host.scripted->pwr = 5;
    host.scripted->alc = 1;
    poll_once();
    // One read, the ALC: a meter that isn't shown costs no traffic to the radio.
    EXPECT_EQ(host.scripted->reads, 1);
    EXPECT_EQ(probe.main_meters, (std::map<QString, double>{{"alc", 1.0}}));
    // FSK reads the mode instead of ALC.
    host.settings.fsk = true;
    host.scripted->mode = QStringLiteral("RTTY");
    poll_once();
    // Still one, so ALC was not read again; the mode read isn't part of this count.
    EXPECT_EQ(host.scripted->reads, 1);
    EXPECT_EQ(probe.fsk_mode_observed.first, QStringLiteral("RTTY"));
}

// A row appears once the radio has answered that meter during the current connection. From then on
// it stays, with a placeholder when there is no fresh value, so the display doesn't jump.
TEST_F(MetersTest, RowsFollowTheCapabilitiesOfThisConnection)
{
    host.scripted->pwr = 50.0; // the radio never answers SWR
    host.token = 1;
    meters.tx_started();
    poll_once();
    // SWR has not been answered yet, so it has no row at all, not even an empty one.
    EXPECT_EQ(host.meters.rows, QStringLiteral("PWR 50.0"));
    EXPECT_TRUE(host.meters.rows_visible);

    host.scripted->swr = 1.3;
    poll_once();
    EXPECT_EQ(host.meters.rows, QStringLiteral("SWR 1.3\nPWR 50.0"));
    EXPECT_EQ(host.meters.swr, 1.3);

    // Transmission over; three seconds later nothing is fresh or held.
    host.token.reset();
    meters.hold_tx_meters();
    // The last poll was at 1001.0, so the hold ends at 1003.0. At 1004.0 both the hold and the
    // samples have run out, but the rows remain because the radio is known to answer them.
    host.clock += 3.0;
    meters.paint_radio_meters();
    EXPECT_EQ(host.meters.rows, QStringLiteral("SWR --\nPWR 0.0"));
    EXPECT_FALSE(host.meters.swr);

    // A new connection forgets what the last one answered.
    host.state.next_connection_generation();
    meters.paint_radio_meters();
    EXPECT_EQ(host.meters.rows, QString());
    EXPECT_FALSE(host.meters.rows_visible);
    EXPECT_TRUE(probe.meter_capabilities.empty());

    // Not connected: gauge and rows hidden, no job.
    host.is_connected = false;
    // Moves past the poll spacing, so the missing connection is the one thing that can stop the
    // job.
    host.clock += 1.0;
    const int jobs = host.jobs_started;
    meters.poll();
    meters.paint_radio_meters();
    EXPECT_EQ(host.jobs_started, jobs);
    EXPECT_FALSE(host.meters.gauge_visible);
    EXPECT_FALSE(host.meters.rows_visible);
    EXPECT_FALSE(host.meters.warning_visible);
}

// The last poll and the end of the transmission both fall at 1001.0, so the hold lasts until
// 1003.0. The test looks just before that, at 1002.9, and just after, at 1003.1.
TEST_F(MetersTest, TransmitReadingsAreHeldForTwoSeconds)
{
    host.scripted->swr = 1.3;
    host.scripted->pwr = 50.0;
    host.token = 4;
    meters.tx_started();
    poll_once();
    poll_once();
    host.token.reset();
    meters.hold_tx_meters();
    EXPECT_EQ(probe.meter_hold_until, host.clock + 2.0);
    host.clock += 1.9;
    meters.paint_radio_meters();
    EXPECT_EQ(host.meters.rows, QStringLiteral("SWR 1.3\nPWR 50.0"));
    // The text equals the one painted last, so the view must not report a change.
    EXPECT_FALSE(host.meters.rows_changed);
    host.clock += 0.2;
    meters.paint_radio_meters();
    EXPECT_EQ(host.meters.rows, QStringLiteral("SWR --\nPWR 0.0"));
    EXPECT_TRUE(host.meters.rows_changed);

    // Holding again later finds nothing young enough to hold.
    host.clock += 0.1;
    meters.hold_tx_meters(); // nothing younger than 2 s now
    // At 1003.2 the samples from 1001.0 are 2.2 s old. Zero stands for no hold.
    EXPECT_EQ(probe.meter_hold_until, 0.0);
}

// The warning needs a zero reading that is recent, belongs to the current transmission and was
// taken more than a second after its start. Each refused case breaks one condition.
TEST_F(MetersTest, ZeroPowerWarning)
{
    struct Case {
        const char *what;
        bool fsk;
        double since_start; // when the reading arrives
        double read_age;    // when the warning is judged
        bool same_token;
        double power;
        bool shown;
    };
    const Case cases[] = {
        {"after one second", false, 1.2, 0.0, true, 0.0, true},
        {"within the first second", false, 0.7, 0.0, true, 0.0, false},
        {"power present", false, 1.2, 0.0, true, 20.0, false},
        {"reading too old", false, 1.2, 0.8, true, 0.0, false},
        {"reading of another transmission", false, 1.2, 0.0, false, 0.0, false},
        {"fsk", true, 1.2, 0.0, true, 0.0, false},
    };
    for (const auto &c : cases) {
        FakeMetersHost h;
        Meters m(h, h.state);
        MetersProbe p(m);
        h.settings.fsk = c.fsk;
        h.scripted->pwr = c.power;
        h.token = 9;
        m.tx_started();
        // The transmission starts at 1000.0, so 1.2 puts the reading at 1001.2, past the first
        // second, and 0.7 puts it at 1000.7, within it.
        h.clock += c.since_start;
        m.poll();
        h.finish_job();
        // The reading was taken under id 9 and is now judged under id 10, so it says nothing about
        // the transmission in progress.
        if (!c.same_token)
            h.token = 10;
        // Ages the reading without a new poll; after 0.8 s it no longer supports the warning.
        h.clock += c.read_age;
        m.paint_radio_meters();
        EXPECT_EQ(h.meters.warning_visible, c.shown) << c.what;
    }
}

TEST_F(MetersTest, FskBadgeNeedsARecentRttyMode)
{
    host.settings.fsk = true;
    // A mode that was read successfully but isn't RTTY must not confirm. The reversed form RTTY-R
    // does.
    host.scripted->mode = QStringLiteral("USB");
    poll_once();
    EXPECT_FALSE(meters.fsk_mode_is_confirmed());
    host.scripted->mode = QStringLiteral("RTTY-R");
    poll_once();
    EXPECT_TRUE(meters.fsk_mode_is_confirmed());
    EXPECT_TRUE(host.meters.gauge_visible);
    EXPECT_EQ(host.meters.gauge, RadioMetersView::Gauge::Fsk);
    EXPECT_TRUE(host.meters.fsk_confirmed);
    host.clock += 1.9;
    EXPECT_TRUE(meters.fsk_mode_is_confirmed());
    // Now 2.1 s after the mode was read, just past its two seconds.
    host.clock += 0.2;
    EXPECT_FALSE(meters.fsk_mode_is_confirmed());
    // While transmitting the engine's confirmation counts.
    host.engine_tx = true;
    EXPECT_FALSE(meters.fsk_mode_is_confirmed());
    // The radio's own reading has already lapsed, so this confirmation can come from the engine
    // alone.
    host.engine_mode = QStringLiteral("RTTY");
    EXPECT_TRUE(meters.fsk_mode_is_confirmed());
    EXPECT_EQ(meters.tx_bar().text, QStringLiteral("FSK"));
    // AFSK never confirms FSK.
    host.settings.fsk = false;
    // The engine still transmits and still reports RTTY, so it is the setting alone that turns the
    // confirmation off.
    EXPECT_FALSE(meters.fsk_mode_is_confirmed());
}

// The gauge stays hidden until ALC has been answered once. After that, old readings make it
// unavailable but don't hide it.
TEST_F(MetersTest, GaugeShowsAlcOnlyOnceTheRadioAnsweredIt)
{
    host.settings.onset = 32.0;
    host.settings.tx_gain = 0.30;
    meters.paint_radio_meters();
    EXPECT_FALSE(host.meters.gauge_visible);
    // Zero is an answer, so it counts as proof that the radio can report ALC.
    host.scripted->alc = 0.0;
    host.token = 2;
    meters.tx_started();
    poll_once();
    EXPECT_TRUE(host.meters.gauge_visible);
    EXPECT_EQ(host.meters.gauge, RadioMetersView::Gauge::Reading);
    // The gain setting is a fraction and the gauge takes percent, so 0.30 becomes 30.0; the onset
    // of 32.0 is already in percent.
    EXPECT_DOUBLE_EQ(host.meters.gain, 30.0);
    EXPECT_EQ(host.meters.onset, 32.0);
    EXPECT_TRUE(host.meters.transmitting);
    EXPECT_GE(host.tx_paints, 1);
    EXPECT_EQ(host.tx_bar.word, QStringLiteral("Good"));
    // Stale readings: the gauge stays, unavailable.
    host.token.reset();
    // Past the two seconds for which a sample counts as fresh.
    host.clock += 2.5;
    meters.paint_radio_meters();
    EXPECT_TRUE(host.meters.gauge_visible);
    EXPECT_EQ(host.meters.gauge, RadioMetersView::Gauge::Unavailable);
}

TEST(TxBar, AfskAndFskViews)
{
    struct Case {
        std::optional<double> alc;
        double gain;
        std::optional<double> onset;
        int value;
        QString colour;
        QString word;
    };
    // Gain is compared with the onset in percent: 0.30 is 30, below 32, and gives "Good", while
    // 0.40 is 40 and asks for adjusting even though ALC is low. A high ALC turns the bar red. The
    // value is cut to a whole number, so 15.7 gives 15, and capped at the maximum, so 300 gives
    // 120. Without ALC the bar is grey and empty.
    const Case cases[] = {
        {0.5, 0.30, 32.0, 0, "#208341", "Good"},
        {0.5, 0.40, 32.0, 0, "#c98722", ui_text(u"Adjusting")},
        {15.7, 0.30, 32.0, 15, "#c0392b", ui_text(u"Adjusting")},
        {300.0, 0.30, std::nullopt, 120, "#c0392b", ui_text(u"Adjusting")},
        {std::nullopt, 0.30, 32.0, 0, "#a59d92", ui_text(u"Check rig")},
    };
    for (const auto &c : cases) {
        const TxBarView v = afsk_tx_bar(c.alc, c.gain, c.onset);
        EXPECT_EQ(v.heading, QStringLiteral("ALC"));
        EXPECT_EQ(v.maximum, 120);
        EXPECT_EQ(v.value, c.value);
        EXPECT_FALSE(v.text_visible);
        EXPECT_TRUE(v.style.contains(c.colour)) << v.style.toStdString();
        EXPECT_EQ(v.word, c.word);
    }
    EXPECT_EQ(afsk_tx_bar(std::nullopt, 0.3, 32.0).word_tooltip,
              ui_text(u"If ALC cannot be read, check the ALC meter on the radio."));
    EXPECT_EQ(
        afsk_tx_bar(2.0, 0.3, 32.0).word_tooltip,
        ui_text(
            u"Adjust to just below ALC onset. Green appears after the onset level has been detected once."));

    const TxBarView yes = fsk_tx_bar(true);
    EXPECT_EQ(yes.heading, QStringLiteral("TX"));
    EXPECT_EQ(yes.text, QStringLiteral("FSK"));
    EXPECT_TRUE(yes.text_visible);
    EXPECT_TRUE(yes.style.contains("#208341"));
    EXPECT_TRUE(yes.style.contains("#fffdf9"));
    EXPECT_EQ(yes.word, QString());
    EXPECT_EQ(yes.word_tooltip, tr("v120.fsk_hint"));
    const TxBarView no = fsk_tx_bar(false);
    EXPECT_EQ(no.text, QStringLiteral("--"));
    EXPECT_TRUE(no.style.contains("#a59d92"));
    EXPECT_EQ(no.word_tooltip, QString());
}

TEST(RxBar, BandsAndStaleness)
{
    LevelDisplay display;
    struct Case {
        double percent;
        int band;
        QString colour, word, word_colour;
    };
    // One case for each band. The value is the percentage rounded to the nearest whole number, so
    // 55.4 gives 55. The bar and the word have separate colours for the three middle bands.
    const Case cases[] = {
        {3, 0, "#a59d92", "", "#a59d92"},      {20, 1, "#73cbe8", "Low", "#087fad"},
        {55.4, 2, "#38a05b", "Good", "#287b44"}, {85, 3, "#eacb45", "High", "#9a7800"},
        {97, 4, "#d84a48", "Over!", "#d84a48"},
    };
    for (const auto &c : cases) {
        display.percent = c.percent;
        display.band = c.band;
        const RxBarView v = rx_bar_view(display);
        EXPECT_EQ(v.value, int(std::lround(c.percent)));
        EXPECT_EQ(v.colour, c.colour);
        EXPECT_EQ(v.word, c.word);
        EXPECT_EQ(v.word_colour, c.word_colour);
        EXPECT_EQ(v.chunk_style, QStringLiteral("QProgressBar::chunk { background: %1; }").arg(c.colour));
        EXPECT_EQ(v.word_style, QStringLiteral("color: %1; font-weight: bold;").arg(c.word_colour));
    }
    LowLevelNotice notice;
    // A notice that has never received a level counts as stale.
    EXPECT_TRUE(rx_level_stale(notice, 10.0));
    notice.level(0.4, 10.0);
    // A level stays fresh up to and including 0.75 s. That number is exact in binary, so rounding
    // doesn't blur the limit.
    EXPECT_FALSE(rx_level_stale(notice, 10.75));
    EXPECT_TRUE(rx_level_stale(notice, 10.76));
}

// The meter job over a real background job and the CI-V simulator.
class MetersOnSimulator : public test::CivFixture, public MetersHost {
protected:
    // The fixture is its own host and counts as connected for as long as it holds a controller.
    MetersOnSimulator() { state.set_connected_source([this] { return shared != nullptr; }); }
    double now() const override { return clock; }
    std::shared_ptr<CIVController> controller() const override { return shared; }
    std::optional<int> active_tx_id() const override { return std::nullopt; }
    bool engine_tx_active() const override { return false; }
    std::optional<QString> engine_fsk_mode() const override { return std::nullopt; }
    std::function<std::optional<QString>()> engine_fsk_mode_reader() const override { return {}; }
    bool other_radio_user_busy() const override { return false; }
    MeterSettings meter_settings() const override { return {}; }
    void start_meter_job(std::function<MeterReadings()> work,
                         std::function<void(std::optional<MeterReadings>)> done) override
    {
        // The job's exception is not passed on; the completion gets just the optional readings.
        start_background_job(&parent, QStringLiteral("meters"), std::move(work),
                             [done = std::move(done)](std::optional<MeterReadings> r, std::exception_ptr) {
                                 done(r);
                             });
    }
    void paint_tx_bar(const TxBarView &) override {}
    void paint_radio_meters(const RadioMetersView &view) override { painted = view; }

    void connect_sim()
    {
        connect();
        // Takes the controller over from the base fixture, whose radio pointer is empty
        // afterwards, because Meters needs shared ownership.
        shared = std::shared_ptr<CIVController>(radio.release());
        auto s = sim->state();
        // Raw meter values by sub-command: 143 for power reads back as 50.0, 48 for SWR as 1.5,
        // and 7 for ALC as 7.0. The test below expects these results.
        s.meters = {{0x11, 143}, {0x12, 48}, {0x13, 7}};
        sim->set_state(s);
    }
    void TearDown() override
    {
        // A job still running would use the controller and call back into this fixture, so the
        // threads must have ended before anything is released.
        ASSERT_TRUE(test::wait_until([] { return BackgroundJob::running_threads() == 0; }));
        // The controller goes before the base class tears down the simulator side it talks to.
        shared.reset();
        CivFixture::TearDown();
    }

    QObject parent;
    std::shared_ptr<CIVController> shared;
    double clock = 500.0;
    StationState state;
    RadioMetersView painted;
    Meters meters{*this, state};
    MetersProbe probe{meters};
};

TEST_F(MetersOnSimulator, ReadsAlcSwrAndPowerOfTheRadio)
{
    connect_sim();
    meters.poll();
    EXPECT_TRUE(probe.alc_busy);
    ASSERT_TRUE(test::wait_until([&] { return !probe.alc_busy; }));
    EXPECT_EQ(probe.main_meters, (std::map<QString, double>{{"alc", 7.0}, {"pwr", 50.0}, {"swr", 1.5}}));
    EXPECT_EQ(probe.main_alc, 7.0);
    // The readings are stored, but no transmission is active, so the rows show placeholders
    // instead of the values.
    EXPECT_EQ(painted.rows, QStringLiteral("SWR --\nPWR 0.0"));
    // Checks that each meter was asked for, without fixing the order of the requests.
    const auto requests = sent();
    EXPECT_NE(std::find(requests.begin(), requests.end(), "15 13"), requests.end());
    EXPECT_NE(std::find(requests.begin(), requests.end(), "15 12"), requests.end());
    EXPECT_NE(std::find(requests.begin(), requests.end(), "15 11"), requests.end());
}

TEST_F(MetersOnSimulator, ResultOfAnEarlierConnectionIsDropped)
{
    connect_sim();
    // Slows the answers down, so the reads are still under way when the generation moves on.
    sim->set_delay(0.2);
    meters.poll();
    state.next_connection_generation(); // the radio was disconnected and connected again meanwhile
    ASSERT_TRUE(test::wait_until([&] { return !probe.alc_busy; }));
    EXPECT_TRUE(probe.main_meters.empty());
    // Still the initial value, so the late result left no mark.
    EXPECT_EQ(probe.meter_updated, 0.0);
}

} // namespace
} // namespace ravelk
