// The Hamlib back end against Hamlib's dummy rig in-process and rigctld
// over NET rigctl.
#include "core/error.h"
#include "core/i18n.h"
#include "core/paths.h"
#include "rig/hamlib_radio.h"
#include "rig/rigctld.h"
#include "support/timing.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTcpServer>
#include <QTcpSocket>
#include <atomic>
#include <chrono>
#include <functional>
#include <clocale>
#include <cstdlib>
#include <stdexcept>
#include <thread>
#include <gtest/gtest.h>

namespace ravelk {
namespace {

// A catalogue text with its fields filled in.
inline QString filled(const char *key, std::initializer_list<std::pair<const char *, QString>> fields)
{
    // Placeholders are replaced one field after another, so {"attempts", "5"} turns "{attempts}"
    // into "5". A field the text does not use changes nothing. Expected messages thus follow the
    // catalogue instead of repeating its wording.
    QString t = ravelk::tr(key);
    for (const auto &[k, v] : fields)
        t.replace(QStringLiteral("{") + QLatin1String(k) + QStringLiteral("}"), v);
    return t;
}

// Library calls wrapped by the tests to count writes and inject failures.
namespace wrap {
// Counts calls on entry, so a write that is refused or throws still counts.
std::atomic<int> set_mode_calls {0};
// Number of PTT reads still to fail. Each failed read takes one off, so a test that starts at 100
// and finds 95 has seen five attempts.
std::atomic<int> ptt_failures {0};
std::atomic<int> mode_read_failures {0};
std::atomic<bool> report_tx {false};
std::atomic<bool> refuse_ptt_on {false};
std::atomic<int> set_mode_code {0};                // non-zero: the write fails with it
std::atomic<int> read_failures_after_set {0};      // mode reads failing once written
std::atomic<double> set_mode_seconds {0.0};        // a write that takes this long
std::atomic<bool> set_mode_throws {false};
// A plain vector without a lock, which the tests inspect between controller calls.
std::vector<ptt_t> ptt_writes;
// The library's own entries, saved by install() and null before its first run. The wrappers are
// plain functions that carry no state of their own, so these pointers and the switches live at
// namespace scope.
decltype(&::rig_set_mode) real_set_mode = nullptr;
decltype(&::rig_set_ptt) real_set_ptt = nullptr;
decltype(&::rig_get_ptt) real_get_ptt = nullptr;
decltype(&::rig_get_mode) real_get_mode = nullptr;

int set_mode(RIG *rig, vfo_t vfo, rmode_t mode, pbwidth_t width)
{
    ++set_mode_calls;
    // The delay comes before the other switches and the real call, so a slow write still reaches
    // the rig and returns its true code.
    if (set_mode_seconds > 0)
        std::this_thread::sleep_for(std::chrono::duration<double>(set_mode_seconds.load()));
    // Thrown before the real call, so the rig keeps the mode it had.
    if (set_mode_throws)
        throw std::runtime_error("mode write broke");
    if (set_mode_code != 0)
        return set_mode_code;
    const int code = real_set_mode(rig, vfo, mode, width);
    // Armed only after the write, so the mode read that precedes it still succeeds. With
    // read_failures_after_set at 0 this also clears any read failures left over.
    mode_read_failures = read_failures_after_set.load();
    return code;
}
int set_ptt(RIG *rig, vfo_t vfo, ptt_t ptt)
{
    // Recorded before the refusal below, so the list shows what was asked for and not just what
    // the rig accepted.
    ptt_writes.push_back(ptt);
    // Only switching on is refused. The off that follows a failed on must get through to the rig.
    if (refuse_ptt_on && ptt != RIG_PTT_OFF)
        return -RIG_EIO;
    return real_set_ptt(rig, vfo, ptt);
}
int get_ptt(RIG *rig, vfo_t vfo, ptt_t *ptt)
{
    // An injected failure wins over report_tx: with both set, the reads fail until the counter
    // reaches zero.
    if (ptt_failures > 0) {
        --ptt_failures;
        return -RIG_EIO;
    }
    if (report_tx) {
        *ptt = RIG_PTT_ON;
        // Only the answer says transmit; the dummy rig itself is not keyed.
        return RIG_OK;
    }
    return real_get_ptt(rig, vfo, ptt);
}
int get_mode(RIG *rig, vfo_t vfo, rmode_t *mode, pbwidth_t *width)
{
    if (mode_read_failures > 0) {
        --mode_read_failures;
        return -RIG_ETIMEOUT;
    }
    return real_get_mode(rig, vfo, mode, width);
}
// Resets the switches, then swaps four entries in the controller's table of library functions. It
// dereferences c.lib, so the controller must have connected first. Calling it again is the way to
// clear the switches between cases.
void install(HamlibController &c)
{
    set_mode_calls = 0;
    ptt_failures = 0;
    mode_read_failures = 0;
    report_tx = false;
    refuse_ptt_on = false;
    set_mode_code = 0;
    read_failures_after_set = 0;
    set_mode_seconds = 0.0;
    set_mode_throws = false;
    ptt_writes.clear();
    // Without this check a second install would save set_mode as the "real" function, and the
    // wrapper would then call itself without end.
    if (c.lib->rig_set_mode == &set_mode)
        return;  // already wrapped: only the switches start afresh
    real_set_mode = c.lib->rig_set_mode;
    real_set_ptt = c.lib->rig_set_ptt;
    real_get_ptt = c.lib->rig_get_ptt;
    real_get_mode = c.lib->rig_get_mode;
    c.lib->rig_set_mode = &set_mode;
    c.lib->rig_set_ptt = &set_ptt;
    c.lib->rig_get_ptt = &get_ptt;
    c.lib->rig_get_mode = &get_mode;
}
}  // namespace wrap

// Model number 1 is Hamlib's dummy rig, so no radio is needed, while mode names, limits and
// features still come from the model given. With ptt_type RIG, PTT goes through the rig's own
// command instead of a serial control line.
std::unique_ptr<HamlibController> dummy(const QString &model = QStringLiteral("FT-991 / FT-991A"))
{
    auto c = std::make_unique<HamlibController>(model);
    c->override_model_row(1, {{"ptt_type", "RIG"}});
    return c;
}

TEST(HamlibModels, TableAndModes)
{
    ASSERT_EQ(hamlib_models().size(), 16u);
    EXPECT_EQ(hamlib_models().front().key, QStringLiteral("FT-817 / FT-817ND"));
    EXPECT_EQ(hamlib_model("FTX-1")->label, QStringLiteral("Yaesu FTX-1 Field / Optima"));
    EXPECT_EQ(hamlib_model("TS-590SG")->number, 2037);
    // The data modes are named per model: the same kind of mode is LSB-DATA, DATA-L or DATA-LSB
    // below, so a name from one model cannot be assumed for another.
    EXPECT_EQ(HamlibController("TS-990S").operating_modes().size(), 8);
    EXPECT_EQ(HamlibController("TS-890S").operating_modes().front(), QStringLiteral("LSB-DATA"));
    EXPECT_EQ(HamlibController("FTX-1").operating_modes().front(), QStringLiteral("DATA-L"));
    EXPECT_EQ(HamlibController("FT-891").operating_modes().front(), QStringLiteral("DATA-LSB"));
    // A key outside the table is refused in the constructor, before there is anything to connect.
    EXPECT_THROW(HamlibController("IC-7300"), ValueError);
}

TEST(HamlibConnect, AutoLoadsNothing)
{
    HamlibController c("FT-991 / FT-991A");
    // One automatic value is enough for the refusal, whether it is the port or the speed, and in
    // either letter case.
    for (const auto &[port, baud] : std::vector<std::pair<QString, QString>> {{"auto", "9600"}, {"/dev/ttyUSB0", "Auto"}}) {
        const auto st = c.connect(port, baud);
        EXPECT_FALSE(st.connected);
        EXPECT_EQ(st.message, QStringLiteral("HamlibではCOMポートとCAT速度を明示して接続テストしてください。"));
        // Neither library nor handle may exist afterwards, which shows that the refusal comes
        // before the library is loaded.
        EXPECT_FALSE(c.lib);
        EXPECT_FALSE(c.handle.load());
    }
}

TEST(HamlibConnect, LoadFailuresAreReportedAndRetried)
{
    // Neither candidate can be loaded, one given by path and one by bare name. The message must
    // list what was tried, and the failure must not be remembered, since the same controller
    // connects further down.
    set_library_candidates({QStringLiteral("/nonexistent/lib/libhamlib-4.so"), QStringLiteral("libhamlib-missing.so.9")});
    auto c = dummy();
    auto st = c->connect(QStringLiteral("/dev/null"), QStringLiteral("9600"));
    EXPECT_FALSE(st.connected);
    EXPECT_TRUE(st.message.startsWith(QStringLiteral("Hamlibライブラリが見つかりません: "))) << st.message.toStdString();
    EXPECT_TRUE(st.message.contains(QStringLiteral("libhamlib-missing.so.9")));
    // The next connect tries again.
    set_library_candidates({});
    st = c->connect(QStringLiteral("/dev/null"), QStringLiteral("9600"));
    EXPECT_TRUE(st.connected) << st.message.toStdString();
    c->disconnect();
}

// The test entry runs with LC_NUMERIC naming a locale other than "C" in the
// environment, as an operator's desktop does. The application object puts
// the numeric locale back to "C" once, so Hamlib's own switch around
// rig_open on a worker thread changes (and frees) nothing.
TEST(HamlibConnect, NumericLocaleIsCAroundConnects)
{
    const char *env = std::getenv("LC_NUMERIC");
    // In an environment already set to "C" the checks below would pass without proving anything.
    ASSERT_TRUE(env && std::string(env) != "C") << "the entry sets LC_NUMERIC to a locale of its own";
    // A null locale makes setlocale a pure query, so the check itself changes nothing.
    EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
    auto c = dummy();
    CIVStatus st;
    // The locale belongs to the whole process, so a connect on a worker thread could disturb
    // number formatting in this one. The join comes before st is read.
    std::thread worker([&] { st = c->connect(QStringLiteral("/dev/null"), QStringLiteral("9600")); });
    worker.join();
    EXPECT_TRUE(st.connected) << st.message.toStdString();
    EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
    c->disconnect();
}

TEST(HamlibConnect, InstallationLibraryComesFirst)
{
    QTemporaryDir root;
    ASSERT_TRUE(QDir(root.path()).mkpath(QStringLiteral("lib/hamlib")));
    const QString installed = root.filePath(QStringLiteral("lib/hamlib/libhamlib.so.4"));
    // A link to the system's library gives the temporary root something that really loads. The
    // path reported must be the link itself and not the file it points to.
    ASSERT_TRUE(QFile::link(QStringLiteral("/usr/lib/x86_64-linux-gnu/libhamlib.so.4"), installed));
    paths::override_root(root.path());
    EXPECT_EQ(library_path(), installed);
    const auto lib = load_library();
    EXPECT_EQ(lib->path, installed);
    // Taken back before the temporary directory is deleted at the end of the scope, so later tests
    // do not resolve to a link that is gone.
    paths::override_root(QString());
    EXPECT_NE(library_path(), installed);
}

TEST(HamlibConnect, RefusalsOfTheConnectSteps)
{
    // Three controllers stop at three successive steps: creating the rig from its model number,
    // applying a setting, and opening the port. Each step has its own message.
    HamlibController unknown("FT-450");
    unknown.override_model_row(999999, {});
    EXPECT_EQ(unknown.connect(QStringLiteral("/dev/null"), QStringLiteral("9600")).message,
              QStringLiteral("Hamlibが機種を認識できませんでした。"));
    HamlibController badconf("FT-450");
    // The dummy rig itself is valid here, so only the unknown setting can fail, and the message
    // has to name it.
    badconf.override_model_row(1, {{"no_such_setting", "1"}});
    EXPECT_EQ(badconf.connect(QStringLiteral("/dev/null"), QStringLiteral("9600")).message,
              QStringLiteral("Hamlib設定 no_such_setting を受け付けませんでした。"));
    // Hamlib applies settings to a rig that has already been created, so this failure comes after
    // one was made. The controller must not keep it.
    EXPECT_FALSE(badconf.handle.load());
    // A real serial back end on a missing port cannot open.
    HamlibController real("FT-991 / FT-991A");
    EXPECT_EQ(real.connect(QStringLiteral("/dev/does-not-exist"), QStringLiteral("38400")).message,
              QStringLiteral("Hamlibが無線機に接続できませんでした。"));
    EXPECT_FALSE(real.handle.load());
}

TEST(HamlibDummy, FrequencyPttAndModes)
{
    auto c = dummy();
    const auto st = c->connect(QStringLiteral("dummy"), QStringLiteral("9600"));
    ASSERT_TRUE(st.connected) << st.message.toStdString();
    EXPECT_EQ(st.message, QStringLiteral("Hamlib接続"));
    // The dummy starts on 145 MHz, and connect reports the frequency it has read.
    EXPECT_EQ(st.frequency_hz, 145000000);
    EXPECT_EQ(st.baud, 9600);
    struct Case {
        std::int64_t hz;
        bool ok;
    };
    // Both limits are inclusive: 30000 and 500000000 pass while 29999 and 500000001 are refused.
    // 7040000 comes last because the reads below expect it.
    for (const auto &k : std::vector<Case> {{29999, false}, {30000, true}, {500000000, true}, {500000001, false}, {7040000, true}})
        EXPECT_EQ(c->set_frequency(k.hz), k.ok) << k.hz;
    EXPECT_EQ(c->read_frequency(), 7040000);
    EXPECT_EQ(c->status().frequency_hz, 7040000);
    EXPECT_EQ(c->read_transmitting(), false);
    EXPECT_TRUE(c->set_ptt(true));
    EXPECT_EQ(c->read_transmitting(), true);
    EXPECT_FALSE(c->set_frequency(7041000));  // refused while transmitting
    EXPECT_FALSE(c->set_operating_mode(QStringLiteral("USB")));
    // Back to receive first, since the mode writes that follow would be refused as the one above
    // was.
    EXPECT_TRUE(c->set_ptt(false));
    // The request may use another spelling: USB-D is accepted and reads back under this model's
    // own name, DATA-USB.
    EXPECT_TRUE(c->set_data_mode(QStringLiteral("USB-D")));
    EXPECT_EQ(c->read_operating_mode(), QStringLiteral("DATA-USB"));
    // Plain USB is valid for set_operating_mode, but set_data_mode refuses it.
    EXPECT_FALSE(c->set_data_mode(QStringLiteral("USB")));
    EXPECT_TRUE(c->set_operating_mode(QStringLiteral("LSB")));
    EXPECT_EQ(c->read_operating_mode(), QStringLiteral("LSB"));
    EXPECT_TRUE(c->set_linked_mode(QStringLiteral("DATA-LSB")));
    EXPECT_EQ(c->read_operating_mode(), QStringLiteral("DATA-LSB"));
    // A mode that is not offered for this model is refused.
    EXPECT_FALSE(c->set_operating_mode(QStringLiteral("AM")));
    // The next four calls ask for things this connection does not provide. They answer false or no
    // value while the radio stays connected.
    EXPECT_FALSE(c->set_rts(true));
    EXPECT_FALSE(c->set_usb_mod_input());
    EXPECT_FALSE(c->start_tuner());
    EXPECT_EQ(c->read_tuner(), std::nullopt);
    c->disconnect();
    EXPECT_FALSE(c->status().connected);
    // After a disconnect reads give no value and writes give false; nothing is answered from the
    // earlier session.
    EXPECT_EQ(c->read_frequency(), std::nullopt);
    EXPECT_FALSE(c->set_ptt(true));
}

TEST(HamlibDummy, FailedPttOnIsFollowedByOneOff)
{
    auto c = dummy();
    ASSERT_TRUE(c->connect(QStringLiteral("dummy"), QStringLiteral("9600")).connected);
    wrap::install(*c);
    wrap::refuse_ptt_on = true;
    EXPECT_FALSE(c->set_ptt(true));
    // An error does not prove that the radio stayed in receive, so the failed on must be followed
    // by an off, in this order and only once.
    EXPECT_EQ(wrap::ptt_writes, (std::vector<ptt_t> {RIG_PTT_ON, RIG_PTT_OFF}));
    EXPECT_EQ(c->read_transmitting(), false);
    // Switching off is a single write.
    wrap::ptt_writes.clear();
    EXPECT_TRUE(c->set_ptt(false));
    EXPECT_EQ(wrap::ptt_writes, (std::vector<ptt_t> {RIG_PTT_OFF}));
    wrap::refuse_ptt_on = false;
    c->disconnect();
}

TEST(HamlibDummy, FeaturesMetersAndRit)
{
    auto c = dummy();
    ASSERT_TRUE(c->connect(QStringLiteral("dummy"), QStringLiteral("9600")).connected);
    EXPECT_EQ(c->read_feature(QStringLiteral("NB")), false);
    EXPECT_TRUE(c->set_feature(QStringLiteral("NB"), true));
    EXPECT_EQ(c->read_feature(QStringLiteral("NB")), true);
    // A feature that is not available reads as no value, which is distinct from false, the answer
    // for one that is switched off.
    EXPECT_EQ(c->read_feature(QStringLiteral("AN")), std::nullopt);
    EXPECT_FALSE(c->set_feature(QStringLiteral("MN"), true));
    const auto power = c->read_power();  // the dummy's meter moves on its own
    ASSERT_TRUE(power);
    EXPECT_GE(*power, 0.0);
    EXPECT_EQ(c->read_swr(), std::nullopt);  // the dummy reports 0, below 1.0
    EXPECT_EQ(c->read_alc(), 0.0);
    auto rec = c->read_rit();
    ASSERT_TRUE(rec);
    EXPECT_EQ(rec->offset, 0);
    EXPECT_EQ(rec->on, false);
    EXPECT_EQ(rec->limit, 9999);
    EXPECT_TRUE(rec->on_write);
    EXPECT_TRUE(rec->offset_write);
    // The offset and the switch are written separately; the argument given as nullopt leaves its
    // part alone.
    EXPECT_TRUE(c->set_rit(-1234, std::nullopt));
    EXPECT_EQ(c->read_rit()->offset, -1234);
    EXPECT_EQ(c->read_rit()->on, false);  // the switch stays as it was
    EXPECT_TRUE(c->set_rit(std::nullopt, true));
    EXPECT_EQ(c->read_rit()->on, true);
    // One above the limit of 9999 is refused, not cut down to it.
    EXPECT_FALSE(c->set_rit(10000, std::nullopt));
    // XIT on blocks offset writes.
    ASSERT_EQ(c->lib->rig_set_func(c->handle, hamlib::VFO, c->lib->rig_parse_func("XIT"), 1), 0);
    rec = c->read_rit();
    EXPECT_TRUE(rec->xit);
    EXPECT_FALSE(rec->offset_write);
    EXPECT_FALSE(c->set_rit(100, std::nullopt));
    // Only the offset is blocked by XIT; the RIT switch can still be written.
    EXPECT_TRUE(c->set_rit(std::nullopt, false));
    // A library without rig_get_rit reads nothing.
    c->lib->rig_get_rit = nullptr;
    EXPECT_EQ(c->read_rit(), std::nullopt);
    c->disconnect();
    auto small = dummy(QStringLiteral("FT-817 / FT-817ND"));
    ASSERT_TRUE(small->connect(QStringLiteral("dummy"), QStringLiteral("9600")).connected);
    // The same dummy rig now has a limit of 9990 instead of 9999, so the limit comes from the
    // model and not from the rig.
    EXPECT_EQ(small->read_rit()->limit, 9990);
    EXPECT_FALSE(small->set_rit(9991, std::nullopt));
    EXPECT_TRUE(small->set_rit(9990, std::nullopt));
    // NB worked above on the same dummy rig, so it is the model that decides which features are
    // offered.
    EXPECT_EQ(small->read_feature(QStringLiteral("NB")), std::nullopt);
    EXPECT_EQ(small->read_filter(), std::nullopt);
}

TEST(HamlibDummy, Filters)
{
    auto c = dummy();
    ASSERT_TRUE(c->connect(QStringLiteral("dummy"), QStringLiteral("9600")).connected);
    const rmode_t pktusb = c->lib->rig_parse_mode("PKTUSB");
    // Written through the library to choose a starting width of 600 that the controller did not
    // set itself.
    ASSERT_EQ(c->lib->rig_set_mode(c->handle, hamlib::VFO, pktusb, 600), 0);
    auto rec = c->read_filter();
    ASSERT_TRUE(rec);
    EXPECT_EQ(rec->kind, QStringLiteral("HAMLIB"));
    EXPECT_EQ(rec->value, 600);
    std::vector<int> widths;
    for (const auto &o : rec->options)
        widths.push_back(o.first);
    EXPECT_EQ(widths, (std::vector<int> {50, 100, 150, 200, 250, 300, 350, 400, 450, 500, 600, 800, 1200, 1400, 1700, 2000, 2400, 3000}));
    // The ten widths from 50 to 500 take indexes 0 to 9, which puts 600 at index 10.
    EXPECT_EQ(rec->options[10].second, QStringLiteral("600 Hz"));
    // The record read earlier goes back in with the request, and lets set_filter notice that the
    // radio has changed since.
    EXPECT_TRUE(c->set_filter(500, rec));
    EXPECT_EQ(c->read_filter()->value, 500);
    EXPECT_FALSE(c->set_filter(550, c->read_filter()));  // not an option
    // Kept from PKTUSB on purpose. Once the mode is USB its options no longer apply, and the write
    // must be refused.
    const auto old = c->read_filter();
    ASSERT_TRUE(c->set_operating_mode(QStringLiteral("USB")));
    EXPECT_FALSE(c->set_filter(400, old));  // mode changed since
    ASSERT_EQ(c->lib->rig_set_mode(c->handle, hamlib::VFO, c->lib->rig_parse_mode("CW"), 500), 0);
    // The rig does have a width in CW, yet no filter is offered there.
    EXPECT_EQ(c->read_filter(), std::nullopt);
    c->disconnect();

    auto kw = dummy(QStringLiteral("TS-590SG"));
    ASSERT_TRUE(kw->connect(QStringLiteral("dummy"), QStringLiteral("9600")).connected);
    ASSERT_TRUE(kw->set_operating_mode(QStringLiteral("USB-DATA")));
    value_t v {};
    // value_t is a union, and these slope levels are passed in its integer member.
    v.i = 2400;
    kw->lib->rig_set_level(kw->handle, hamlib::VFO, kw->lib->rig_parse_level("SLOPE_HIGH"), v);
    v.i = 300;
    kw->lib->rig_set_level(kw->handle, hamlib::VFO, kw->lib->rig_parse_level("SLOPE_LOW"), v);
    rec = kw->read_filter();
    ASSERT_TRUE(rec);
    EXPECT_EQ(rec->kind, QStringLiteral("HAMLIB_SLOPE"));
    // Width is the high cut minus the low cut: 2400 - 300 = 2100.
    EXPECT_EQ(rec->value, 2100);
    EXPECT_EQ(rec->low, 300);
    widths.clear();
    for (const auto &o : rec->options)
        widths.push_back(o.first);
    // Each option is a possible high cut less the current low cut of 300, so the list runs from
    // 1000 - 300 = 700 to 5000 - 300 = 4700. A different low cut would shift all of them.
    EXPECT_EQ(widths, (std::vector<int> {700, 900, 1100, 1300, 1500, 1700, 1900, 2100, 2300, 2500, 2700, 3100, 3700, 4700}));
    // With the low cut at 300, a width of 1500 means a high cut of 1800.
    EXPECT_TRUE(kw->set_filter(1500, rec));
    EXPECT_EQ(kw->read_filter()->value, 1500);
    ASSERT_TRUE(kw->set_fsk_mode(QStringLiteral("RTTY")).ok);
    EXPECT_EQ(kw->read_filter(), std::nullopt);  // no slope filter in RTTY
}

TEST(HamlibFskMode, Confirmation)
{
    auto c = dummy();
    ASSERT_TRUE(c->connect(QStringLiteral("dummy"), QStringLiteral("9600")).connected);
    wrap::install(*c);
    const rmode_t rtty = c->lib->rig_parse_mode("RTTY");
    const rmode_t pktusb = c->lib->rig_parse_mode("PKTUSB");
    // Uses the saved library function, because going through the wrapper would add to
    // set_mode_calls.
    ASSERT_EQ(wrap::real_set_mode(c->handle, hamlib::VFO, rtty, 500), 0);
    Result fsk = c->set_fsk_mode(QStringLiteral("RTTY"));
    EXPECT_TRUE(fsk.ok);
    // The radio is already in RTTY, so the confirmation succeeds by reading alone.
    EXPECT_EQ(wrap::set_mode_calls, 0);
    EXPECT_TRUE(fsk.message.isEmpty());
    ASSERT_EQ(wrap::real_set_mode(c->handle, hamlib::VFO, pktusb, 2400), 0);
    EXPECT_TRUE(c->set_fsk_mode(QStringLiteral("RTTY")).ok);
    EXPECT_EQ(wrap::set_mode_calls, 1);
    EXPECT_EQ(c->read_operating_mode(), QStringLiteral("RTTY"));
    // Cleared so that the check at the end covers both refusals: an unknown mode name and a radio
    // that reports transmit must each stop before the write.
    wrap::set_mode_calls = 0;
    fsk = c->set_fsk_mode(QStringLiteral("FSK"));
    EXPECT_FALSE(fsk.ok);
    EXPECT_EQ(fsk.message, filled("v121.invalid", {{"mode", "FSK"}}));
    wrap::report_tx = true;
    fsk = c->set_fsk_mode(QStringLiteral("RTTY-R"));
    EXPECT_FALSE(fsk.ok);
    EXPECT_EQ(fsk.message, filled("v121.transmitting", {{"mode", "RTTY-R"}}));
    EXPECT_EQ(wrap::set_mode_calls, 0);
    wrap::report_tx = false;
}

TEST(HamlibFskMode, ReadFailuresCountAttempts)
{
    auto c = dummy();
    ASSERT_TRUE(c->connect(QStringLiteral("dummy"), QStringLiteral("9600")).connected);
    wrap::install(*c);
    // Keep the catalogue texts visible: fill the key with its fields.
    wrap::ptt_failures = 100;
    const test::Stopwatch watch;
    Result fsk = c->set_fsk_mode(QStringLiteral("RTTY"));
    EXPECT_FALSE(fsk.ok);
    const double took = watch.seconds();
    EXPECT_EQ(fsk.message, filled("v121.ptt_read", {{"mode", "RTTY"}, {"attempts", "5"}}));
    // About a second in all shows that the attempts are spaced out and not made back to back.
    EXPECT_GE(took, 0.95);
    EXPECT_LT(took, 1.5);
    EXPECT_EQ(wrap::ptt_failures, 95);  // five attempts
    // Two failed PTT reads are within the allowance, so the confirmation goes on to the mode read.
    // That stage has five attempts of its own, whatever the PTT stage used.
    wrap::ptt_failures = 2;
    wrap::mode_read_failures = 100;
    fsk = c->set_fsk_mode(QStringLiteral("RTTY"));
    EXPECT_FALSE(fsk.ok);
    EXPECT_EQ(fsk.message, filled("v121.read", {{"mode", "RTTY"}, {"attempts", "5"}, {"code", QString::number(-RIG_ETIMEOUT)}}));
    EXPECT_EQ(wrap::mode_read_failures, 95);
    // While the current mode cannot be read, nothing is written.
    EXPECT_EQ(wrap::set_mode_calls, 0);
    wrap::mode_read_failures = 0;
}

TEST(HamlibFskMode, CancelAndHandleSwap)
{
    auto c = dummy();
    ASSERT_TRUE(c->connect(QStringLiteral("dummy"), QStringLiteral("9600")).connected);
    wrap::install(*c);
    CancelEvent stop;
    // Keeps the confirmation busy retrying, so that the cancel and later the handle swap arrive in
    // the middle of it.
    wrap::ptt_failures = 100;
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        stop.set();
    });
    const test::Stopwatch watch;
    Result fsk = c->set_fsk_mode(QStringLiteral("RTTY"), &stop);
    EXPECT_FALSE(fsk.ok);
    // The cancel comes at 0.1 s, while the full set of retries takes about a second. The wait
    // between attempts must therefore end early.
    EXPECT_LT(watch.seconds(), 0.3);
    stopper.join();
    EXPECT_EQ(fsk.message, filled("v121.cancelled", {}));
    EXPECT_EQ(wrap::set_mode_calls, 0);
    // The handle changes under a running confirmation.
    RIG *const real = c->handle;
    std::thread swapper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        c->handle = nullptr;
    });
    fsk = c->set_fsk_mode(QStringLiteral("RTTY"));
    EXPECT_FALSE(fsk.ok);
    // Joined before the handle is restored, otherwise the thread could clear it again afterwards.
    swapper.join();
    EXPECT_EQ(fsk.message, filled("v121.not_ready", {}));
    c->handle = real;
    wrap::ptt_failures = 0;
    c->disconnect();
}

// The endings of a confirmation that has to write: the radio is in PKTUSB and
// each case breaks the write or what follows it.
TEST(HamlibFskMode, EndingsOfTheWrite)
{
    auto c = dummy();
    ASSERT_TRUE(c->connect(QStringLiteral("dummy"), QStringLiteral("9600")).connected);
    struct Case {
        const char *name;
        // Run after install() and after the mode is set, since install() would clear the switch it
        // turns on.
        std::function<void()> arrange;
        QString error;
    };
    const QString rtty = QStringLiteral("RTTY");
    // The slow write succeeds but returns 0.1 s past the limit, so the timeout is reported for the
    // verify stage. The exception leaves the write itself, so it is reported for the set stage
    // together with its text.
    const std::vector<Case> cases = {
        {"write refused", [] { wrap::set_mode_code = -RIG_EPROTO; },
         filled("v121.set", {{"mode", rtty}, {"code", QString::number(-RIG_EPROTO)}})},
        {"read-back fails", [] { wrap::read_failures_after_set = 100; },
         filled("v121.verify_read", {{"mode", rtty}, {"attempts", "5"}, {"code", QString::number(-RIG_ETIMEOUT)}})},
        {"write outlasts the time limit", [] { wrap::set_mode_seconds = hamlib::FSK_VERIFY_TIMEOUT + 0.1; },
         filled("v121.timeout", {{"mode", rtty}, {"stage", tr("v121.stage_verify")}})},
        {"library error", [] { wrap::set_mode_throws = true; },
         filled("v121.exception", {{"mode", rtty}, {"stage", tr("v121.stage_set")}, {"error", "mode write broke"}})},
    };
    for (const auto &k : cases) {
        wrap::install(*c);
        // Needed for each case: where the previous write reached the rig it is now in RTTY, and
        // the confirmation would succeed without writing.
        ASSERT_EQ(wrap::real_set_mode(c->handle, hamlib::VFO, c->lib->rig_parse_mode("PKTUSB"), 2400), 0);
        k.arrange();
        Result fsk = c->set_fsk_mode(rtty);
        EXPECT_FALSE(fsk.ok) << k.name;
        EXPECT_EQ(fsk.message, k.error) << k.name;
        EXPECT_EQ(wrap::set_mode_calls, 1) << k.name << ": the mode is written once at most";
        EXPECT_EQ(c->read_transmitting(), false) << k.name << ": PTT untouched";
    }
    // Clears the last case's switches so the disconnect runs against normal library behaviour.
    wrap::install(*c);
    c->disconnect();
}

using test::Rigctld;

// The connect ends with the first frequency read: a frequency outside the
// limits reads as none and leaves the radio unconnected with nothing open.
TEST(HamlibRigctld, FirstFrequencyReadDecidesTheConnect)
{
    Rigctld daemon;
    ASSERT_EQ(daemon.process.state(), QProcess::Running);
    HamlibController c("FT-991 / FT-991A");
    // Model number 2 is Hamlib's NET rigctl, which takes the daemon's address as its rig_pathname.
    c.override_model_row(2, {{"rig_pathname", daemon.address().toStdString()}});
    // Refused and accepted values alternate without a disconnect between them. This covers a
    // connect after a failure, and a failure that has to clear the connection made just before it.
    for (const std::int64_t hz : {29999LL, 30000LL, 500000001LL, 500000000LL}) {
        // Set from outside the controller, whose own range check would refuse two of these values.
        daemon.rigctl(QStringLiteral("F %1").arg(hz));
        ASSERT_EQ(daemon.rigctl(QStringLiteral("f")), QString::number(hz));
        const bool readable = hz >= 30000 && hz <= 500000000;
        const auto st = c.connect(QStringLiteral("127.0.0.1"), QStringLiteral("4800"));
        EXPECT_EQ(st.connected, readable) << hz;
        EXPECT_EQ(c.status().connected, readable) << hz;
        if (readable) {
            EXPECT_EQ(st.frequency_hz, hz);
            EXPECT_EQ(st.message, QStringLiteral("Hamlib接続"));
        } else {
            EXPECT_EQ(st.message, QStringLiteral("Hamlibから周波数を取得できませんでした。")) << hz;
            EXPECT_FALSE(st.frequency_hz) << hz;
            EXPECT_FALSE(c.handle.load()) << hz;
            EXPECT_FALSE(c.lib) << hz;
        }
    }
    c.disconnect();
}

TEST(HamlibRigctld, DrivenOverNetworkAndKilledMidSession)
{
    Rigctld daemon;
    ASSERT_EQ(daemon.process.state(), QProcess::Running);
    HamlibController c("FT-991 / FT-991A");
    c.override_model_row(2, {{"rig_pathname", QStringLiteral("127.0.0.1:%1").arg(daemon.port).toStdString()}});
    const auto st = c.connect(QStringLiteral("127.0.0.1"), QStringLiteral("4800"));
    ASSERT_TRUE(st.connected) << st.message.toStdString();
    EXPECT_TRUE(c.set_frequency(14080000));
    // Results are checked by asking the daemon separately, so the controller's own read-back is
    // not taken as proof.
    EXPECT_EQ(daemon.rigctl(QStringLiteral("f")), QStringLiteral("14080000"));
    EXPECT_TRUE(c.set_data_mode(QStringLiteral("USB-D")));
    // The answer holds the passband width after the mode, hence the comparison of the beginning
    // only.
    EXPECT_TRUE(daemon.rigctl(QStringLiteral("m")).startsWith(QStringLiteral("PKTUSB")));
    EXPECT_TRUE(c.set_fsk_mode(QStringLiteral("RTTY")).ok);
    EXPECT_TRUE(daemon.rigctl(QStringLiteral("m")).startsWith(QStringLiteral("RTTY")));
    EXPECT_TRUE(c.set_ptt(true));
    EXPECT_EQ(daemon.rigctl(QStringLiteral("t")), QStringLiteral("1"));
    EXPECT_TRUE(c.set_ptt(false));
    EXPECT_EQ(c.read_operating_mode(), QStringLiteral("RTTY"));
    // The radio is keyed when the daemon dies, so a remembered PTT state would show up below as
    // true instead of no value.
    EXPECT_TRUE(c.set_ptt(true));
    daemon.kill();
    // At once, without waiting for any cache to expire: every read asks the
    // daemon, which is gone; nothing answers from what was seen before.
    const test::Stopwatch watch;
    EXPECT_EQ(c.read_operating_mode(), std::nullopt);
    EXPECT_EQ(c.read_transmitting(), std::nullopt);
    EXPECT_EQ(c.read_frequency(), std::nullopt);
    EXPECT_FALSE(c.set_frequency(7000000));
    Result fsk = c.set_fsk_mode(QStringLiteral("RTTY"));
    EXPECT_FALSE(fsk.ok);
    bool matched = false;
    // How many attempts fit depends on how long each read takes to fail, so any count from one to
    // five is accepted.
    for (int n = 1; n <= 5; ++n)
        matched = matched || fsk.message == filled("v121.ptt_read", {{"mode", "RTTY"}, {"attempts", QString::number(n)}});
    EXPECT_TRUE(matched) << fsk.message.toStdString();
    const double took = watch.seconds();
    // A generous bound: the calls may wait for network errors, but they must not hang.
    EXPECT_LT(took, 20.0);
    c.disconnect();
    EXPECT_EQ(c.status().message, QStringLiteral("未接続"));
}

}  // namespace
}  // namespace ravelk
