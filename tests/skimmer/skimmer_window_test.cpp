// RA Rovurar's window: the setup's pages and checks, a recorded band decoded
// onto the map, a double-click tuning the radio to the dial that puts the
// mark on the receive tone, and closing stopping worker and source.
#include "core/config.h"
#include "core/format.h"
#include "core/i18n.h"
#include "iq_signals.h"
#include "skimmer/ry_iq.h"
#include "skimmer/ui/skimmer_setup.h"
#include "skimmer/ui/skimmer_window.h"
#include "support/test_support.h"
#include "support/ui_text.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using ravelk::test::ui_text;

namespace ravelk {
namespace {

using ry_skimmer::InputOptions;
using ry_skimmer::SkimmerSetup;
using ry_skimmer::SkimmerWindow;
using test::Complex;

// Exercises the setup dialog and the skimmer window through a host that keeps its settings in a
// temporary folder and records tuning requests instead of moving a radio. The setup tests call
// choose() and accept_options() directly and read the widgets back. The window tests replace
// run_setup or fill the session's options themselves, so no modal dialog waits for a user.
// Decoding runs on a worker, so its results are waited for before the canvas is read. The folder
// must stay declared ahead of the config store, whose paths are built from it.
struct Host : ry::RYHost {
    QTemporaryDir dir;
    ConfigStore config{dir.filePath("config/ravelk.json"), dir.filePath("config/macros.json")};
    QWidget main;
    std::vector<std::int64_t> tuned;
    std::vector<ry::RYWindow *> windows;
    QWidget *main_widget() override { return &main; }
    ConfigStore &store() override { return config; }
    void ry_tune(std::int64_t hz) override { tuned.push_back(hz); }
    void show_status(const QString &, int) override {}
    std::vector<ry::RYWindow *> ry_windows() override { return windows; }
};

// Supplies the radio's state as callbacks. The transmit flag is captured as a pointer, so the bool
// must outlive the window; null reads as not transmitting. The 2125 Hz mark tone returns in the
// dial sum of the double-click test.
SkimmerWindow::Station station(bool *tx = nullptr)
{
    SkimmerWindow::Station s;
    s.current_hz = [] { return std::optional<std::int64_t>(7040000); };
    s.transmitting = [tx] { return tx && *tx; };
    s.mark_tone = [] { return 2125.0; };
    s.language = [] { return QStringLiteral("en"); };
    return s;
}

TEST(SkimmerSetupTest, SavedRecordPrefillsPageTwoAndAMissingDllChangesNothing)
{
    Host host;
    // The record sits under its method's name and holds the centre in MHz, while the dialog's
    // constructor takes the radio's frequency in Hz.
    host.config.data["ui"]["ry_skimmer_inputs"]["rtl"] = Json::parse(
        R"({"model": "IC-7610", "method": "rtl", "dll": "/x/librtlsdr.dll", "serial": "77", "center": 7.0415,
            "span": 10000, "reverse": true, "direct": 2})");
    // A copy taken before the dialog exists, so a write made by the refused accept further down
    // would show as a difference.
    const Json before = host.config.data["ui"]["ry_skimmer_inputs"];
    SkimmerSetup setup(&host.main, host.config, 14080000, QStringLiteral("en"));
    EXPECT_EQ(setup.pages->currentIndex(), 0);
    EXPECT_FALSE(setup.start->isVisible());
    setup.choose(QStringLiteral("rtl"));
    EXPECT_EQ(setup.pages->currentIndex(), 1);
    EXPECT_EQ(setup.dll->text(), QStringLiteral("/x/librtlsdr.dll"));
    ASSERT_EQ(setup.device->count(), 1) << "the saved serial alone until Find devices";
    EXPECT_EQ(setup.device->currentData().toString(), QStringLiteral("77"));
    EXPECT_DOUBLE_EQ(setup.center->value(), 7.0415);
    EXPECT_EQ(setup.span->currentData().toInt(), 10000);
    EXPECT_EQ(setup.hf_input->currentData().toInt(), 2);
    EXPECT_TRUE(setup.reverse->isChecked());
    EXPECT_TRUE(setup.find->isEnabled());
    EXPECT_EQ(setup.hint->text(), tr("ry.rtl_help"));

    // Choosing another method refills the page: with no "extio" record the 14080000 Hz given to
    // the constructor becomes 14.08, and the values of the "rtl" record do not carry over to the
    // centre.
    setup.choose(QStringLiteral("extio"));
    EXPECT_DOUBLE_EQ(setup.center->value(), 14.08) << "no record: the radio's frequency";
    EXPECT_FALSE(setup.find->isEnabled());
    EXPECT_EQ(setup.hint->text(), tr("ry.icom_7610_help"));
    // Changing the model has to refresh the hint without choosing the method again.
    setup.model->setCurrentIndex(1);
    EXPECT_EQ(setup.hint->text(), tr("ry.icom_7760_help"));
    // The name lies in the temporary folder but is never created, so accepting must fail on the
    // missing DLL.
    setup.dll->setText(host.dir.filePath("missing.dll"));
    setup.accept_options();
    // A QDialog's result stays 0 until it is accepted, so this together with the empty options
    // shows that the dialog did not complete.
    EXPECT_EQ(setup.result(), 0);
    EXPECT_FALSE(setup.options);
    EXPECT_EQ(setup.note->text(), format(tr("ry.error"), arg("error", tr("ry.no_dll"))));
    EXPECT_TRUE(setup.note->styleSheet().contains("#c62828"));
    EXPECT_EQ(host.config.data["ui"]["ry_skimmer_inputs"], before);

    // The folder search offers the method's DLLs; choosing one fills the field.
    test::write_file(host.dir.filePath("sdr/ExtIO_IC7610.dll"), "MZ");
    // Replacing ask_folder answers the folder question at once; a real folder dialog would block
    // the test.
    setup.ask_folder = [&](const QString &) { return host.dir.filePath("sdr"); };
    setup.choose_dll_folder();
    ASSERT_EQ(setup.candidates->count(), 1);
    setup.candidates->setCurrentRow(0);
    EXPECT_EQ(setup.dll->text(), host.dir.filePath("sdr/ExtIO_IC7610.dll"));
}

// A recorded band of three stations as a float WAV file.
QString band_file(const QString &folder)
{
    // Each offset is relative to the centre and must fit within half the 48000 Hz rate, that is
    // 24000 Hz either side. No centre is passed to the WAV writer, so whoever opens the file has
    // to supply it.
    std::vector<Complex> iq;
    test::mix_into(iq, test::rtty_iq(QStringLiteral("\nCQ DE JR1IQF JR1IQF K\nCQ DE JR1IQF JR1IQF K\n"), -3000.0,
                                     48000.0, 0.25));
    test::mix_into(iq, test::rtty_iq(QStringLiteral("\nQRZ DE 8J1RL 8J1RL\nQRZ DE 8J1RL 8J1RL\n"), 2000.0, 48000.0,
                                     0.25, true, 0.2));
    test::mix_into(iq, test::rtty_iq(QStringLiteral("\nTEST DE JA1ZZZ JA1ZZZ\nTEST DE JA1ZZZ JA1ZZZ\n"), 6000.0,
                                     48000.0, 0.25, true, 0.4));
    // Noise goes in after the mixing, when the buffer has reached its full length.
    test::add_noise(iq, 0.01);
    const QString path = QDir(folder).filePath(QStringLiteral("band.wav"));
    test::write_file(path, test::wav_float(iq, 48000));
    return path;
}

// The set-up writes its units the way its texts do: Russian texts say МГц,
// so the centre, the span and the rates do too.
TEST(SkimmerSetupTest, UnitsFollowTheDisplayLanguage)
{
    const QString language_dir = ravelk::test::source_dir() + QStringLiteral("/language");
    const struct {
        const char *language;
        QString mhz, khz, hz;
    } cases[] = {
        {"ru", " МГц", " кГц", " Гц"},
        {"en", " MHz", " kHz", " Hz"},
        {"ja", " MHz", " kHz", " Hz"},
    };
    for (const auto &c : cases) {
        // The language is global state, so it is set before the dialog is built; the call after
        // the loop puts Japanese back for later tests in the same process.
        i18n::configure(QString::fromLatin1(c.language), language_dir);
        Host host;
        SkimmerSetup setup(&host.main, host.config, 14080000, QString::fromLatin1(c.language));
        EXPECT_EQ(setup.center->suffix(), c.mhz) << c.language;
        // Guards the itemText(0) below, which would return an empty string for an empty list and
        // hide the real reason for a failure.
        ASSERT_GT(setup.span->count(), 0);
        EXPECT_TRUE(setup.span->itemText(0).endsWith(c.khz)) << c.language << qPrintable(setup.span->itemText(0));
        ASSERT_GT(setup.rate->count(), 0);
        EXPECT_TRUE(setup.rate->itemText(0).endsWith(c.hz)) << c.language << qPrintable(setup.rate->itemText(0));
    }
    i18n::configure(QStringLiteral("ja"), language_dir);
}

TEST(SkimmerWindowTest, ARecordedBandShowsItsStationsAndADoubleClickTunesTheDial)
{
    Host host;
    // These two settings put the radio on lower sideband with audio tones, which is why the dial
    // expected later lies above the mark.
    host.config.data["radio"]["tx_method"] = "afsk";
    host.config.data["advanced"]["data_mode"] = "LSB-D";
    SkimmerWindow window(host, station());
    host.windows = {&window};
    // Switches the JA-only filter off so that it cannot hide a station of the recording.
    window.ja->setChecked(false);
    int setups = 0;
    const QString file = band_file(host.dir.path());
    // Takes the place of running the dialog: it fills the page as a user would and returns the
    // result the window acts on. The captured locals must outlive the window's calls.
    window.run_setup = [&](SkimmerSetup &setup) {
        ++setups;
        setup.choose(QStringLiteral("file"));
        setup.file->setText(file);
        setup.center->setValue(7.05);
        setup.accept_options();
        return setup.result();
    };
    window.reveal();
    window.configure();
    ASSERT_EQ(setups, 1);
    ASSERT_TRUE(window.options());
    EXPECT_EQ(window.options()->method, QStringLiteral("file"));
    // Accepted options are also saved under the method's name, where the next setup looks for its
    // record.
    EXPECT_EQ(host.config.data["ui"]["ry_skimmer_inputs"]["file"]["file"], file.toStdString());

    // Allows 6 Hz of error in the decoded mark and gives null when no row is that close. Each
    // check looks the row up afresh, so no row pointer is held across the wait.
    const auto row_near = [&](std::int64_t hz) -> const ry::BandMapRow * {
        for (const ry::BandMapRow &row : window.canvas->rows())
            if (std::abs(row.spot.hz - hz) <= 6)
                return &row;
        return nullptr;
    };
    // Mark = centre + offset + 85, so the first station is expected at 7050000 - 3000 + 85 =
    // 7047085 Hz, the others at 7052085 and 7056085.
    const std::int64_t marks[] = {7050000 - 3000 + 85, 7050000 + 2000 + 85, 7050000 + 6000 + 85};
    ASSERT_TRUE(test::wait_until(
        [&] { return row_near(marks[0]) && row_near(marks[1]) && row_near(marks[2]); }, 30000))
        << window.status->text().toStdString();
    EXPECT_EQ(row_near(marks[0])->spot.call, QStringLiteral("JR1IQF"));
    EXPECT_EQ(row_near(marks[2])->spot.call, QStringLiteral("JA1ZZZ"));
    EXPECT_EQ(window.canvas->band(), 7.0);
    // The map reaches 10 kHz either side of the 7.05 MHz centre, which takes in the three marks.
    EXPECT_EQ(window.canvas->limits(), (std::pair<double, double>{7040000.0, 7060000.0}));
    // Passes whether or not the leading QRZ was decoded; the call sign and the rest of the line
    // must be there.
    EXPECT_TRUE(window.output->toPlainText().contains(QStringLiteral("  8J1RL  QRZ DE 8J1RL 8J1RL")) ||
                window.output->toPlainText().contains(QStringLiteral("  8J1RL  DE 8J1RL 8J1RL")))
        << window.output->toPlainText().toStdString();
    EXPECT_TRUE(window.stop_button->isEnabled());
    EXPECT_FALSE(window.start_button->isEnabled());
    EXPECT_TRUE(window.status->text().startsWith(tr("ry.receiving")));

    // Double-clicking the label asks to tune the dial with the mark on the
    // receive mark tone (LSB: the dial 2125 Hz above the mark).
    const ry::SpotLabelItem *label = nullptr;
    for (const ry::SpotLabelItem *item : window.canvas->labels())
        if (item->spot().call == QStringLiteral("JA1ZZZ"))
            label = item;
    ASSERT_TRUE(label);
    // Read before the click, so the expected dial does not depend on the label still existing
    // afterwards.
    const std::int64_t mark = label->spot().hz;
    // The view receives its mouse events on the viewport, so the scene position has to be mapped
    // to viewport coordinates first.
    QTest::mouseDClick(window.canvas->viewport(), Qt::LeftButton, {},
                       window.canvas->mapFromScene(label->boundingRect().center()));
    ASSERT_EQ(host.tuned.size(), 1u);
    // On lower sideband the tone is the dial minus the signal, so a mark at 7056085 Hz needs the
    // dial at 7058210 Hz.
    EXPECT_EQ(host.tuned[0], mark + 2125);
    EXPECT_TRUE(window.detail()->text().contains(QStringLiteral("JA1ZZZ")));

    // Closing stops the worker and the source.
    const auto worker = window.session().worker();
    // The worker is fetched before the window closes, so its stopped state can still be read
    // afterwards.
    ASSERT_TRUE(worker);
    window.close();
    EXPECT_TRUE(worker->stopped());
    EXPECT_FALSE(window.session().running());
    EXPECT_TRUE(window.start_button->isEnabled());
    EXPECT_EQ(window.status->text(), tr("ry.stopped"));
}

TEST(SkimmerWindowTest, StartWithoutOptionsRunsTheSetupAndCancellingLeavesItIdle)
{
    Host host;
    SkimmerWindow window(host, station());
    int setups = 0;
    window.run_setup = [&](SkimmerSetup &) {
        ++setups;
        return int(QDialog::Rejected);
    };
    window.start_input();
    EXPECT_EQ(setups, 1);
    EXPECT_FALSE(window.options());
    EXPECT_FALSE(window.session().running());
    EXPECT_TRUE(window.start_button->isEnabled());
    // A cancelled setup leaves no options behind, so the next start has to ask again rather than
    // run with half-made ones.
    window.start_input();
    EXPECT_EQ(setups, 2);
}

TEST(SkimmerWindowTest, AFailedStartShowsItsErrorInRedAndStartIsAvailableAgain)
{
    Host host;
    // The station reads this flag through its pointer, so the window sees a transmission in
    // progress.
    bool tx = true;
    SkimmerWindow window(host, station(&tx));
    InputOptions o;
    o.method = QStringLiteral("extio");
    // Setting the options directly keeps start_input() from opening the setup, which is not
    // replaced in this test and would wait for a user.
    window.session().options = o;
    window.start_input();
    EXPECT_TRUE(window.status->text().contains(ui_text(u"Wait for transmission to finish.")));
    EXPECT_TRUE(window.status->styleSheet().contains("#c62828"));
    EXPECT_TRUE(window.start_button->isEnabled());
    EXPECT_FALSE(window.stop_button->isEnabled());
}

} // namespace
} // namespace ravelk
