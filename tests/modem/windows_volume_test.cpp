/*
 * Drives the Windows volume widget against a fake audio system that the test edits directly. The
 * widget takes its device from a combo box, opens an adapter through the opener it is given, and
 * reads it on refresh. Changes to the slider or mute box are written back. Failures at any of
 * these steps end up as a VolumeUnavailable reason, which the widget shows while its controls are
 * disabled. The first tests cover the helper functions and the real opener on a platform without
 * Core Audio.
 */
#include "core/i18n.h"
#include "modem/ui/windows_volume.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QSlider>
#include <QTimer>
#include <gtest/gtest.h>

#include <map>

using namespace ravelk;

namespace {

// A stand-in for Core Audio: devices by name, each with this program's
// sessions, and failures to inject.
struct FakeSystem {
    std::map<std::string, std::vector<VolumeState>> devices;
    // While set, each read throws this code; write_failure does the same for writes, so the two
    // can fail separately.
    std::optional<std::uint32_t> read_failure;
    std::optional<std::uint32_t> write_failure;
    // Counts calls to the opener, including those that end in an exception.
    int opens = 0;
    int writes = 0;
};

// Holds a reference to the system and the name of the device, not its state. An edit or removal
// made by the test is therefore seen at the next read, and the system must outlive the adapter.
class FakeVolume : public VolumeControl {
public:
    FakeVolume(FakeSystem &system, std::string device) : system_(system), device_(std::move(device)) {}
    VolumeState read() override
    {
        if (system_.read_failure)
            throw CoreAudioError(*system_.read_failure, QStringLiteral("read failed"));
        const auto it = system_.devices.find(device_);
        // Looked up with find, because operator[] would bring an unplugged device back as an empty
        // entry. The code thrown here is one that volume_error turns into the reason "device".
        if (it == system_.devices.end())
            throw CoreAudioError(0x88890004u, QStringLiteral("gone"));
        return combine_sessions(it->second);
    }
    void set_percent(int percent) override
    {
        fail_write();
        // Writes to all sessions of the device, so they agree afterwards. Adding 0.5 rounds to the
        // nearest percent: in double arithmetic 0.29 * 100 falls just short of 29 and would be cut
        // to 28.
        for (VolumeState &s : system_.devices.at(device_))
            s.percent = static_cast<int>(scalar_for_percent(percent) * 100 + 0.5);
    }
    void set_mute(bool muted) override
    {
        fail_write();
        for (VolumeState &s : system_.devices.at(device_))
            s.muted = muted;
    }

private:
    void fail_write()
    {
        // Counted before the failure is thrown, so writes is the number of attempts.
        ++system_.writes;
        if (system_.write_failure)
            throw CoreAudioError(*system_.write_failure, QStringLiteral("write failed"));
    }
    FakeSystem &system_;
    std::string device_;
};

// Stands in for the real opener. The lambda keeps a reference to the system, which must outlive
// the widget that uses it.
VolumeOpener fake_opener(FakeSystem &system)
{
    return [&system](const Json &selection, const QString &) -> std::unique_ptr<VolumeControl> {
        ++system.opens;
        // Has to come before the name lookup: this selection is a plain string, and value() works
        // on objects.
        if (selection == "UNSET")
            throw VolumeUnavailable(QStringLiteral("selection"));
        const std::string name = selection.value("name", "");
        if (!system.devices.count(name))
            throw VolumeUnavailable(QStringLiteral("device"), QStringLiteral("not active"));
        return std::make_unique<FakeVolume>(system, name);
    };
}

Json device(const char *name)
{
    return Json{{"backend", "alsa"}, {"id", name}, {"kind", "output"}, {"name", name}};
}

// One device with a single session and one with two sessions that agree. The tests rely on the
// combo order: 0 is not set, 1 is Speakers, 2 is Headset.
struct VolumeFixture : ::testing::Test {
    FakeSystem system;
    QComboBox combo;
    void SetUp() override
    {
        system.devices["Speakers"] = {{80, false}};
        system.devices["Headset"] = {{50, false}, {50, false}};
        combo.addItem(QStringLiteral("Not set"), selection_item_data("UNSET"));
        combo.addItem(QStringLiteral("Speakers"), selection_item_data(device("Speakers")));
        combo.addItem(QStringLiteral("Headset"), selection_item_data(device("Headset")));
        // Selected before a widget exists, so each widget built on this combo starts with Speakers
        // unless the test changes the selection first.
        combo.setCurrentIndex(1);
    }
    bool controls_enabled(const WindowsVolumeWidget &w) const
    {
        // False as soon as one of the three is disabled.
        return w.slider()->isEnabled() && w.mute_box()->isEnabled() && w.bar()->isEnabled();
    }
};

} // namespace

TEST(WindowsVolume, ReasonsOfCoreAudioCodes)
{
    // Known codes decide the reason by themselves, so 0x88890010 gives "service" even with the
    // fallback "write". 0x80004005 has no reason of its own and takes the fallback.
    const struct {
        std::uint32_t code;
        const char *fallback;
        const char *reason;
    } cases[] = {
        {0x88890001u, "read", "not_ready"}, {0x88890004u, "read", "device"}, {0x88890010u, "write", "service"},
        {0x88890026u, "read", "device"},    {0x80004005u, "write", "write"}, {0x80004005u, "read", "read"},
    };
    for (const auto &c : cases) {
        const VolumeUnavailable e =
            volume_error(std::make_exception_ptr(CoreAudioError(c.code, QStringLiteral("detail"))), c.fallback);
        EXPECT_EQ(e.reason(), QString::fromLatin1(c.reason)) << std::hex << c.code;
        EXPECT_EQ(e.detail(), QStringLiteral("detail"));
    }
    // An error that already carries a reason passes through, and the fallback "write" is ignored.
    const VolumeUnavailable kept = volume_error(std::make_exception_ptr(VolumeUnavailable(QStringLiteral("mixed"))), "write");
    EXPECT_EQ(kept.reason(), QStringLiteral("mixed"));
    EXPECT_EQ(kept.text(), QStringLiteral("mixed"));
    EXPECT_EQ(kept.text_key(), QStringLiteral("v117fix2.mixed"));
    // Any other exception takes the fallback, which is "read" when none is given.
    EXPECT_EQ(volume_error(std::make_exception_ptr(std::runtime_error("boom"))).reason(), QStringLiteral("read"));
}

TEST(WindowsVolume, ScalarsSessionsAndThePlatform)
{
    EXPECT_EQ(percent_from_scalar(0.805), 80); // 80.5 goes to the even neighbour
    // 81.5 also goes to its even neighbour. Together with 80.5 going down, this rules out rounding
    // halves upwards.
    EXPECT_EQ(percent_from_scalar(0.815), 82);
    EXPECT_EQ(percent_from_scalar(1.2), 100);
    EXPECT_DOUBLE_EQ(scalar_for_percent(150), 1.0);
    EXPECT_DOUBLE_EQ(scalar_for_percent(-3), 0.0);
    EXPECT_EQ(combine_sessions({{40, true}, {40, true}}), (VolumeState{40, true}));
    try {
        combine_sessions({{80, false}, {100, false}});
        // Reached only if nothing was thrown, which would otherwise let the test pass in silence.
        ADD_FAILURE() << "mixed sessions accepted";
    } catch (const VolumeUnavailable &e) {
        EXPECT_EQ(e.reason(), QStringLiteral("mixed"));
    }
    try {
        open_windows_volume("UNSET", QStringLiteral("input"));
        ADD_FAILURE() << "opened on this platform";
    } catch (const VolumeUnavailable &e) {
        EXPECT_EQ(e.reason(), QStringLiteral("platform")); // checked before the selection
    }
}

TEST(WindowsVolumeWidget, OnThisPlatformItIsUnavailable)
{
    QComboBox combo;
    combo.addItem(QStringLiteral("Mic"), selection_item_data(device("Mic")));
    // No opener is passed, so the widget uses its default one, which refuses on this platform.
    WindowsVolumeWidget widget(&combo, QStringLiteral("input"));
    EXPECT_FALSE(widget.has_adapter());
    EXPECT_EQ(widget.reason_line()->text(), tr("v117fix2.platform"));
    EXPECT_EQ(widget.title()->text(), tr("v117.win_input") + QStringLiteral(": ") + tr("v117.unavailable"));
    EXPECT_TRUE(widget.title()->styleSheet().contains(QStringLiteral("#777777")));
    EXPECT_FALSE(widget.slider()->isEnabled());
    EXPECT_EQ(widget.bar()->value(), 0);
    EXPECT_EQ(widget.bar()->format(), tr("v117.unavailable"));
    EXPECT_EQ(widget.note()->text(), tr("v117.input_shared"));
}

TEST_F(VolumeFixture, ShowsTheVolumeAndWritesOnlyOnOperatorActions)
{
    WindowsVolumeWidget widget(&combo, QStringLiteral("output"), nullptr, fake_opener(system));
    EXPECT_TRUE(widget.has_adapter());
    EXPECT_TRUE(controls_enabled(widget));
    EXPECT_EQ(widget.title()->text(), tr("v117.win_app") + QStringLiteral(": 80%"));
    EXPECT_TRUE(widget.title()->styleSheet().isEmpty());
    EXPECT_EQ(widget.slider()->value(), 80);
    EXPECT_EQ(widget.bar()->value(), 80);
    EXPECT_TRUE(widget.reason_line()->text().isEmpty());
    EXPECT_EQ(widget.note()->text(), tr("v117.session_note"));
    widget.refresh();
    EXPECT_EQ(system.writes, 0); // reading never writes

    // The slider is enabled, so setting its value counts as an operator's move and is written to
    // the device. A level of 0 marks the title in red, just as muting does.
    widget.slider()->setValue(0);
    EXPECT_EQ(system.devices["Speakers"][0].percent, 0);
    EXPECT_TRUE(widget.title()->styleSheet().contains(QStringLiteral("#c53030")));
    widget.slider()->setValue(60);
    widget.mute_box()->setChecked(true);
    EXPECT_TRUE(system.devices["Speakers"][0].muted);
    EXPECT_EQ(widget.title()->text(), tr("v117.win_app") + QStringLiteral(": 60% / ") + tr("v117.muted"));
    EXPECT_TRUE(widget.title()->styleSheet().contains(QStringLiteral("#c53030")));
    // One write each for 0, 60 and mute. A widget that wrote its own display updates back would
    // exceed this.
    EXPECT_EQ(system.writes, 3);
}

TEST_F(VolumeFixture, MixedSessionsDisableTheControlsUntilTheyAgree)
{
    system.devices["Headset"] = {{80, false}, {100, false}};
    combo.setCurrentIndex(2);
    WindowsVolumeWidget widget(&combo, QStringLiteral("output"), nullptr, fake_opener(system));
    EXPECT_EQ(widget.reason_line()->text(), tr("v117fix2.mixed"));
    EXPECT_FALSE(controls_enabled(widget));
    EXPECT_FALSE(widget.has_adapter());
    // Moving the disabled slider programmatically writes nothing.
    widget.slider()->setValue(30);
    EXPECT_EQ(system.writes, 0);
    // Once both sessions are at 80 the next refresh opens an adapter again, without a new
    // selection.
    system.devices["Headset"][1].percent = 80;
    widget.refresh();
    EXPECT_TRUE(controls_enabled(widget));
    EXPECT_EQ(widget.slider()->value(), 80);
}

TEST_F(VolumeFixture, FailuresAndRecovery)
{
    WindowsVolumeWidget widget(&combo, QStringLiteral("output"), nullptr, fake_opener(system));
    // The Windows audio service stops: reading and writing both say so.
    system.read_failure = 0x88890010u;
    widget.refresh();
    EXPECT_EQ(widget.reason_line()->text(), tr("v117fix2.service"));
    EXPECT_FALSE(controls_enabled(widget));
    system.read_failure.reset();
    widget.refresh();
    // The write failures below need a working adapter and enabled controls to be reached at all.
    ASSERT_TRUE(widget.has_adapter());
    system.write_failure = 0x88890010u;
    widget.slider()->setValue(10);
    EXPECT_EQ(widget.reason_line()->text(), tr("v117fix2.service"));
    // Reading still works, so this refresh recovers from the failed write before the next one is
    // tried.
    widget.refresh();
    system.write_failure = 0x80070005u;
    widget.mute_box()->setChecked(true);
    EXPECT_EQ(widget.reason_line()->text(), tr("v117fix2.write"));
    // The device was not muted, so the box returns to the real state.
    EXPECT_FALSE(widget.mute_box()->isChecked());
    system.write_failure.reset();

    // The device is unplugged, then comes back: a fresh adapter picks it up.
    const auto saved = system.devices["Speakers"];
    system.devices.erase("Speakers");
    widget.refresh();
    EXPECT_EQ(widget.reason_line()->text(), tr("v117fix2.device"));
    // A missing device gives the same reason from a failed read and from a failed open, so
    // repeated refreshes keep the message steady.
    widget.refresh();
    EXPECT_EQ(widget.reason_line()->text(), tr("v117fix2.device"));
    system.devices["Speakers"] = saved;
    widget.refresh();
    EXPECT_TRUE(controls_enabled(widget));
    EXPECT_TRUE(widget.reason_line()->text().isEmpty());

    // "Not set" asks for a device.
    combo.setCurrentIndex(0);
    // No refresh is called here: the widget follows the selection of the combo box by itself.
    EXPECT_EQ(widget.reason_line()->text(), tr("v117fix2.selection"));
    EXPECT_FALSE(controls_enabled(widget));
}

TEST_F(VolumeFixture, AHeldSliderIsNotMovedByARefresh)
{
    WindowsVolumeWidget widget(&combo, QStringLiteral("output"), nullptr, fake_opener(system));
    // Simulates the operator holding the handle. The bar follows the device down to 30, while the
    // slider stays at 80 until a refresh after the release.
    widget.slider()->setSliderDown(true);
    system.devices["Speakers"][0].percent = 30;
    widget.refresh();
    EXPECT_EQ(widget.slider()->value(), 80);
    EXPECT_EQ(widget.bar()->value(), 30);
    widget.slider()->setSliderDown(false);
    widget.refresh();
    EXPECT_EQ(widget.slider()->value(), 30);
}

TEST_F(VolumeFixture, DeviceChangeAndVisibility)
{
    WindowsVolumeWidget widget(&combo, QStringLiteral("output"), nullptr, fake_opener(system));
    // Taken after construction, which already opened Speakers, so that the change of device can be
    // shown to open exactly once.
    const int opens = system.opens;
    combo.setCurrentIndex(2);
    EXPECT_EQ(system.opens, opens + 1);
    EXPECT_EQ(widget.slider()->value(), 50);

    EXPECT_FALSE(widget.timer()->isActive());
    widget.show();
    EXPECT_TRUE(widget.timer()->isActive());
    EXPECT_EQ(widget.timer()->interval(), 750);
    // Hiding stops the 750 ms polling and also gives up the adapter.
    widget.hide();
    EXPECT_FALSE(widget.timer()->isActive());
    EXPECT_FALSE(widget.has_adapter());
    // Opens an adapter again although the widget is still hidden.
    widget.reset();
    EXPECT_TRUE(widget.has_adapter());
}
